// Placement of cards on a page's grid: fitting one card, packing a page, the
// first free cell, the ring search that moves a card to the nearest free spot,
// and the name of a pasted copy.
import type { Card } from './cardModel';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h?: number;
}

/** Rectangles overlap unless one lies wholly beside, above or below the other (a missing size counts as 1). */
export function rectsOverlap(a: Rect, b: Rect): boolean {
  const ah = a.h ?? 1;
  const bh = b.h ?? 1;
  const aw = a.w ?? 1;
  const bw = b.w ?? 1;
  return !(a.x + aw <= b.x || b.x + bw <= a.x || a.y + ah <= b.y || b.y + bh <= a.y);
}

const overlapsAny = (r: Rect, others: readonly Rect[]) => others.some((o) => rectsOverlap(r, o));

/** A size in cells: rounded, at least 1 (not a number gives 1). */
function side(v: unknown): number {
  const n = Math.round(Number(v));
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

function place(v: unknown, max: number): number {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(Math.max(0, max), Math.max(0, n)) : 0;
}

const isSquare = (c: Card) => c.type === 'keypad' || c.type === 'joystick';

/** A copy of the card sized and placed inside a cols × rows grid. */
export function fitCardToGrid(card: Card, cols: number, rows: number): Card {
  let w = side(card.w);
  let h = side(card.h);
  if (isSquare(card)) w = h = Math.max(w, h);
  const gc = side(cols);
  const gr = side(rows);
  if (w > gc || h > gr) {
    if (isSquare(card)) w = h = Math.min(w, h, gc, gr);
    else {
      w = Math.min(w, gc);
      h = Math.min(h, gr);
    }
  }
  return { ...card, w, h, x: place(card.x, gc - w), y: place(card.y, gr - h) };
}

/** Cards fitted and moved down their column band (then to the next band) until they no longer collide. */
export function packCards(cards: readonly Card[], cols: number, rows: number): Card[] {
  const sorted = cards.map((c, i) => ({ c, i })).sort((a, b) => a.c.y - b.c.y || a.c.x - b.c.x || a.i - b.i);
  const placed: Card[] = [];
  for (const { c } of sorted) {
    const fit = fitCardToGrid(c, cols, rows);
    let { x, y } = fit;
    for (let probes = 0; overlapsAny({ x, y, w: fit.w, h: fit.h }, placed) && probes < 2 * rows; probes++) {
      y += 1;
      if (y > rows - fit.h) {
        y = 0;
        x = x + fit.w > cols - fit.w ? 0 : x + fit.w;
      }
    }
    placed.push({ ...fit, x, y });
  }
  return placed;
}

export interface GridPage {
  cols: number;
  rows?: number;
  cards: readonly Card[];
}

/** The first cell, row by row, where a w × h card overlaps nothing; below the grid when none is free. */
export function findFreeCell(page: GridPage, w: number, h: number): { x: number; y: number } {
  const rows = page.rows ?? 48;
  for (let y = 0; y <= rows - h; y++) {
    for (let x = 0; x <= page.cols - w; x++) {
      if (!overlapsAny({ x, y, w, h }, page.cards)) return { x, y };
    }
  }
  return { x: 0, y: rows };
}

/**
 * The nearest spot around (x, y) inside the grid where the card overlaps none of
 * `others`: ring by ring, then leftmost, then topmost; null when there is none.
 */
export function ringSearch(
  card: Rect & { h: number },
  others: readonly Rect[],
  cols: number,
  rows: number,
): { x: number; y: number } | null {
  const reach = Math.max(cols, rows);
  for (let r = 0; r <= reach; r++) {
    for (let dx = -r; dx <= r; dx++) {
      for (let dy = -r; dy <= r; dy++) {
        if (Math.max(Math.abs(dx), Math.abs(dy)) !== r) continue;
        const x = card.x + dx;
        const y = card.y + dy;
        if (x < 0 || y < 0 || x + card.w > cols || y + card.h > rows) continue;
        if (!overlapsAny({ x, y, w: card.w, h: card.h }, others)) return { x, y };
      }
    }
  }
  return null;
}

/** Earlier cards keep their places; a later card that collides moves to the nearest free spot. */
export function settleCards(cards: readonly Card[], cols: number, rows: number): { cards: Card[]; moved: boolean } {
  const settled: Card[] = [];
  let moved = false;
  for (const c of cards) {
    let next = { ...c };
    if (overlapsAny(next, settled)) {
      const spot = ringSearch({ x: c.x, y: c.y, w: c.w ?? 1, h: c.h ?? 1 }, settled, cols, rows);
      if (spot && (spot.x !== c.x || spot.y !== c.y)) {
        next = { ...next, ...spot };
        moved = true;
      }
    }
    settled.push(next);
  }
  return { cards: settled, moved };
}

/** "<base>_<n>" with the smallest free n, base = the name less a trailing "_<digits>". */
export function pastedName(name: string, taken: readonly string[]): string {
  const base = name.replace(/_\d+$/, '') || name;
  const names = new Set(taken);
  let n = 1;
  while (names.has(`${base}_${n}`)) n++;
  return `${base}_${n}`;
}
