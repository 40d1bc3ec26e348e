// The plot's measurement cursors without the chart: time lines (x) and
// amplitude lines (y) A and B, placing, grabbing, removing and following
// them, their readouts (stacked values turned back into channel values) and
// the stored places of the readout boxes.
import { isPlainObject, readJson, writeJson } from '../../shell/storage';
import type { PlotColumns } from './plotColumns';
import { interpolateAt, type BandMap, type PlotBand, type Range } from './plotMath';

export const CURSOR_A_COLOR = '#18b893';
export const CURSOR_B_COLOR = '#e8a13c';
export const GRAB_PX = 9;
export const REMOVE_PX = 12;
export const MEASURE_POS_KEY = 'vs.plotPanelPos';
export const BOX_MIN_W = 150;
export const BOX_MIN_H = 60;

export type CursorKind = 'x' | 'y';
export type CursorLine = 'a' | 'b';

export interface MeasureCursor {
  a: number | null;
  b: number | null;
}

export const NO_CURSOR: MeasureCursor = Object.freeze({ a: null, b: null });

/** The first unplaced line takes the value; with both placed nothing changes. */
export function placeCursor(c: MeasureCursor, v: number): MeasureCursor {
  if (c.a === null) return { ...c, a: v };
  if (c.b === null) return { ...c, b: v };
  return c;
}

/** A placed line and its distance in screen pixels from the pointer. */
export interface LineDistance {
  kind: CursorKind;
  line: CursorLine;
  dist: number;
}

/** The line to grab: the nearest within 9 px; ties go to the earlier of time A, time B, amplitude A, amplitude B. */
export function grabbedLine(lines: readonly LineDistance[]): LineDistance | null {
  let best: LineDistance | null = null;
  for (const l of lines) if (l.dist <= GRAB_PX && (!best || l.dist < best.dist)) best = l;
  return best;
}

const REMOVE_ORDER: readonly [CursorKind, CursorLine][] = [
  ['y', 'b'],
  ['y', 'a'],
  ['x', 'b'],
  ['x', 'a'],
];

/** The line a double-click removes: the first within 12 px of amplitude B, amplitude A, time B, time A. */
export function removedLine(lines: readonly LineDistance[]): LineDistance | null {
  for (const [kind, line] of REMOVE_ORDER) {
    const l = lines.find((d) => d.kind === kind && d.line === line);
    if (l && l.dist <= REMOVE_PX) return l;
  }
  return null;
}

/** A time line kept at its place on screen while the x range moves from `from` to `to`. */
export function followLine(v: number | null, from: Range | null, to: Range): number | null {
  if (v === null || !from || !(from[1] > from[0])) return v;
  const f = (v - from[0]) / (from[1] - from[0]);
  return to[0] + f * (to[1] - to[0]);
}

export interface MeasureRow {
  name: string;
  color: string;
  v1: number | null;
  v2: number | null;
  dv: number | null;
}

export interface MeasureReadout {
  mode: CursorKind;
  a: number;
  b: number | null;
  d: number | null;
  rows: MeasureRow[];
  focus: { name: string; color: string } | null;
}

interface ChannelLike {
  name: string;
  color: string;
  visible: boolean;
}

/** Time cursors: both places, their distance and every channel's values at A and B. */
export function timeReadout(c: MeasureCursor, channels: readonly ChannelLike[], data: PlotColumns): MeasureReadout | null {
  if (c.a === null) return null;
  const { a, b } = c;
  const rows = channels.map((ch, i) => {
    const col = data.cols[i] ?? [];
    const v1 = data.x.length ? interpolateAt(data.x, col, a) : null;
    const v2 = b !== null && data.x.length ? interpolateAt(data.x, col, b) : null;
    return { name: ch.name, color: ch.color, v1, v2, dv: v1 !== null && v2 !== null ? v2 - v1 : null };
  });
  return { mode: 'x', a, b, d: b === null ? null : b - a, rows, focus: null };
}

export interface StackInfo {
  maps: readonly (BandMap | null)[];
  bands: readonly PlotBand[];
}

/**
 * Amplitude cursors. Outside stacked mode the values as they are, the focus
 * being the one visible channel; in stacked mode each value is taken back to
 * the own value of the channel whose band holds it, the focus being A's.
 */
export function amplitudeReadout(c: MeasureCursor, channels: readonly ChannelLike[], stack: StackInfo | null): MeasureReadout | null {
  if (c.a === null) return null;
  const focusOf = (ci: number) => (channels[ci] ? { name: channels[ci].name, color: channels[ci].color } : null);
  if (!stack) {
    const shown = channels.flatMap((ch, i) => (ch.visible ? [i] : []));
    const { a, b } = c;
    return { mode: 'y', a, b, d: b === null ? null : b - a, rows: [], focus: shown.length === 1 ? focusOf(shown[0]) : null };
  }
  if (!stack.bands.length) return { mode: 'y', a: c.a, b: c.b, d: c.b === null ? null : c.b - c.a, rows: [], focus: null };
  const n = Math.max(1, stack.bands.length);
  const own = (v: number) => {
    const band = stack.bands[Math.min(n - 1, Math.max(0, Math.floor(v * n)))];
    const m = stack.maps[band.ci];
    return { v: m ? (v - m.b) / m.a : v, ci: band.ci };
  };
  const a = own(c.a);
  const b = c.b === null ? null : own(c.b).v;
  return { mode: 'y', a: a.v, b, d: b === null ? null : b - a.v, rows: [], focus: focusOf(a.ci) };
}

/** What a shown readout depends on: the kinds on, the four values to 4 decimals, the row count. */
export function readoutKey(on: { x: boolean; y: boolean }, x: MeasureCursor, y: MeasureCursor, rowCount: number): string {
  const f = (v: number | null) => (v === null ? '-' : v.toFixed(4));
  return `${on.x ? 1 : 0}${on.y ? 1 : 0}|${f(x.a)}|${f(x.b)}|${f(y.a)}|${f(y.b)}|${rowCount}`;
}

export interface BoxPos {
  l: number;
  b: number;
}

/** A readout box's stored place, or null for the default place. */
export function loadMeasureBoxPos(kind: CursorKind): BoxPos | null {
  const all = readJson<unknown>(MEASURE_POS_KEY);
  if (!isPlainObject(all)) return null;
  const p = all[kind];
  if (!isPlainObject(p) || typeof p.l !== 'number' || typeof p.b !== 'number' || !Number.isFinite(p.l) || !Number.isFinite(p.b))
    return null;
  return { l: Math.max(0, p.l), b: Math.max(0, p.b) };
}

export function saveMeasureBoxPos(kind: CursorKind, pos: BoxPos): void {
  const all = readJson<unknown>(MEASURE_POS_KEY);
  const next: Record<string, unknown> = isPlainObject(all) ? { ...all } : {};
  next[kind] = { l: pos.l, b: pos.b };
  writeJson(MEASURE_POS_KEY, next);
}

/** A box moved by (dx, dy) page pixels from `start`, kept inside an area of w × h (400 × 300 when unknown). */
export function movedBoxPos(start: BoxPos, dx: number, dy: number, area: { w: number; h: number } | null): BoxPos {
  const w = area?.w || 400;
  const h = area?.h || 300;
  return {
    l: Math.min(Math.max(start.l + dx, 0), Math.max(0, w - BOX_MIN_W)),
    b: Math.min(Math.max(start.b - dy, 0), Math.max(0, h - BOX_MIN_H)),
  };
}

export interface BoxRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/**
 * How far to move the second readout box vertically so that it leaves the first one
 * uncovered: 0 when they are apart; otherwise just above the first (gap between) when
 * that stays within the top and bottom of `room`, else just below it when that does, else
 * the side with more room left.
 */
export function readoutLift(first: BoxRect, second: BoxRect, room: { top: number; bottom: number }, gap: number): number {
  const apart = first.right <= second.left || second.right <= first.left || first.bottom <= second.top || second.bottom <= first.top;
  if (apart) return 0;
  const up = first.top - gap - second.bottom;
  const down = first.bottom + gap - second.top;
  if (second.top + up >= room.top) return up;
  if (second.bottom + down <= room.bottom) return down;
  return first.top - room.top >= room.bottom - first.bottom ? up : down;
}
