// A long reply cut into pieces that render on their own exactly as the whole
// text renders: cuts fall only before a paragraph that follows a blank line
// after prose, outside any fence, where no block of the Markdown subset goes
// on across the cut and the paragraph's top margin is no larger than the
// bottom margin of the block before it (so a piece laid out apart keeps the
// gap). A growing text is cut from where the last cut ended, so a streamed
// reply costs its new text only; the pieces before the last cut never change
// while the text grows.

/** Characters a piece gathers at least before it ends at the next cut. */
export const PIECE_CHARS = 6000;

const FENCE_OPEN = /^```\s*(\S*)\s*$/;
const FENCE_CLOSE = /^```\s*$/;
const BLANK = /^\s*$/;
// lines that start a block other than a paragraph
const STARTS_BLOCK = /^(#{1,4}\s|\s*[-*]\s|\s*\d+\.\s|>|\s*\|)/;
const RULE = /^(-{3,}|\*{3,})$/;

export interface Pieces {
  text: string;
  /** start of each piece; the first is 0 */
  starts: number[];
}

interface Scan {
  text: string;
  starts: number[];
  /** start of the first line not read yet (lines are read once they end) */
  line: number;
  inFence: boolean;
  /** the last line read is blank, and the last one before it that is not was prose */
  afterProse: boolean;
  /** the last line read that is not blank was prose (not the end of a fence) */
  prose: boolean;
}

const fresh = (): Scan => ({ text: '', starts: [0], line: 0, inFence: false, afterProse: false, prose: false });

function advance(s: Scan, text: string, pieceChars: number): void {
  s.text = text;
  for (;;) {
    const end = text.indexOf('\n', s.line);
    if (end < 0) return;
    const line = text.slice(s.line, end);
    const at = s.line;
    s.line = end + 1;
    if (s.inFence) {
      if (FENCE_CLOSE.test(line)) {
        s.inFence = false;
        s.prose = false;
      }
      s.afterProse = false;
      continue;
    }
    if (BLANK.test(line)) {
      s.afterProse = s.prose;
      continue;
    }
    const opens = FENCE_OPEN.test(line);
    const paragraph = !opens && !STARTS_BLOCK.test(line) && !RULE.test(line.trim());
    if (paragraph && s.afterProse && at - s.starts[s.starts.length - 1] >= pieceChars) s.starts.push(at);
    s.inFence = opens;
    s.prose = !opens;
    s.afterProse = false;
  }
}

/** Cuts texts that grow: each call reads only what came after the text of the call before. */
export function createPieceCutter(pieceChars = PIECE_CHARS) {
  let scan = fresh();
  return (text: string): Pieces => {
    if (text !== scan.text) {
      const grew = text.length >= scan.line && text.startsWith(scan.text.slice(0, scan.line));
      if (!grew) scan = fresh();
      advance(scan, text, pieceChars);
      scan.starts = scan.starts.slice();
    }
    return { text: scan.text, starts: scan.starts };
  };
}

/** The pieces' texts. */
export function pieceTexts(p: Pieces): string[] {
  return p.starts.map((at, i) => p.text.slice(at, i + 1 < p.starts.length ? p.starts[i + 1] : p.text.length));
}
