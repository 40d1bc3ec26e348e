// Pure geometry of the control canvas: the grid pitch at a zoom, where a card is
// drawn, the drawn grid's size, the cell a dragged card aims at with the settle
// search around it, and the size a resized card keeps on release.
import { rectsOverlap, type Rect } from './cardLayout';
import type { Card } from './cardModel';

export const CELL_SIZES = [48, 60, 72, 90, 110] as const;
export const DRAG_THRESHOLD_PX = 3;

export interface GridMetrics {
  pitch: number;
  gap: number;
  margin: number;
}

/** Pitch, gap and margin, each snapped to whole device pixels at the zoom (percent). */
export function gridMetrics(cellSize: unknown, zoom: unknown): GridMetrics {
  const c = (CELL_SIZES as readonly unknown[]).includes(cellSize) ? Number(cellSize) : 60;
  const z = Number(zoom) > 0 ? Number(zoom) / 100 : 1;
  const snap = (v: number) => (z === 1 ? v : Math.round(v * z) / z);
  return { pitch: snap(c + 8), gap: snap(8), margin: snap(4) };
}

const whole = (v: unknown, fallback: number) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.round(n) : fallback;
};

export interface DrawnRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function cardRect(card: Partial<Rect> & { h?: number }, m: GridMetrics): DrawnRect {
  const x = whole(card.x, 0);
  const y = whole(card.y, 0);
  const w = whole(card.w, 1);
  const h = whole(card.h, 1);
  return {
    left: x * m.pitch + m.margin,
    top: y * m.pitch + m.margin,
    width: w * m.pitch - m.gap,
    height: h * m.pitch - m.gap,
  };
}

/** Rows drawn: the page's rows (8 when unset) or the lowest card bottom when that is lower. */
export function drawnRows(rows: number | undefined, cards: readonly Card[]): number {
  let r = rows ?? 8;
  for (const c of cards) r = Math.max(r, whole(c.y, 0) + Math.max(1, whole(c.h, 1)));
  return r;
}

export function gridSize(cols: number, rows: number, m: GridMetrics): { width: number; height: number } {
  return { width: cols * m.pitch + 2 * m.margin, height: rows * m.pitch + 2 * m.margin };
}

/** The cell a card dragged to (left, top) in grid pixels aims at. */
export function targetCell(
  left: number,
  top: number,
  card: { w: number; h?: number },
  cols: number,
  rows: number | undefined,
  m: GridMetrics,
): { x: number; y: number } {
  const r = rows ?? 48;
  const clamp = (v: number, hi: number) => Math.min(Math.max(0, hi), Math.max(0, v));
  return {
    x: clamp(Math.round((left - m.margin) / m.pitch), cols - card.w),
    y: clamp(Math.round((top - m.margin) / m.pitch), r - (card.h ?? 1)),
  };
}

/** The target cell when free, else the first free place in rings 1 and 2; null when none. */
export function settleCell(
  at: { x: number; y: number },
  size: { w: number; h: number },
  others: readonly Rect[],
  cols: number,
  rows: number,
): { x: number; y: number } | null {
  const free = (x: number, y: number) => !others.some((o) => rectsOverlap({ x, y, w: size.w, h: size.h }, o));
  if (free(at.x, at.y)) return { ...at };
  for (let k = 1; k <= 2; k++) {
    for (let dx = -k; dx <= k; dx++) {
      for (let dy = -k; dy <= k; dy++) {
        if (Math.max(Math.abs(dx), Math.abs(dy)) !== k) continue;
        const x = at.x + dx;
        const y = at.y + dy;
        if (x < 0 || y < 0 || x + size.w > cols || y + size.h > rows) continue;
        if (free(x, y)) return { x, y };
      }
    }
  }
  return null;
}

const isSquare = (type: string) => type === 'joystick' || type === 'keypad';

/** Size while resizing: the old size plus the pointer's movement in cells, within the grid. */
export function resizeDuring(
  card: { type: string; x: number; y: number; w: number; h: number },
  dxCells: number,
  dyCells: number,
  cols: number,
  rows: number | undefined,
): { w: number; h: number } {
  const maxW = Math.max(1, cols - card.x);
  const maxH = Math.max(1, (rows ?? 48) - card.y);
  let w = Math.min(maxW, Math.max(1, card.w + Math.round(dxCells)));
  let h = Math.min(maxH, Math.max(1, card.h + Math.round(dyCells)));
  if (isSquare(card.type)) w = h = Math.min(w, h);
  return { w, h };
}

/** Size kept on release: a grown card shrinks back (height first) until it overlaps nothing. */
export function resizeRelease(
  card: { type: string; x: number; y: number; w: number; h: number },
  want: { w: number; h: number },
  others: readonly Rect[],
): { w: number; h: number } {
  const hits = (w: number, h: number) => others.some((o) => rectsOverlap({ x: card.x, y: card.y, w, h }, o));
  if (isSquare(card.type)) {
    let n = Math.min(want.w, want.h);
    while (n > 1 && hits(n, n)) n--;
    return { w: n, h: n };
  }
  let { w, h } = want;
  while (h > card.h && hits(w, h)) h--;
  while (w > card.w && hits(w, h)) w--;
  return { w, h };
}

/**
 * A measured menu opened at the pointer (window px): kept 8 px inside the
 * window sideways, moved up when it would pass the bottom; in zoomed page px.
 */
export function placeMeasuredMenu(
  x: number,
  y: number,
  size: { width: number; height: number },
  win: { width: number; height: number },
  zoom = 1,
): { left: number; top: number } {
  const z = zoom > 0 ? zoom : 1;
  const W = win.width / z;
  const H = win.height / z;
  const left = Math.max(8, Math.min(x / z, W - size.width - 8));
  let top = y / z;
  if (top + size.height > H - 8) top = Math.max(8, H - size.height - 8);
  return { left, top };
}
