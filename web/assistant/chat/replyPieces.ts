// A long reply cut into pieces that render on their own as the whole text
// renders, so that only the pieces near the view need laying out. A piece
// starts where the text allows:
// - before a paragraph that follows a blank line after prose, where the
//   paragraph's top margin is no larger than the bottom margin of the block
//   before it (a piece laid out apart keeps the gap);
// - at a line end inside a paragraph, when the next line goes on with it
//   (the piece carries on the paragraph; the line feed reads as a space);
// - after a space inside a long line of a paragraph (or, in a long run
//   without spaces, between two letters or digits);
// - at a line end inside a fenced block whose text is plain code (the piece
//   carries on the block, whole lines only); a block that is a card is not cut.
// Nowhere inside an inline mark: a cut in a paragraph needs every code, bold
// and italic mark before it closed. A growing text is cut from where the last
// cut ended, so a streamed reply costs its new text only; the pieces before
// the last cut never change while the text grows.

/** Characters a piece gathers at least before it ends at the next cut. */
export const PIECE_CHARS = 6000;
/** A run without spaces this many pieces long is cut between two letters or digits. */
const NO_SPACE_PIECES = 4;
/** Characters after a cut inside a line that must be there to know how the piece's first line reads. */
const LOOK_AHEAD = 24;

const FENCE_OPEN = /^```\s*(\S*)\s*$/;
const FENCE_CLOSE = /^```\s*$/;
const BLANK = /^\s*$/;
// lines that start a block other than a paragraph, or may look so to a piece that starts with them
const STARTS_BLOCK = /^(#{1,4}\s|\s*[-*]\s|\s*\d+\.\s|>|\s*\|)/;
const RULE = /^(-{3,}|\*{3,})$/;
const RULE_START = /^\s*[-*]{3}/;
// the inline marks as the paragraph reads them (its lines joined, so a mark may span lines)
const INLINE = /`([^`]+)`|\*\*([^*]+)\*\*|\*([^*]+)\*/g;
const MARK_CHAR = /[`*]/;
const WORD_CHAR = /[A-Za-z0-9]/;

/** What a piece carries on from the one before it. */
export type Carry =
  | null
  /** the paragraph the piece before ends in; `space`: the cut was at a line end, which the paragraph reads as a space */
  | { kind: 'paragraph'; space: boolean }
  /** the fenced block the piece before ends in: its language, and where its code starts in the text */
  | { kind: 'fence'; lang: string; code: number };

export interface Pieces {
  text: string;
  /** start of each piece; the first is 0 */
  starts: number[];
  /** for each piece, what it carries on from the one before (null for the first) */
  carry: Carry[];
}

interface Scan {
  text: string;
  starts: number[];
  carry: Carry[];
  /** start of the first line not read whole yet */
  line: number;
  /** inside a fence: its language, where its code starts, whether it may be cut (a card's block is not) */
  fence: { lang: string; code: number; cuttable: boolean } | null;
  /** the last line read is blank, and the last one before it that is not was prose */
  afterProse: boolean;
  /** the last line read that is not blank was prose (not the end of a fence) */
  prose: boolean;
  /** the last line read belongs to a paragraph that the next line may go on with */
  para: boolean;
  /** the inline marks of the current paragraph: where reading them goes on, and whether a mark is open there */
  inline: number;
  open: boolean;
  /** the open mark was looked at up to here */
  looked: number;
  /** where looking for a cut inside the line not read whole yet goes on */
  inLine: number;
  /** the start of the last line whose start was read */
  started: number;
}

const fresh = (): Scan => ({
  text: '',
  starts: [0],
  carry: [null],
  line: 0,
  fence: null,
  afterProse: false,
  prose: false,
  para: false,
  inline: 0,
  open: false,
  looked: 0,
  inLine: 0,
  started: -1,
});

const lastStart = (s: Scan) => s.starts[s.starts.length - 1];

function cut(s: Scan, at: number, carry: Carry): void {
  s.starts.push(at);
  s.carry.push(carry);
}

// how the whole text reads a line: as going on with the paragraph before it, or as starting one
const GOES_ON_BREAK = /^(#{1,4}\s|\s*[-*]\s|\s*\d+\.\s|>|\|)/;
const OPENS_OTHER = /^(#{1,4}\s|\s*[-*]\s+|\s*\d+\.\s+|>)/;
const isTableLine = (line: string) => {
  const t = line.trim();
  return t.startsWith('|') && t.indexOf('|', 1) > 0;
};
const goesOn = (line: string) => !BLANK.test(line) && !GOES_ON_BREAK.test(line) && !FENCE_OPEN.test(line);
const startsParagraph = (line: string) =>
  !BLANK.test(line) && !FENCE_OPEN.test(line) && !OPENS_OTHER.test(line) && !RULE.test(line.trim()) && !isTableLine(line);

/** A line that reads as the start of a paragraph in a piece of its own, whatever comes after its first characters. */
const opensPieceAsParagraph = (head: string) =>
  !BLANK.test(head) && !STARTS_BLOCK.test(head) && !RULE_START.test(head) && !head.startsWith('```');

/** Whether the paragraph's marks are all closed before `at` (read on from where they were last). */
function marksClosed(s: Scan, at: number): boolean {
  const { text } = s;
  if (s.open) {
    // nothing new can close the open mark without a mark character
    let k = s.looked;
    while (k < at && !MARK_CHAR.test(text[k])) k++;
    s.looked = at;
    if (k === at) return false;
  }
  const part = text.slice(s.inline, at);
  let end = 0;
  for (const m of part.matchAll(INLINE)) end = m.index + m[0].length;
  s.open = MARK_CHAR.test(part.slice(end));
  s.inline = s.open ? s.inline + end : at;
  s.looked = at;
  return !s.open;
}

/** The first place from `from` on between two letters or digits, or -1 before `stop`. */
function wordJoint(text: string, from: number, stop: number): number {
  for (let k = Math.max(1, from); k < stop; k++) if (WORD_CHAR.test(text[k - 1]) && WORD_CHAR.test(text[k])) return k;
  return -1;
}

/** Cuts inside the paragraph line from `from` to `end` (its line feed, or the end of the text so far). */
function cutInLine(s: Scan, from: number, end: number, pieceChars: number): void {
  const { text } = s;
  const stop = end - LOOK_AHEAD;
  let p = Math.max(s.inLine, from + 1);
  while (p < stop) {
    p = Math.max(p, lastStart(s) + pieceChars);
    if (p >= stop) break;
    const space = text.indexOf(' ', p - 1);
    let at = space >= 0 && space + 1 < stop ? space + 1 : -1;
    const far = Math.max(p, lastStart(s) + NO_SPACE_PIECES * pieceChars);
    if ((at < 0 || at > far) && far < stop) {
      const joint = wordJoint(text, far, Math.min(stop, at < 0 ? stop : at));
      if (joint >= 0) at = joint;
    }
    if (at < 0) {
      p = stop;
      break;
    }
    // the piece's first line must read as the rest of the paragraph, not as another block
    const rest = text.slice(at, at + LOOK_AHEAD);
    if (/^[\p{L}\p{N}]/u.test(rest) && !/^\d+\./.test(rest) && marksClosed(s, at)) {
      cut(s, at, { kind: 'paragraph', space: false });
      p = at + pieceChars;
    } else p = at + 1;
  }
  s.inLine = p;
}

/** A new paragraph starts at `at`: its marks are read from there. */
function newParagraph(s: Scan, at: number): void {
  s.inline = at;
  s.open = false;
  s.looked = at;
}

/** The cuts at the start of a paragraph line (its head is enough to know), once per line. */
function startLine(s: Scan, at: number, line: string, pieceChars: number): void {
  if (s.started === at) return;
  s.started = at;
  const far = at - lastStart(s) >= pieceChars;
  if (s.para && goesOn(line)) {
    if (far && opensPieceAsParagraph(line) && marksClosed(s, at)) cut(s, at, { kind: 'paragraph', space: true });
    return;
  }
  const paragraph = !FENCE_OPEN.test(line) && !STARTS_BLOCK.test(line) && !RULE.test(line.trim());
  if (paragraph && s.afterProse && far) cut(s, at, null);
  s.para = startsParagraph(line);
  if (s.para) newParagraph(s, at);
}

function readLine(s: Scan, at: number, end: number, pieceChars: number): void {
  const line = s.text.slice(at, end);
  const f = s.fence;
  if (f) {
    if (FENCE_CLOSE.test(line)) {
      s.fence = null;
      s.prose = false;
    } else if (f.cuttable && at - lastStart(s) >= pieceChars) cut(s, at, { kind: 'fence', lang: f.lang, code: f.code });
    s.afterProse = false;
    s.para = false;
    return;
  }
  if (BLANK.test(line)) {
    s.afterProse = s.prose;
    s.para = false;
    return;
  }
  startLine(s, at, line, pieceChars);
  if (s.para && end - at > pieceChars && opensPieceAsParagraph(line.slice(0, LOOK_AHEAD))) cutInLine(s, at, end, pieceChars);
  const open = FENCE_OPEN.exec(line);
  if (open) {
    s.fence = { lang: open[1], code: end + 1, cuttable: !open[1].startsWith('velkor-') };
    s.para = false;
  }
  s.prose = !open;
  s.afterProse = false;
}

function advance(s: Scan, text: string, pieceChars: number): void {
  s.text = text;
  for (;;) {
    const end = text.indexOf('\n', s.line);
    if (end < 0) break;
    readLine(s, s.line, end, pieceChars);
    s.line = end + 1;
    s.inLine = s.line;
  }
  // a long line still coming in: cut inside it once its start shows it surely reads as a paragraph's
  if (s.fence || text.length - s.line <= pieceChars) return;
  const head = text.slice(s.line, s.line + LOOK_AHEAD);
  if (!opensPieceAsParagraph(head)) return;
  startLine(s, s.line, head, pieceChars);
  if (s.para) cutInLine(s, s.line, text.length, pieceChars);
}

/** Cuts texts that grow: each call reads only what came after the text of the call before. */
export function createPieceCutter(pieceChars = PIECE_CHARS) {
  let scan = fresh();
  return (text: string): Pieces => {
    if (text !== scan.text) {
      const grew = text.length >= scan.text.length && text.startsWith(scan.text);
      if (!grew) scan = fresh();
      advance(scan, text, pieceChars);
      scan.starts = scan.starts.slice();
      scan.carry = scan.carry.slice();
    }
    return { text: scan.text, starts: scan.starts, carry: scan.carry };
  };
}

/** The pieces' texts. */
export function pieceTexts(p: Pieces): string[] {
  return p.starts.map((at, i) => p.text.slice(at, i + 1 < p.starts.length ? p.starts[i + 1] : p.text.length));
}

/** The fenced block whose code starts at `code`: its code up to its closing line (or the end of the text), and whether it has one. */
function fenceAt(text: string, code: number): { code: string; closed: boolean } {
  let at = code;
  for (;;) {
    const end = text.indexOf('\n', at);
    const line = text.slice(at, end < 0 ? text.length : end);
    if (FENCE_CLOSE.test(line)) return { code: text.slice(code, Math.max(code, at - 1)), closed: true };
    if (end < 0) return { code: text.slice(code), closed: false };
    at = end + 1;
  }
}

export const fenceCode = (text: string, code: number) => fenceAt(text, code).code;
export const fenceClosed = (text: string, code: number) => fenceAt(text, code).closed;
