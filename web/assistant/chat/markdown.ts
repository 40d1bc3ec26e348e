// The assistant's Markdown subset read into a tree of plain values: fenced
// code segments, a handful of block kinds and three inline marks. Model output
// is untrusted: the tree holds text only and the renderer makes text nodes of
// it; there are no links, images or raw HTML in this subset.

export type MarkdownSegment = { kind: 'text'; text: string } | { kind: 'code'; lang: string; code: string; closed: boolean };

const FENCE_OPEN = /^```\s*(\S*)\s*$/;
const FENCE_CLOSE = /^```\s*$/;

/** Cuts a reply into prose and fenced code segments, in text order. */
export function splitMarkdownBlocks(text: string): MarkdownSegment[] {
  const lines = text.split('\n');
  const out: MarkdownSegment[] = [];
  let prose: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const open = FENCE_OPEN.exec(lines[i]);
    if (!open) {
      prose.push(lines[i++]);
      continue;
    }
    if (prose.length) out.push({ kind: 'text', text: prose.join('\n') });
    prose = [];
    const code: string[] = [];
    i++;
    while (i < lines.length && !FENCE_CLOSE.test(lines[i])) code.push(lines[i++]);
    const closed = i < lines.length;
    if (closed) i++;
    out.push({ kind: 'code', lang: open[1], code: code.join('\n'), closed });
  }
  if (prose.length || !out.length) out.push({ kind: 'text', text: prose.join('\n') });
  return out;
}

export type MarkdownBlock =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'rule' }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'ul' | 'ol'; items: string[] }
  | { kind: 'quote'; lines: string[] }
  | { kind: 'paragraph'; text: string };

const HEADING = /^(#{1,4})\s+(.*)$/;
const RULE = /^(-{3,}|\*{3,})$/;
const BULLET = /^\s*[-*]\s+/;
const NUMBERED = /^\s*\d+\.\s+/;
const QUOTE = /^>\s?/;
const BLANK = /^\s*$/;
const SEPARATOR_CELL = /^:?-{2,}:?$/;
const STARTS_BLOCK = /^(#{1,4}\s|\s*[-*]\s|\s*\d+\.\s|>|\|)/;

function isTableLine(line: string): boolean {
  const t = line.trim();
  return t.startsWith('|') && t.indexOf('|', 1) > 0;
}

function tableCells(line: string): string[] {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

/** Reads prose (text without fences) into blocks; each pass consumes at least one line. */
export function parseMarkdownBlocks(text: string): MarkdownBlock[] {
  const lines = text.split('\n');
  const out: MarkdownBlock[] = [];
  let i = 0;
  // the run of lines from i on that match, each with the part that `strip` removes cut off
  const run = (fits: (l: string) => boolean, strip: RegExp): string[] => {
    const items: string[] = [];
    while (i < lines.length && fits(lines[i])) items.push(lines[i++].replace(strip, ''));
    return items;
  };
  while (i < lines.length) {
    const line = lines[i];
    const heading = HEADING.exec(line);
    if (heading) {
      out.push({ kind: 'heading', level: heading[1].length, text: heading[2] });
      i++;
    } else if (RULE.test(line.trim())) {
      out.push({ kind: 'rule' });
      i++;
    } else if (isTableLine(line)) {
      const rows: string[][] = [];
      while (i < lines.length && isTableLine(lines[i])) {
        const cells = tableCells(lines[i++]);
        if (!cells.every((c) => SEPARATOR_CELL.test(c))) rows.push(cells);
      }
      if (rows.length) out.push({ kind: 'table', header: rows[0], rows: rows.slice(1) });
    } else if (BULLET.test(line)) {
      out.push({ kind: 'ul', items: run((l) => BULLET.test(l), BULLET) });
    } else if (NUMBERED.test(line)) {
      out.push({ kind: 'ol', items: run((l) => NUMBERED.test(l), NUMBERED) });
    } else if (QUOTE.test(line)) {
      out.push({ kind: 'quote', lines: run((l) => QUOTE.test(l), QUOTE) });
    } else if (BLANK.test(line)) {
      i++;
    } else {
      const para = [line];
      i++;
      while (i < lines.length && !BLANK.test(lines[i]) && !STARTS_BLOCK.test(lines[i])) para.push(lines[i++]);
      out.push({ kind: 'paragraph', text: para.join(' ') });
    }
  }
  return out;
}

export type InlinePiece = { kind: 'text' | 'code' | 'strong' | 'em'; text: string };

// at one position a code span is preferred over bold, bold over italic
const INLINE = /`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\n]+)\*/g;

/** The inline marks of one piece of prose; marks do not nest. */
export function parseInline(text: string): InlinePiece[] {
  const out: InlinePiece[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > last) out.push({ kind: 'text', text: text.slice(last, m.index) });
    if (m[1] !== undefined) out.push({ kind: 'code', text: m[1] });
    else if (m[2] !== undefined) out.push({ kind: 'strong', text: m[2] });
    else out.push({ kind: 'em', text: m[3] });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ kind: 'text', text: text.slice(last) });
  return out;
}
