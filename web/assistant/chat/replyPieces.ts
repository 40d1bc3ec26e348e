// A long reply cut into pieces that render on their own as the whole text
// renders, so that only the pieces near the view need laying out. A piece
// starts where the text allows:
// - before a paragraph, a list or a quote that starts after prose, whose top
//   margin is no larger than the bottom margin of any block before it (a piece
//   laid out apart keeps the gap);
// - at a line end inside a paragraph, when the next line goes on with it
//   (the piece carries on the paragraph; the line feed reads as a space);
// - after a space inside a long line of a paragraph, or between two CJK
//   characters (or, in a long run without either, between two letters or digits);
// - between two rows of a table, two items of a list or two lines of a quote
//   (the piece carries on the run: a table without its head, its columns as
//   wide as the first piece's; a numbered list counting on);
// - at a line end inside a fenced block whose text is plain code, or inside a
//   long line of it between two plain characters (the piece carries on the
//   block); a block that is a card is not cut.
// Nowhere inside an inline mark: a cut in a paragraph needs every code, bold
// and italic mark before it closed. A growing text is cut from where the last
// cut ended, so a streamed reply costs its new text only; the pieces before
// the last cut never change while the text grows.
import { goesOnParagraph, goesOnRun, isSeparatorRow, lineKind, tableColumns, type PartJoin, type RunJoin, type RunKind } from './markdown';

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
const RULE_START = /^\s*[-*]{3}/;
// the inline marks as the paragraph reads them (its lines joined, so a mark may span lines)
const INLINE = /`([^`]+)`|\*\*([^*]+)\*\*|\*([^*]+)\*/g;
const MARK_CHAR = /[`*]/;

/** What a piece carries on from the one before it. */
export type Carry =
  | null
  /** a paragraph (`space`: the cut was at a line end, which the paragraph reads as a space), a table, a list or a quote */
  | PartJoin
  /** the fenced block the piece before ends in: its language, where its code starts in the text, whether the cut is inside a line */
  | { kind: 'fence'; lang: string; code: number; inLine: boolean };

export interface Pieces {
  text: string;
  /** start of each piece; the first is 0 */
  starts: number[];
  /** for each piece, what it carries on from the one before (null for the first) */
  carry: Carry[];
}

/** The table, list or quote the last line read belongs to. */
interface Run {
  kind: RunKind;
  /** where its first line starts */
  at: number;
  /** its items, quote lines or table rows (separator rows aside) read so far */
  items: number;
  /** a cut table's join, made at its first cut: every piece of it takes the first piece's columns */
  join: RunJoin | null;
}

interface Scan {
  text: string;
  starts: number[];
  carry: Carry[];
  /** start of the first line not read whole yet */
  line: number;
  /** inside a fence: its language, where its code starts, whether it may be cut (a card's block is not) */
  fence: { lang: string; code: number; cuttable: boolean } | null;
  /** the last line read that is not blank was prose (not the end of a fence) */
  prose: boolean;
  /** the last line read belongs to a paragraph that the next line may go on with */
  para: boolean;
  run: Run | null;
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
  prose: false,
  para: false,
  run: null,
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

const goesOn = (line: string) => goesOnParagraph(line) && !FENCE_OPEN.test(line);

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

// places to cut inside a line, read from the code units on either side
const isWordUnit = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
/** A CJK letter, which a line may break before or after: Han, kana, Hangul syllables. */
const isWideLetter = (c: number) =>
  (c >= 0x3400 && c <= 0x4dbf) ||
  (c >= 0x4e00 && c <= 0x9fff) ||
  (c >= 0xf900 && c <= 0xfaff) ||
  (c >= 0x3041 && c <= 0x3096) ||
  (c >= 0x30a1 && c <= 0x30fa) ||
  (c >= 0xac00 && c <= 0xd7a3);
/** CJK punctuation and full-width forms, after which a line may break. */
const isWidePunctuation = (c: number) => (c >= 0x3000 && c <= 0x303f) || (c >= 0xff00 && c <= 0xff60);
/** A printable ASCII character: no mark, surrogate or joiner goes with it across a cut. */
const isPlainUnit = (c: number) => c >= 0x20 && c <= 0x7e;

/**
 * The first place from `from` on, before `stop`, where a paragraph line may be cut: after a space,
 * between two CJK characters, or (from `far` on) between two letters or digits; -1 for none.
 */
function lineJoint(text: string, from: number, stop: number, far: number): number {
  for (let k = Math.max(1, from); k < stop; k++) {
    const a = text.charCodeAt(k - 1);
    const b = text.charCodeAt(k);
    if (a === 32) return k;
    if (isWideLetter(b) && (isWideLetter(a) || isWidePunctuation(a))) return k;
    if (k >= far && isWordUnit(a) && isWordUnit(b)) return k;
  }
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
    const at = lineJoint(text, p, stop, lastStart(s) + NO_SPACE_PIECES * pieceChars);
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

/** Cuts inside the code line from `from` to `end` (its line feed, or the end of the text so far), between two plain characters. */
function cutInCode(s: Scan, from: number, end: number, pieceChars: number): void {
  const { text } = s;
  const f = s.fence!;
  let k = Math.max(s.inLine, from + 1, lastStart(s) + pieceChars);
  for (; k < end; k++) {
    const a = text.charCodeAt(k - 1);
    const b = text.charCodeAt(k);
    if ((isPlainUnit(a) && isPlainUnit(b)) || (isWideLetter(a) && isWideLetter(b))) {
      cut(s, k, { kind: 'fence', lang: f.lang, code: f.code, inLine: true });
      k = lastStart(s) + pieceChars - 1;
    }
  }
  s.inLine = k;
}

/** A new paragraph starts at `at`: its marks are read from there. */
function newParagraph(s: Scan, at: number): void {
  s.inline = at;
  s.open = false;
  s.looked = at;
}

const UL_JOIN: RunJoin = { kind: 'ul' };
const QUOTE_JOIN: RunJoin = { kind: 'quote' };

/** The join of a piece that starts at `at`, a line that goes on with the run; null where the run may not be cut there. */
function runJoin(s: Scan, r: Run, at: number, line: string): RunJoin | null {
  switch (r.kind) {
    case 'table':
      // after the head, and not before a separator row, which a piece of its own would draw as nothing
      if (r.items === 0 || isSeparatorRow(line)) return null;
      return (r.join ??= { kind: 'table', widths: tableColumns(s.text.slice(r.at, at).split('\n')) });
    case 'ul':
      return UL_JOIN;
    case 'ol':
      return { kind: 'ol', start: r.items + 1 };
    case 'quote':
      return QUOTE_JOIN;
  }
}

/** The cuts at the start of a prose line (its head is enough to know), once per line. */
function startLine(s: Scan, at: number, line: string, pieceChars: number): void {
  if (s.started === at) return;
  s.started = at;
  const far = at - lastStart(s) >= pieceChars;
  if (s.para && goesOn(line)) {
    if (far && opensPieceAsParagraph(line) && marksClosed(s, at)) cut(s, at, { kind: 'paragraph', space: true });
    return;
  }
  s.para = false;
  if (FENCE_OPEN.test(line)) {
    s.run = null;
    return;
  }
  const r = s.run;
  if (r && goesOnRun(r.kind, line)) {
    const join = far ? runJoin(s, r, at, line) : null;
    if (join) cut(s, at, join);
    if (r.kind !== 'table' || !isSeparatorRow(line)) r.items++;
    return;
  }
  const kind = lineKind(line);
  if ((kind === 'paragraph' || kind === 'ul' || kind === 'ol' || kind === 'quote') && s.prose && far) cut(s, at, null);
  s.run = kind === 'table' || kind === 'ul' || kind === 'ol' || kind === 'quote' ? { kind, at, items: 0, join: null } : null;
  if (s.run && (kind !== 'table' || !isSeparatorRow(line))) s.run.items++;
  s.para = kind === 'paragraph';
  if (s.para) newParagraph(s, at);
}

/** The cuts at the start of a line of a fenced block that may be cut and inside it, when long; `end` is where the line ends so far. */
function codeLine(s: Scan, at: number, end: number, pieceChars: number): void {
  const { text } = s;
  // a line that reads so far as the closing fence is not cut
  if (text.startsWith('```', at) && FENCE_CLOSE.test(text.slice(at, end))) return;
  const f = s.fence!;
  if (s.started !== at) {
    s.started = at;
    if (at - lastStart(s) >= pieceChars) cut(s, at, { kind: 'fence', lang: f.lang, code: f.code, inLine: false });
  }
  if (end - at > pieceChars) cutInCode(s, at, end, pieceChars);
}

function readLine(s: Scan, at: number, end: number, pieceChars: number): void {
  const line = s.text.slice(at, end);
  const f = s.fence;
  if (f) {
    if (FENCE_CLOSE.test(line)) {
      s.fence = null;
      s.prose = false;
    } else if (f.cuttable) codeLine(s, at, end, pieceChars);
    s.para = false;
    return;
  }
  if (BLANK.test(line)) {
    s.para = false;
    s.run = null;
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
  // a long line still coming in: cut inside it once its start shows how it reads
  if (text.length - s.line <= pieceChars) return;
  if (s.fence) {
    if (s.fence.cuttable) codeLine(s, s.line, text.length, pieceChars);
    return;
  }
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
      // (compared as a slice: several times quicker than startsWith on megabytes)
      const grew = text.length >= scan.text.length && text.slice(0, scan.text.length) === scan.text;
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
