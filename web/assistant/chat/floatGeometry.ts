// Where the floating assistant window stands: its stored geometry, the
// defaults, the clamp that keeps it reachable, and moves and resizes of a drag.
// Lengths are CSS pixels at the interface zoom; the window is anchored at the
// viewport's bottom-right corner.
import { getZoomFactor } from '../../shell/common/theme';

export const FLOAT_KEY = 'vs.aiFloat.v2';
export const FLOAT_MIN_W = 320;
export const FLOAT_MIN_H = 280;
/** Pixels of the window that stay on screen beside a side edge. */
const KEEP_X = 80;
/** Pixels of the window that stay on screen above the bottom edge. */
const KEEP_TOP = 48;

export interface FloatGeometry {
  right: number;
  bottom: number;
  w: number;
  h: number;
  min: boolean;
}

export interface Viewport {
  w: number;
  h: number;
}

/** The page's inner size divided by the interface zoom. */
export function currentViewport(): Viewport {
  const z = getZoomFactor();
  return { w: window.innerWidth / z, h: window.innerHeight / z };
}

export function defaultFloatGeometry(vp: Viewport): FloatGeometry {
  return { right: 24, bottom: 24, w: 400, h: Math.min(560, vp.h - 120), min: false };
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The stored text read into a geometry; anything unreadable gives the defaults. */
export function parseFloatGeometry(text: string | null, vp: Viewport): FloatGeometry {
  const d = defaultFloatGeometry(vp);
  if (text === null) return d;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return d;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return d;
  const o = v as Record<string, unknown>;
  return {
    right: isNum(o.right) ? o.right : d.right,
    bottom: isNum(o.bottom) ? o.bottom : d.bottom,
    w: isNum(o.w) ? Math.max(FLOAT_MIN_W, o.w) : d.w,
    h: isNum(o.h) ? Math.max(FLOAT_MIN_H, o.h) : d.h,
    min: !!o.min,
  };
}

const within = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** Size and place held inside the viewport: at least 80 px across and the top 48 px stay visible. */
export function clampFloatGeometry(g: FloatGeometry, vp: Viewport): FloatGeometry {
  const w = within(g.w, FLOAT_MIN_W, Math.max(FLOAT_MIN_W, vp.w - 40));
  const h = within(g.h, FLOAT_MIN_H, Math.max(FLOAT_MIN_H, vp.h - 80));
  const left = within(vp.w - g.right - w, KEEP_X - w, vp.w - KEEP_X);
  const top = within(vp.h - g.bottom - h, 0, vp.h - KEEP_TOP);
  return { min: g.min, w, h, right: vp.w - left - w, bottom: vp.h - top - h };
}

export function floatLeftTop(g: FloatGeometry, vp: Viewport): { left: number; top: number } {
  return { left: vp.w - g.right - g.w, top: vp.h - g.bottom - g.h };
}

export type DragKind = 'move' | 'resize';

/**
 * The geometry after a drag by (dx, dy) page pixels from `start`, the offsets
 * divided by the zoom. A resize keeps the right and bottom edges in place.
 */
export function dragFloatGeometry(kind: DragKind, start: FloatGeometry, dx: number, dy: number, zoom: number, vp: Viewport): FloatGeometry {
  const x = dx / zoom;
  const y = dy / zoom;
  const next =
    kind === 'move' ? { ...start, right: start.right - x, bottom: start.bottom - y } : { ...start, w: start.w + x, h: start.h + y };
  return clampFloatGeometry(next, vp);
}

export function loadFloatGeometry(vp: Viewport): FloatGeometry {
  let text: string | null = null;
  try {
    text = localStorage.getItem(FLOAT_KEY);
  } catch {
    text = null;
  }
  return clampFloatGeometry(parseFloatGeometry(text, vp), vp);
}

/** A failed write is ignored: the window goes on with the geometry in memory. */
export function saveFloatGeometry(g: FloatGeometry): void {
  try {
    localStorage.setItem(FLOAT_KEY, JSON.stringify(g));
  } catch {
    /* storage full or refused */
  }
}
