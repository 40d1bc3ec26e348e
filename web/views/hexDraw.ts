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
import type { FrameTemplate } from './ruleModel';

const TEXT_FONT = '12px "Cascadia Mono", Consolas, monospace';
const NOTICE_FONT = '13px "Segoe UI", "Microsoft YaHei", sans-serif';
const LABEL_FONT = '11px "Segoe UI", "Microsoft YaHei", sans-serif';
export const EMPTY_NOTICE = '等待数据… 连接串口，或在左侧「协议模板」面板启动演示数据源';
const HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).toUpperCase().padStart(2, '0'));
const ASCII = Array.from({ length: 256 }, (_, b) => asciiOf(b));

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
  viewEnd: number;
  follow: boolean;
  win: HexWindowData | null;
  templates: ReadonlyMap<string, FrameTemplate>;
  sel: { anchor: number; focus: number } | null;
  search: { hits: readonly number[]; len: number; index: number } | null;
  /** the located frame's start, or -1 */
  located: number;
  historyLabel: string;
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

export function drawHexView(ctx: CanvasRenderingContext2D, sc: HexScene): void {
  const { w, h, dpr, colors, total, win } = sc;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = colors.bg;
  ctx.fillRect(0, 0, w, h);
  ctx.textBaseline = 'middle';
  if (total === 0) {
    ctx.font = NOTICE_FONT;
    ctx.fillStyle = colors.dim;
    ctx.fillText(EMPTY_NOTICE, 18, h / 2);
    return;
  }
  const n = visibleRows(h);
  const first = firstOffset(sc.viewEnd, n);
  const sel = sc.sel;
  const selLo = sel ? Math.min(sel.anchor, sel.focus) : -1;
  const selHi = sel ? Math.max(sel.anchor, sel.focus) : -2;
  const search = sc.search;
  ctx.font = TEXT_FONT;
  const zeroW = ctx.measureText('0').width;
  const cellW = 2 * zeroW + 6;
  // A row's bytes go out as one text "AA BB …" whose characters advance a third
  // of a cell each, so every pair starts on its cell; without letter spacing
  // each pair is written on its own.
  const spaced = 'letterSpacing' in (ctx as object);
  // Cell backgrounds are gathered by colour as runs of neighbouring cells, one
  // rectangle per run (x, y, width); the gaps between cells are cut back out
  // afterwards with one background strip per column gap. Fewer fills is what
  // makes the redraw fast: their count, not their area, dominates.
  const runs = new Map<string, number[]>();
  let runList: number[] = [];
  let runColor: string | null = null;
  let runNext = -1; // the x and top where the open run would continue
  let runTop = -1;
  const outlines: number[] = [];
  const texts: { x: number; y: number; t: string; dim: boolean }[] = [];
  // offsets are visited in rising order, so spans and hits are walked, not searched
  const spanAt = win ? spanWalker(win, first) : null;
  const hitAt = search ? hitWalker(search.hits, search.len, first) : null;
  const tintOf = frameTinter(sc.templates);
  const marks = { inHit: false, located: false, selected: false, currentHit: false, accent: colors.accent };
  for (let r = 0; r < n; r++) {
    const rowStart = first + r * BYTES_PER_ROW;
    if (rowStart >= total) break;
    const top = TOP + ROW_H * r;
    const mid = top + ROW_H / 2;
    if (!win) continue;
    let ascii = '';
    let hex = '';
    for (let c = 0; c < BYTES_PER_ROW; c++) {
      const off = rowStart + c;
      if (off >= total) break;
      const i = off - win.start;
      if (i < 0 || i >= win.bytes.length) continue;
      const b = win.bytes[i];
      const x = BYTES_X + CELL_W * c;
      const span = spanAt!(off);
      const hit = hitAt ? hitAt(off) : -1;
      const currentHit = hit >= 0 && hit === search!.index;
      marks.inHit = hit >= 0;
      marks.located = sc.located >= 0 && span !== null && span.start === sc.located;
      marks.selected = off >= selLo && off <= selHi;
      marks.currentHit = currentHit;
      const tint = overlayTint(span ? tintOf(span, off - span.start) : null, marks);
      if (tint && tint === runColor && x === runNext && top === runTop) {
        runList[runList.length - 1] += CELL_W;
      } else if (tint) {
        let list = runs.get(tint);
        if (!list) runs.set(tint, (list = []));
        list.push(x - 2, top + 1, cellW);
        runList = list;
      }
      runColor = tint;
      runNext = x + CELL_W;
      runTop = top;
      if (currentHit) outlines.push(x - 2.5, top + 0.5);
      hex = hex.padEnd(3 * c, ' ') + HEX[b];
      ascii += ASCII[b];
    }
    if (hex) texts.push({ x: BYTES_X, y: mid, t: hex, dim: false });
    if (ascii) texts.push({ x: ASCII_X, y: mid, t: ascii, dim: true });
  }
  for (const [color, list] of runs) {
    ctx.fillStyle = color;
    for (let i = 0; i < list.length; i += 3) ctx.fillRect(list[i], list[i + 1], list[i + 2], 18);
  }
  if (runs.size) {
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
    ctx.fillText(offsetText(rowStart), LEFT, TOP + ROW_H * r + ROW_H / 2);
  }
  ctx.globalAlpha = 1;
  // each style is set once per redraw: changing the letter spacing or fill
  // re-resolves the font, which costs more than the text itself
  ctx.fillStyle = colors.fg;
  if (spaced) ctx.letterSpacing = `${CELL_W / 3 - zeroW}px`;
  for (const t of texts) {
    if (t.dim) continue;
    if (spaced) ctx.fillText(t.t, t.x, t.y);
    else for (let k = 0; k < t.t.length; k += 3) if (t.t[k] !== ' ') ctx.fillText(t.t.slice(k, k + 2), t.x + (k / 3) * CELL_W, t.y);
  }
  if (spaced) ctx.letterSpacing = '0px';
  ctx.fillStyle = colors.dim;
  for (const t of texts) if (t.dim) ctx.fillText(t.t, t.x, t.y);
  const g = scrollGeometry(h, n, total, sc.viewEnd);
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
  if (!sc.follow) {
    ctx.font = LABEL_FONT;
    ctx.fillStyle = colors.dim;
    ctx.fillText(sc.historyLabel, w - 150, 14);
  }
}
