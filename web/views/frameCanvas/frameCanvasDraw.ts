// Painting the frame canvas: block bodies, byte texts, field names and values,
// continuation lines, the selection and hover overlays and the scrollbar, for
// the visible rows only. Device bytes reach the page only as canvas text.
import type { LatestValue } from '../frames/frameStats';
import {
  cellText,
  cutText,
  fitLabel,
  flashBoost,
  HEADER_COLOR,
  LABEL_MIN_PX,
  mixColor,
  rowPitch,
  thumbGeometry,
  withAlpha,
  type CanvasBlock,
  type CanvasLayout,
  type CanvasPiece,
  type TextBand,
} from './frameCanvasModel';
import { fieldByteSize, type FrameTemplate } from '../templates/ruleModel';

export interface CanvasColors {
  bg: string;
  text: string;
  accent: string;
}

export interface CanvasScene {
  w: number;
  h: number;
  dpr: number;
  dark: boolean;
  colors: CanvasColors;
  cell: number;
  tpl: FrameTemplate | null;
  n: number;
  bytes: Uint8Array | null;
  layout: CanvasLayout;
  scroll: number;
  selection: { lo: number; hi: number } | null;
  dragging: boolean;
  hoverOffset: number | null;
  thumbDragged: boolean;
  flashes: ReadonlyMap<string, number>;
  now: number;
  latest: Readonly<Record<string, LatestValue>>;
  footerLabel: string;
  checksumLabel: string;
  hasFooter: boolean;
}

export function readCanvasColors(): CanvasColors {
  const s = getComputedStyle(document.documentElement);
  const v = (name: string, fallback: string) => s.getPropertyValue(name).trim() || fallback;
  return { bg: v('--bg-panel', '#161a20'), text: v('--text', '#d7dde7'), accent: v('--accent', '#4e9cef') };
}

const CELL_FONT = '"Cascadia Mono", Consolas, monospace';
const LABEL_FAMILY = 'system-ui';
const LABEL_PX = 9.5;
const DRAG_COUNT_PX = 9;
// what a byte text may hold: hex digits, the skeleton's "--" and the gap's "··"
const BYTE_GLYPHS = '0123456789ABCDEF-·';
// the least room left between a label's ink and a byte's, and between a label and the cell's edge
const INK_CLEARANCE = 0.5;
const EDGE_CLEARANCE = 0.5;

/**
 * How the byte texts' ink lies in a cell. The canvas puts a horizontal text's baseline on a
 * whole device pixel, so a baseline worked out to a fraction lands up to half a pixel off
 * and its ink with it; the byte texts and the labels therefore get baselines that already
 * lie on the pixel grid, and the labels' room is measured from where the digits really are.
 */
interface ByteInk {
  /** the alphabetic baseline below the cell's top before it is put on a pixel */
  drop: number;
  ascent: number;
  descent: number;
  dpr: number;
}

/** The free bands above and below the byte texts of a cell, where labels may go. */
interface LabelBands {
  above: TextBand;
  below: TextBand;
}

function byteInk(ctx: CanvasRenderingContext2D, s: number, font: string, px: number, dpr: number): ByteInk {
  ctx.font = font;
  ctx.textBaseline = 'middle';
  const mid = ctx.measureText(BYTE_GLYPHS);
  ctx.textBaseline = 'alphabetic';
  const m = ctx.measureText(BYTE_GLYPHS);
  const ascent = Number.isFinite(m.actualBoundingBoxAscent) ? m.actualBoundingBoxAscent : px * 0.75;
  const descent = Number.isFinite(m.actualBoundingBoxDescent) ? Math.max(0, m.actualBoundingBoxDescent) : 0;
  // the alphabetic baseline lies this far below the middle one
  const below = Number.isFinite(mid.actualBoundingBoxAscent) ? ascent - mid.actualBoundingBoxAscent : px * 0.25;
  // the byte texts are centred 1 px below the cell's middle
  return { drop: s / 2 + 1 + below, ascent, descent, dpr };
}

/** y on the device-pixel grid: the nearest line, or the next one up or down. */
export function onPixel(y: number, dpr: number, way: 'near' | 'up' | 'down'): number {
  const d = y * dpr;
  // float noise must not push a y that lies on a line to the next one
  const k = way === 'near' ? Math.round(d) : way === 'up' ? Math.floor(d + 1e-6) : Math.ceil(d - 1e-6);
  return k / dpr;
}

/** The byte texts' baseline in a cell whose top is at y. */
function byteBaseline(ink: ByteInk, y: number): number {
  return onPixel(y + ink.drop, ink.dpr, 'near');
}

function labelBands(ink: ByteInk, y: number, s: number): LabelBands {
  const base = byteBaseline(ink, y);
  return {
    above: { top: y + EDGE_CLEARANCE, bottom: base - ink.ascent - INK_CLEARANCE },
    below: { top: base + ink.descent + INK_CLEARANCE, bottom: y + s - EDGE_CLEARANCE },
  };
}

/**
 * Sets the font at which `text` fits the band (at most `px`) and answers its baseline, on a
 * device pixel, or null where it does not fit: the label is then left out. The text is
 * measured again at the size chosen (fonts are not drawn in exact proportion at every
 * size), and its baseline moves off the byte texts onto the pixel grid: a label below them
 * stands on the band's bottom and moves down, one above hangs from the band's top and moves up.
 */
function fitText(
  ctx: CanvasRenderingContext2D,
  text: string,
  band: TextBand,
  edge: 'top' | 'bottom',
  dpr: number,
  px = LABEL_PX,
  family = LABEL_FAMILY,
): number | null {
  ctx.textBaseline = 'alphabetic';
  // each try is a quarter pixel smaller at least, down to the least size
  for (let size = px; size >= LABEL_MIN_PX;) {
    ctx.font = `${size}px ${family}`;
    const m = ctx.measureText(text);
    const place = fitLabel({ ascent: m.actualBoundingBoxAscent, descent: m.actualBoundingBoxDescent }, size, band, edge);
    if (place && place.size === size) {
      const baseline = onPixel(place.baseline, dpr, edge === 'bottom' ? 'down' : 'up');
      // moved off the byte texts, the ink may reach into the cell's edge room, never past the cell
      return Math.abs(baseline - place.baseline) <= EDGE_CLEARANCE + 1e-9 ? baseline : null;
    }
    if (size === LABEL_MIN_PX) break;
    size = Math.max(LABEL_MIN_PX, Math.min(size - 0.25, place ? place.size : LABEL_MIN_PX));
  }
  return null;
}

function roundedPiece(ctx: CanvasRenderingContext2D, p: CanvasPiece, x0: number, x1: number, y: number, h: number, r: number) {
  const left = p.fromPrev ? 0 : r;
  const right = p.toNext ? 0 : r;
  ctx.beginPath();
  ctx.roundRect(x0, y, Math.max(0, x1 - x0), h, [left, right, right, left]);
}

/** Paints one frame of the canvas; returns whether a flash still runs. */
export function drawFrameCanvas(ctx: CanvasRenderingContext2D, sc: CanvasScene): boolean {
  const { w, h, dpr, dark, colors, cell: s, layout } = sc;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = colors.bg;
  ctx.fillRect(0, 0, w, h);
  const text = /^#[0-9a-f]{6}$/i.test(colors.text) ? colors.text : '#d7dde7';
  const cellPx = Math.max(8, Math.min(Math.round(0.36 * s), 13));
  const cellFont = `${cellPx}px ${CELL_FONT}`;
  const first = Math.floor(sc.scroll);
  const offsetY = first * rowPitch(s);
  const fields = sc.tpl?.fields ?? [];
  let flashing = false;
  const hovered = sc.hoverOffset === null ? null : (fields.find((f) => covers(f, sc.hoverOffset as number)) ?? null);
  const hoveredKey = hovered ? 'f' + hovered.id : null;
  const hoverPieces: { p: CanvasPiece; y: number }[] = [];
  const measure = (t: string) => ctx.measureText(t).width;

  // gather the visible pieces, then paint in passes so the font changes a few times per frame, not per piece
  const visible: { p: CanvasPiece; y: number; boost: number }[] = [];
  const rowEnds: number[] = [];
  for (let r = first; r < layout.rows.length; r++) {
    const row = layout.rows[r];
    const y = row.y - offsetY;
    if (y + s > h + 4) break;
    for (const p of row.pieces) {
      const b = p.block;
      const boost = b.kind === 'fld' && sc.tpl ? flashBoost(sc.flashes.get(`${sc.tpl.id}:${b.fid}`), sc.now) : 0;
      if (boost > 0) flashing = true;
      visible.push({ p, y, boost });
    }
    rowEnds.push(y);
  }
  drawGapBodies(ctx, sc, visible);
  for (const { p, y, boost } of visible) if (p.block.kind !== 'gap') drawBody(ctx, sc, p, y, boost);
  const ink = byteInk(ctx, s, cellFont, cellPx, dpr);
  drawByteTexts(ctx, visible, sc, cellFont, text, ink);
  for (const { p, y } of visible) {
    const b = p.block;
    const bands = labelBands(ink, y, s);
    drawLabel(ctx, sc, p, text, measure, bands);
    if (p.toNext && b.kind !== 'gap') {
      ctx.fillStyle = hoveredKey === b.key ? colors.accent : withAlpha(b.kind === 'hdr' ? HEADER_COLOR : b.color, 0.32);
      ctx.fillRect(p.x0 + 2, y + s + 2.8, Math.max(0, p.x1 - p.x0 - 4), 1);
    }
    drawSelection(ctx, sc, p, y, hoveredKey === b.key, bands);
    if (hoveredKey === b.key) hoverPieces.push({ p, y });
  }
  if (layout.overflow) {
    ctx.fillStyle = dark ? 'rgba(255,255,255,.04)' : 'rgba(0,0,0,.06)';
    for (const y of rowEnds) ctx.fillRect(0, y + rowPitch(s) - 4, w, 1);
  }

  for (const { p, y } of hoverPieces) {
    ctx.fillStyle = withAlpha(colors.accent, 0.06);
    roundedPiece(ctx, p, p.x0 - 2, p.x1 + 2, y - 2, s + 4, 6);
    ctx.fill();
    ctx.strokeStyle = colors.accent;
    ctx.lineWidth = 2;
    ctx.stroke();
  }

  if (layout.overflow) drawScrollbar(ctx, sc);
  return flashing;
}

/**
 * The byte texts, one fillText per piece: the cells' texts joined by spaces with the
 * word spacing set so that each pair lands centred in its cell (a thousand single
 * calls were most of a large grid's redraw). Where the font's advances do not add
 * up, each cell gets its own call.
 */
function drawByteTexts(
  ctx: CanvasRenderingContext2D,
  visible: readonly { p: CanvasPiece; y: number }[],
  sc: CanvasScene,
  font: string,
  text: string,
  ink: ByteInk,
) {
  const s = sc.cell;
  ctx.font = font;
  ctx.textBaseline = 'alphabetic';
  const a = ctx.measureText('0').width;
  const spacing = s - 3 * a;
  let joined = 'wordSpacing' in ctx;
  if (joined) {
    ctx.wordSpacing = `${spacing}px`;
    joined = Math.abs(ctx.measureText('00 00').width - (s + 2 * a)) < 0.25;
  }
  ctx.textAlign = joined ? 'left' : 'center';
  const parts: string[] = [];
  for (const { p, y } of visible) {
    const b = p.block;
    ctx.fillStyle = byteColor(b, sc.dark, text);
    const cy = byteBaseline(ink, y);
    if (joined) {
      parts.length = 0;
      for (let o = p.lo; o <= p.hi; o++) parts.push(cellText(b, o, sc.n, sc.tpl, sc.bytes));
      ctx.fillText(parts.join(' '), p.x0 + (s - 4 - 2 * a) / 2, cy);
    } else {
      for (let o = p.lo; o <= p.hi; o++) ctx.fillText(cellText(b, o, sc.n, sc.tpl, sc.bytes), p.x0 + (o - p.lo) * s + (s - 4) / 2, cy);
    }
  }
  if (joined) ctx.wordSpacing = '0px';
}

function covers(f: FrameTemplate['fields'][number], o: number): boolean {
  return o >= f.offset && o < f.offset + fieldByteSize(f);
}

function byteColor(b: CanvasBlock, dark: boolean, text: string): string {
  switch (b.kind) {
    case 'hdr':
      return '#ffffff';
    case 'fld':
      return dark ? mixColor(text, b.color, 0.68) : mixColor('#000000', b.color, 0.6);
    case 'ftr':
      return dark ? mixColor(text, b.color, 0.78) : mixColor('#000000', b.color, 0.6);
    default:
      return dark ? '#5b6371' : '#9aa2ad';
  }
}

/** The undefined stretches share one look: one path, one fill and one dashed stroke for all of them. */
function drawGapBodies(ctx: CanvasRenderingContext2D, sc: CanvasScene, visible: readonly { p: CanvasPiece; y: number }[]) {
  const s = sc.cell;
  ctx.beginPath();
  let any = false;
  for (const { p, y } of visible) {
    if (p.block.kind !== 'gap') continue;
    const r = 4;
    const left = p.fromPrev ? 0 : r;
    const right = p.toNext ? 0 : r;
    ctx.roundRect(p.x0, y, Math.max(0, p.x1 - p.x0), s, [left, right, right, left]);
    any = true;
  }
  if (!any) return;
  ctx.fillStyle = sc.dark ? 'rgba(128,128,160,0.05)' : 'rgba(120,124,148,0.06)';
  ctx.fill();
  ctx.lineWidth = 1;
  ctx.setLineDash([3, 3]);
  ctx.strokeStyle = sc.dark ? 'rgba(140,144,170,0.30)' : 'rgba(104,110,132,0.32)';
  ctx.stroke();
  ctx.setLineDash([]);
}

function drawBody(ctx: CanvasRenderingContext2D, sc: CanvasScene, p: CanvasPiece, y: number, boost: number) {
  const { dark, cell: s } = sc;
  const b = p.block;
  ctx.lineWidth = 1;
  if (b.kind === 'hdr') {
    ctx.fillStyle = withAlpha(HEADER_COLOR, dark ? 0.96 : 0.92);
    roundedPiece(ctx, p, p.x0 - 1, p.x1 + 1, y, s, 4);
    ctx.fill();
    return;
  }
  const fill = b.kind === 'fld' ? (dark ? 0.46 : 0.38) : dark ? 0.45 : 0.38;
  const line = b.kind === 'fld' ? (dark ? 0.9 : 0.82) : 0.8;
  ctx.fillStyle = withAlpha(b.color, fill + boost);
  roundedPiece(ctx, p, p.x0, p.x1, y, s, 4);
  ctx.fill();
  ctx.strokeStyle = withAlpha(b.color, line + boost);
  ctx.stroke();
  if (b.kind === 'fld' && b.locked && !p.fromPrev) {
    ctx.fillStyle = withAlpha(b.color, 0.95);
    const lx = p.x0 + 2;
    const ly = y + s - 2 - 3;
    ctx.fillRect(lx, ly, 4, 3);
    ctx.beginPath();
    ctx.arc(lx + 2, ly, 2.2, Math.PI, 0);
    ctx.fill();
  }
}

// Labels sit in the bands above (the value) and below (names) the byte texts, never on them.
function drawLabel(
  ctx: CanvasRenderingContext2D,
  sc: CanvasScene,
  p: CanvasPiece,
  text: string,
  measure: (t: string) => number,
  bands: LabelBands,
) {
  const { dark } = sc;
  const b = p.block;
  const width = p.x1 - p.x0;
  if (b.kind === 'hdr' || b.kind === 'ftr') {
    if (width <= 44) return;
    let label = b.label;
    if (b.kind === 'ftr' && !sc.hasFooter) {
      const algo = sc.tpl?.checksum?.algo;
      label = algo && algo !== 'none' && width > 96 ? `${sc.checksumLabel}·${algo}` : sc.checksumLabel;
    }
    const baseline = fitText(ctx, label, bands.below, 'bottom', sc.dpr);
    if (baseline === null) return;
    ctx.textAlign = 'left';
    ctx.fillStyle = b.kind === 'hdr' ? '#ffffff' : dark ? mixColor(text, b.color, 0.7) : '#000000';
    ctx.fillText(cutText(label, width - 16, measure), p.x0 + 10, baseline);
    return;
  }
  if (b.kind !== 'fld' || !p.first || !b.label) return;
  ctx.textAlign = 'right';
  const latest = b.fid ? sc.latest[b.fid] : undefined;
  if (width >= 100 && latest && latest.valid) {
    const v = latest.text ?? String(Math.round(latest.value * 10000) / 10000);
    const baseline = fitText(ctx, v, bands.above, 'top', sc.dpr);
    if (baseline !== null && measure(v) <= width - 10) {
      ctx.fillStyle = withAlpha(b.color, dark ? 0.95 : 0.88);
      ctx.fillText(v, p.x1 - 5, baseline);
    }
  }
  if (width >= 34) {
    const baseline = fitText(ctx, b.label, bands.below, 'bottom', sc.dpr);
    if (baseline === null) return;
    ctx.fillStyle = dark ? mixColor(text, b.color, 0.66) : mixColor('#000000', b.color, 0.55);
    ctx.fillText(cutText(b.label, width - 10, measure), p.x1 - 5, baseline);
  }
}

function drawSelection(ctx: CanvasRenderingContext2D, sc: CanvasScene, p: CanvasPiece, y: number, hoveredSame: boolean, bands: LabelBands) {
  const sel = sc.selection;
  if (!sel) return;
  const lo = Math.max(sel.lo, p.lo);
  const hi = Math.min(sel.hi, p.hi);
  if (lo > hi) return;
  const s = sc.cell;
  const x0 = p.x0 + (lo - p.lo) * s;
  const x1 = p.x0 + (hi - p.lo + 1) * s - 4;
  ctx.fillStyle = withAlpha(sc.colors.accent, 0.18);
  ctx.beginPath();
  ctx.roundRect(x0, y, x1 - x0, s, 3);
  ctx.fill();
  if (!hoveredSame) {
    ctx.strokeStyle = sc.colors.accent;
    ctx.lineWidth = 1.4;
    ctx.stroke();
  }
  if (sc.dragging) {
    const count = `${hi - lo + 1}B`;
    const baseline = fitText(ctx, count, bands.below, 'bottom', sc.dpr, DRAG_COUNT_PX, CELL_FONT);
    if (baseline === null) return;
    ctx.textAlign = 'left';
    ctx.fillStyle = sc.dark ? '#5b6371' : '#9aa2ad';
    ctx.fillText(count, x1 + 6, baseline);
  }
}

function drawScrollbar(ctx: CanvasRenderingContext2D, sc: CanvasScene) {
  const { w, h, dark, layout } = sc;
  const { track, top, len: thumb } = thumbGeometry(layout, h, sc.scroll);
  ctx.fillStyle = dark ? 'rgba(255,255,255,.05)' : 'rgba(0,0,0,.07)';
  ctx.beginPath();
  ctx.roundRect(w - 16, 5, 14, track, 5);
  ctx.fill();
  ctx.fillStyle = sc.thumbDragged
    ? dark
      ? 'rgba(255,255,255,.4)'
      : 'rgba(0,0,0,.42)'
    : dark
      ? 'rgba(255,255,255,.22)'
      : 'rgba(0,0,0,.26)';
  ctx.beginPath();
  ctx.roundRect(w - 14, top, 10, thumb, 4);
  ctx.fill();
}
