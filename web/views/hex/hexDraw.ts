// One redraw of the hex view's canvas: offsets, tinted byte cells, the ASCII
// column, the scrollbar and the history label, for the visible rows only.
// Byte texts are drawn as canvas text, never as page markup.
import {
  ASCII_X,
  asciiOf,
  BYTES_PER_ROW,
  BYTES_X,
  CELL_W,
  firstOffset,
  frameTinter,
  hitWalker,
  LEFT,
  offsetText,
  overlayTint,
  ROW_H,
  scrollGeometry,
  spanWalker,
  TOP,
  visibleRows,
  type HexWindowData,
} from './hexModel';
import type { FrameTemplate } from '../templates/ruleModel';

const TEXT_FONT = '12px "Cascadia Mono", Consolas, monospace';
const NOTICE_FONT = '13px "Segoe UI", "Microsoft YaHei", sans-serif';
const LABEL_FONT = '11px "Segoe UI", "Microsoft YaHei", sans-serif';
const HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).toUpperCase().padStart(2, '0'));
// Texts are spaced with no-break spaces: they draw as spaces, but the text
// shaper splits a text into words at plain spaces and handles each word on
// its own, which costs more than the glyphs; a row without one is one word.
const NBSP = '\u00a0';
const HEX_SPACED = HEX.map((t) => t + NBSP);
const ASCII = Array.from({ length: 256 }, (_, b) => (b === 32 ? NBSP : asciiOf(b)));

export interface HexColors {
  bg: string;
  fg: string;
  dim: string;
  accent: string;
}

export interface HexScene {
  w: number;
  h: number;
  dpr: number;
  colors: HexColors;
  total: number;
  /** the oldest byte the store still holds (0 until it lets bytes go) */
  oldest: number;
  viewEnd: number;
  follow: boolean;
  win: HexWindowData | null;
  templates: ReadonlyMap<string, FrameTemplate>;
  sel: { anchor: number; focus: number } | null;
  search: { hits: readonly number[]; len: number; index: number } | null;
  /** the located frame's start, or -1 */
  located: number;
  historyLabel: string;
  /** What an empty view says, in the interface language. */
  emptyNotice: string;
}

function readVar(style: CSSStyleDeclaration, name: string, fallback: string): string {
  const v = style.getPropertyValue(name).trim();
  return /^#[0-9a-f]{6}$/i.test(v) ? v : fallback;
}

/** The theme's colours as the page's style variables give them now. */
export function themeColors(): HexColors {
  const s = getComputedStyle(document.documentElement);
  return {
    bg: readVar(s, '--bg-inset', '#0b0d10'),
    fg: readVar(s, '--text', '#e6e9ee'),
    dim: readVar(s, '--text-dim', '#8b93a1'),
    accent: readVar(s, '--accent', '#4e9cef'),
  };
}

// Scratch space of the redraw, kept between redraws so a redraw allocates
// nothing but its row texts: the cell runs (x, top, width) with the index of
// their colour, the colours in the order they first appear, and the texts.
let runBox = new Float64Array(3 * 256);
let runTint = new Uint16Array(256);
let runCount = 0;
const tints: string[] = [];
const hexTexts: string[] = [];
const asciiTexts: string[] = [];
const textMids: number[] = [];
const outlines: number[] = [];
const marks = { inHit: false, located: false, selected: false, currentHit: false, accent: '' };

function tintIndex(tint: string): number {
  for (let i = 0; i < tints.length; i++) if (tints[i] === tint) return i;
  tints.push(tint);
  return tints.length - 1;
}

function openRun(x: number, top: number, width: number, tint: number): void {
  if (runCount === runTint.length) {
    const box = new Float64Array(runBox.length * 2);
    box.set(runBox);
    runBox = box;
    const t = new Uint16Array(runTint.length * 2);
    t.set(runTint);
    runTint = t;
  }
  runBox[3 * runCount] = x;
  runBox[3 * runCount + 1] = top;
  runBox[3 * runCount + 2] = width;
  runTint[runCount++] = tint;
}

export function drawHexView(ctx: CanvasRenderingContext2D, sc: HexScene): void {
  const { w, h, dpr, colors, total, win } = sc;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = colors.bg;
  ctx.fillRect(0, 0, w, h);
  ctx.textBaseline = 'middle';
  if (total === 0) {
    ctx.font = NOTICE_FONT;
    ctx.fillStyle = colors.dim;
    ctx.fillText(sc.emptyNotice, 18, h / 2);
    return;
  }
  const n = visibleRows(h);
  const first = firstOffset(sc.viewEnd, n);
  const sel = sc.sel;
  const selLo = sel ? Math.min(sel.anchor, sel.focus) : -1;
  const selHi = sel ? Math.max(sel.anchor, sel.focus) : -2;
  const search = sc.search;
  const located = sc.located;
  ctx.font = TEXT_FONT;
  const zeroW = ctx.measureText('0').width;
  const cellW = 2 * zeroW + 6;
  // A row's bytes go out as one text "AA BB …" whose characters advance a third
  // of a cell each, so every pair starts on its cell; without letter spacing
  // each pair is written on its own.
  const spaced = 'letterSpacing' in (ctx as object);
  // Cell backgrounds are gathered as runs of neighbouring cells of one colour,
  // one rectangle per run, filled colour by colour; the gaps between cells are
  // cut back out afterwards with one background strip per column gap. Fewer
  // fills is what makes the redraw fast: their count, not their area, dominates.
  runCount = 0;
  tints.length = 0;
  hexTexts.length = 0;
  asciiTexts.length = 0;
  textMids.length = 0;
  outlines.length = 0;
  let runColor = -1;
  let runNext = -1; // the x and top where the open run would continue
  let runTop = -1;
  marks.accent = colors.accent;
  // offsets are visited in rising order, so spans and hits are walked, not searched
  const spanAt = win ? spanWalker(win, first) : null;
  const hitAt = search ? hitWalker(search.hits, search.len, first) : null;
  const tintOf = frameTinter(sc.templates);
  const bytes = win ? win.bytes : null;
  const winStart = win ? win.start : 0;
  // a row is drawn, its offset included, only where the window holds bytes of it: none for
  // bytes the store let go or that have not been fetched yet
  const winEnd = win ? Math.min(total, winStart + win.bytes.length) : 0;
  const heldRow = (rowStart: number) => rowStart < winEnd && rowStart + BYTES_PER_ROW > winStart;
  for (let r = 0; r < n; r++) {
    const rowStart = first + r * BYTES_PER_ROW;
    if (rowStart >= total) break;
    if (!bytes || !heldRow(rowStart)) continue;
    const top = TOP + ROW_H * r;
    let ascii = '';
    let hex = '';
    let gap = 0; // cells not held since the last one written
    for (let c = 0; c < BYTES_PER_ROW; c++) {
      const off = rowStart + c;
      if (off >= total) break;
      const i = off - winStart;
      if (i < 0 || i >= bytes.length) {
        if (hex) gap++;
        else gap = c + 1;
        continue;
      }
      const b = bytes[i];
      const x = BYTES_X + CELL_W * c;
      const span = spanAt!(off);
      const hit = hitAt ? hitAt(off) : -1;
      marks.inHit = hit >= 0;
      marks.located = located >= 0 && span !== null && span.start === located;
      marks.selected = off >= selLo && off <= selHi;
      marks.currentHit = hit >= 0 && hit === search!.index;
      if (marks.currentHit) outlines.push(x - 2.5, top + 0.5);
      const tint = overlayTint(span ? tintOf(span, off - span.start) : null, marks);
      if (tint === null) runColor = -1;
      else {
        const t = tintIndex(tint);
        if (t === runColor && x === runNext && top === runTop) runBox[3 * runCount - 1] += CELL_W;
        else openRun(x - 2, top + 1, cellW, t);
        runColor = t;
      }
      runNext = x + CELL_W;
      runTop = top;
      for (; gap > 0; gap--) hex += NBSP + NBSP + NBSP;
      hex += c === BYTES_PER_ROW - 1 ? HEX[b] : HEX_SPACED[b];
      ascii += ASCII[b];
    }
    if (hex) {
      hexTexts.push(hex);
      asciiTexts.push(ascii);
      textMids.push(top + ROW_H / 2);
    }
  }
  for (let t = 0; t < tints.length; t++) {
    ctx.fillStyle = tints[t];
    for (let k = 0; k < runCount; k++) if (runTint[k] === t) ctx.fillRect(runBox[3 * k], runBox[3 * k + 1], runBox[3 * k + 2], 18);
  }
  if (runCount) {
    const drawnRows = Math.min(n, Math.ceil((total - first) / BYTES_PER_ROW));
    ctx.fillStyle = colors.bg;
    for (let c = 0; c + 1 < BYTES_PER_ROW; c++) ctx.fillRect(BYTES_X + CELL_W * c - 2 + cellW, TOP, CELL_W - cellW, ROW_H * drawnRows);
  }
  if (outlines.length) {
    ctx.strokeStyle = colors.accent;
    ctx.lineWidth = 1.2;
    for (let i = 0; i < outlines.length; i += 2) ctx.strokeRect(outlines[i], outlines[i + 1], cellW + 1, 19);
  }
  ctx.globalAlpha = 0.75;
  ctx.fillStyle = colors.dim;
  for (let r = 0; r < n; r++) {
    const rowStart = first + r * BYTES_PER_ROW;
    if (rowStart >= total) break;
    if (heldRow(rowStart)) ctx.fillText(offsetText(rowStart), LEFT, TOP + ROW_H * r + ROW_H / 2);
  }
  ctx.globalAlpha = 1;
  // each style is set once per redraw: changing the letter spacing or fill
  // re-resolves the font, which costs more than the text itself
  ctx.fillStyle = colors.fg;
  if (spaced) {
    ctx.letterSpacing = `${CELL_W / 3 - zeroW}px`;
    for (let k = 0; k < hexTexts.length; k++) ctx.fillText(hexTexts[k], BYTES_X, textMids[k]);
    ctx.letterSpacing = '0px';
  } else {
    for (let k = 0; k < hexTexts.length; k++) {
      const t = hexTexts[k];
      for (let j = 0; j < t.length; j += 3) if (t[j] !== NBSP) ctx.fillText(t.slice(j, j + 2), BYTES_X + (j / 3) * CELL_W, textMids[k]);
    }
  }
  ctx.fillStyle = colors.dim;
  for (let k = 0; k < asciiTexts.length; k++) ctx.fillText(asciiTexts[k], ASCII_X, textMids[k]);
  const g = scrollGeometry(h, n, total, sc.viewEnd, sc.oldest);
  const trackX = w - 16;
  ctx.fillStyle = colors.dim;
  ctx.globalAlpha = 0.15;
  ctx.fillRect(trackX, 4, 14, g.trackH);
  ctx.globalAlpha = 0.55;
  ctx.fillStyle = colors.accent;
  ctx.beginPath();
  if (ctx.roundRect) ctx.roundRect(trackX + 2, g.thumbTop, 10, g.thumbH, 4);
  else ctx.rect(trackX + 2, g.thumbTop, 10, g.thumbH);
  ctx.fill();
  ctx.globalAlpha = 1;
  if (!sc.follow) drawHistoryLabel(ctx, sc, ASCII_X + BYTES_PER_ROW * zeroW, trackX);
}

// Right of the ASCII column (which ends at `asciiEnd`), before the scrollbar; left out where that
// band is too narrow, so it never covers a row's text (the follow button says the same meanwhile).
function drawHistoryLabel(ctx: CanvasRenderingContext2D, sc: HexScene, asciiEnd: number, trackX: number): void {
  ctx.font = LABEL_FONT;
  const width = ctx.measureText(sc.historyLabel).width;
  const x = Math.max(asciiEnd + 12, trackX - 8 - width);
  if (x + width > trackX - 4) return;
  ctx.fillStyle = sc.colors.dim;
  ctx.fillText(sc.historyLabel, x, 14);
}
