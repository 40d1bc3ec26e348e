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
  /** `header` null: the rows carry on a table whose head was drawn in a part before */
  | { kind: 'table'; header: string[] | null; rows: string[][] }
  | { kind: 'ul' | 'ol'; items: string[] }
  | { kind: 'quote'; lines: string[] }
  | { kind: 'paragraph'; text: string };

/** The blocks that are runs of like lines: a table, a list or a quote. */
export type RunKind = 'table' | 'ul' | 'ol' | 'quote';

/**
 * A run drawn in parts (a long reply's pieces): the run a part's first lines carry on, or the
 * one its last lines go on with in the next part. A cut table's parts share the widths of their
 * columns (`tableColumns`), a numbered list's part numbers its items from `start`.
 */
export type RunJoin = { kind: 'table'; widths: number[] } | { kind: 'ul' } | { kind: 'ol'; start: number } | { kind: 'quote' };

/** How a part of a text drawn in parts meets the part before it: a paragraph or a run carried on. */
export type PartJoin = { kind: 'paragraph'; space: boolean } | RunJoin;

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

const separates = (cells: string[]) => cells.every((c) => SEPARATOR_CELL.test(c));
/** A table row whose every cell is dashes with optional colons: it is dropped. */
export const isSeparatorRow = (line: string) => /^[\s|:-]*$/.test(line) && separates(tableCells(line));

export type LineKind = 'heading' | 'rule' | RunKind | 'blank' | 'paragraph';

/** The block a line starts where no run or paragraph goes on through it: the first rule that fits. */
export function lineKind(line: string): LineKind {
  if (HEADING.test(line)) return 'heading';
  if (RULE.test(line.trim())) return 'rule';
  if (isTableLine(line)) return 'table';
  if (BULLET.test(line)) return 'ul';
  if (NUMBERED.test(line)) return 'ol';
  if (QUOTE.test(line)) return 'quote';
  if (BLANK.test(line)) return 'blank';
  return 'paragraph';
}

const RUN_LINE: Record<Exclude<RunKind, 'table'>, RegExp> = { ul: BULLET, ol: NUMBERED, quote: QUOTE };

/** Whether a line goes on with a run of `kind` before it. */
export const goesOnRun = (kind: RunKind, line: string) => (kind === 'table' ? isTableLine(line) : RUN_LINE[kind].test(line));

/** Whether a line goes on with the paragraph before it. */
export const goesOnParagraph = (line: string) => !BLANK.test(line) && !STARTS_BLOCK.test(line);

// characters drawn twice as wide as a Latin letter
const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/g;
const COLUMN_MIN = 3;
const COLUMN_MAX = 48;
/** Room for cells further down that are a little longer than those read (numbers that gain a digit). */
const COLUMN_ROOM = 3;

/**
 * The widths of a table's columns in Latin letters, read from some of its lines (a cut table's
 * first part): the longest cell of each column, within bounds, wide characters counted twice,
 * with some room more.
 */
export function tableColumns(lines: readonly string[]): number[] {
  const widths: number[] = [];
  for (const line of lines) {
    if (!isTableLine(line) || isSeparatorRow(line)) continue;
    tableCells(line).forEach((c, i) => {
      const w = Math.min(COLUMN_MAX, Math.max(COLUMN_MIN, c.length + (c.match(WIDE)?.length ?? 0))) + COLUMN_ROOM;
      widths[i] = Math.max(widths[i] ?? 0, w);
    });
  }
  return widths;
}

/**
 * Reads prose (text without fences) into blocks; each pass consumes at least one line.
 * `carried`: the text's first lines carry on a run drawn before it (a table's rows have no head there).
 */
export function parseMarkdownBlocks(text: string, carried: RunKind | null = null): MarkdownBlock[] {
  const lines = text.split('\n');
  const out: MarkdownBlock[] = [];
  let i = 0;
  // the run of lines from i on that go on with a run of `kind`, each with its marker cut off
  const run = (kind: Exclude<RunKind, 'table'>): string[] => {
    const items: string[] = [];
    while (i < lines.length && goesOnRun(kind, lines[i])) items.push(lines[i++].replace(RUN_LINE[kind], ''));
    return items;
  };
  const table = (): string[][] => {
    const rows: string[][] = [];
    while (i < lines.length && isTableLine(lines[i])) {
      const cells = tableCells(lines[i++]);
      if (!separates(cells)) rows.push(cells);
    }
    return rows;
  };
  if (carried === 'table') {
    const rows = table();
    if (rows.length) out.push({ kind: 'table', header: null, rows });
  } else if (carried === 'quote') out.push({ kind: 'quote', lines: run('quote') });
  else if (carried) out.push({ kind: carried, items: run(carried) });
  while (i < lines.length) {
    const line = lines[i];
    const kind = lineKind(line);
    if (kind === 'heading') {
      const heading = HEADING.exec(line)!;
      out.push({ kind: 'heading', level: heading[1].length, text: heading[2] });
      i++;
    } else if (kind === 'rule') {
      out.push({ kind: 'rule' });
      i++;
    } else if (kind === 'table') {
      const rows = table();
      if (rows.length) out.push({ kind: 'table', header: rows[0], rows: rows.slice(1) });
    } else if (kind === 'ul' || kind === 'ol') {
      out.push({ kind, items: run(kind) });
    } else if (kind === 'quote') {
      out.push({ kind: 'quote', lines: run('quote') });
    } else if (kind === 'blank') {
      i++;
    } else {
      const para = [line];
      i++;
      while (i < lines.length && goesOnParagraph(lines[i])) para.push(lines[i++]);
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
  // most cells, items and lines of a long reply hold no mark
  if (!text.includes('`') && !text.includes('*')) return text ? [{ kind: 'text', text }] : [];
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
