// The 2D plot's view arithmetic, free of the chart and the DOM: y ranges,
// follow windows, wheel zoom, stacked bands, values between rows and the
// texts of ticks, values and the tip.
import type { PlotColumns } from './plotColumns';
import { lowerBound } from './plotColumns';

export const PLOT_DRAW_POINTS = 16_000;
export const PLOT_REFRESH_MS = 120;
export const PLOT_BUILD_SECONDS = 30;

export type Range = readonly [number, number];

/** Smallest follow width: 10 s on the time axis, 200 on index and channel axes. */
export function followSpan(width: number | null, timeAxis: boolean): number {
  return Math.max(width ?? 0, timeAxis ? 10 : 200);
}

/** The x range that keeps the newest sample at 95 % of the width. */
export function followWindow(newest: number, span: number): Range {
  return [newest - 0.95 * span, newest + 0.05 * span];
}

/** The wheel's zoom factor: turning towards the user (d > 0) widens the range. */
export function wheelFactor(deltaY: number, lineMode: boolean): number {
  return Math.exp(0.0012 * (lineMode ? deltaY * 33 : deltaY));
}

/** A range scaled by `factor` about the point at fraction f (clamped to 0..1) of its width. */
export function zoomAbout(range: Range, f: number, factor: number): Range {
  const [lo, hi] = range;
  const c = lo + Math.min(1, Math.max(0, f)) * (hi - lo);
  return [c - (c - lo) * factor, c + (hi - c) * factor];
}

function padded(lo: number, hi: number): Range {
  const d = hi - lo || Math.abs(hi) || 1;
  const pad = 0.1 * d;
  return [lo - pad, hi + pad];
}

/** The y range of the visible channels' values at rows within [x0, x1]; null without values. */
export function plotYRange(
  data: PlotColumns,
  visible: readonly boolean[],
  x0: number | null,
  x1: number | null,
  mode: 'auto' | 'zero' | 'fit',
): Range | null {
  const { x, cols } = data;
  const from = x0 === null ? 0 : lowerBound(x, x0);
  let lo = Infinity;
  let hi = -Infinity;
  for (let r = from; r < x.length; r++) {
    if (x1 !== null && x[r] > x1) break;
    for (let j = 0; j < cols.length; j++) {
      if (!visible[j]) continue;
      const v = cols[j][r];
      if (v === null || v === undefined || !Number.isFinite(v)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  if (lo === Infinity) return null;
  if (mode === 'zero') {
    const m = Math.max(Math.abs(lo), Math.abs(hi));
    return m > 0 ? [-1.15 * m, 1.15 * m] : null;
  }
  return padded(lo, hi);
}

export interface BandMap {
  a: number;
  b: number;
}

export interface PlotBand {
  ci: number;
  lo: number;
  hi: number;
}

/** Stacked mode: each visible channel scaled into the middle 76 % of its share of 0..1. */
export function stackBands(
  data: PlotColumns,
  visible: readonly boolean[],
): { data: PlotColumns; maps: (BandMap | null)[]; bands: PlotBand[] } {
  const shown = visible.map((v, i) => (v ? i : -1)).filter((i) => i >= 0);
  const n = shown.length;
  const maps: (BandMap | null)[] = data.cols.map(() => null);
  const bands: PlotBand[] = [];
  const cols = data.cols.slice();
  shown.forEach((ci, i) => {
    const col = data.cols[ci];
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of col) {
      if (!Number.isFinite(v)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (lo === Infinity) {
      lo = 0;
      hi = 1;
    }
    const [L, H] = padded(lo, hi);
    const a = 0.76 / (n * (H - L));
    const b = (i + 0.5) / n - 0.38 / n - a * L;
    maps[ci] = { a, b };
    bands.push({ ci, lo, hi });
    cols[ci] = col.map((v) => a * v + b);
  });
  return { data: { x: data.x, cols }, maps, bands };
}

/** The value at x on the straight line between the neighbouring rows; null for missing values (null, NaN). */
export function interpolateAt(xs: ArrayLike<number>, ys: ArrayLike<number | null | undefined>, x: number): number | null {
  const n = xs.length;
  if (!n) return null;
  const at = (i: number) => {
    const v = ys[i];
    return v == null || v !== v ? null : v;
  };
  if (x <= xs[0]) return at(0);
  if (x >= xs[n - 1]) return at(n - 1);
  const hiIdx = lowerBound(xs, x);
  if (xs[hiIdx] === x) return at(hiIdx);
  const loIdx = hiIdx - 1;
  const y0 = at(loIdx);
  const y1 = at(hiIdx);
  if (y0 === null || y1 === null) return null;
  const x0 = xs[loIdx];
  const x1 = xs[hiIdx];
  if (x1 === x0) return y0;
  return y0 + ((x - x0) / (x1 - x0)) * (y1 - y0);
}

export function formatPlotValue(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '—';
  return Number.isInteger(v) ? String(v) : v.toFixed(3);
}

/**
 * The texts of one axis's value ticks, all with one number of decimals: the fewest (up to
 * `maxDecimals`) at which every tick reads as its value, so "32.5 30.0 27.5" and never
 * "32.500 30 27.500". Steps the chart computes carry float noise (0.30000000000000004):
 * a tick reads as its value when the rounding moves it by less than a millionth of a step.
 */
export function formatValueTicks(ticks: readonly number[], maxDecimals: number): string[] {
  const finite = ticks.filter((t) => Number.isFinite(t));
  let step = Infinity;
  for (let i = 1; i < finite.length; i++) {
    const d = Math.abs(finite[i] - finite[i - 1]);
    if (d > 0) step = Math.min(step, d);
  }
  const slack = Number.isFinite(step) ? step * 1e-6 : Math.max(1e-12, ...finite.map((t) => Math.abs(t) * 1e-9));
  let decimals = 0;
  while (decimals < maxDecimals && !finite.every((t) => Math.abs(Number(t.toFixed(decimals)) - t) <= slack)) decimals++;
  return ticks.map((t) => {
    if (!Number.isFinite(t)) return '—';
    const text = t.toFixed(decimals);
    // a tick that rounds to zero reads without a sign
    return Number(text) === 0 ? (0).toFixed(decimals) : text;
  });
}

export function formatPlotX(v: number | null | undefined, timeAxis: boolean): string {
  if (timeAxis && v !== null && v !== undefined && Number.isFinite(v)) return `${v.toFixed(3)} s`;
  return formatPlotValue(v);
}

export function formatTimeTick(t: number): string {
  return timeTickAt(t, 0);
}

// the deepest level tried: seconds to the millisecond on every scale
const FINEST_TICK_LEVEL = 5;

/**
 * The time axis's tick texts, each saying its tick's time to the step between the ticks (the
 * chart's `step`, else the one between neighbours): `formatTimeTick` where that is exact for
 * every tick, else every tick written one unit finer (minutes with seconds, hours with minutes,
 * then seconds, then their decimals) until each is: "3m25s 3m30s" for ticks 5 s apart, never
 * "3m 4m". A lone tick of no known step keeps the plain text.
 */
export function formatTimeTicks(ticks: readonly number[], step?: number): string[] {
  const finite = ticks.filter(Number.isFinite);
  if (!(step !== undefined && Number.isFinite(step) && step > 0)) {
    step = Infinity;
    for (let i = 1; i < finite.length; i++) {
      const d = Math.abs(finite[i] - finite[i - 1]);
      if (d > 0) step = Math.min(step, d);
    }
  }
  let level = 0;
  if (Number.isFinite(step)) {
    // the chart's steps carry float noise
    const slack = step * 1e-6;
    const exact = (l: number) =>
      finite.every((t) => {
        const unit = timeTickUnit(t, l);
        return Math.abs(t - Math.round(t / unit) * unit) <= slack;
      });
    while (level < FINEST_TICK_LEVEL && !exact(level)) level++;
  }
  return ticks.map((t) => timeTickAt(t, level));
}

/** What one unit of a tick's text at `level` is worth, in seconds (see timeTickAt). */
function timeTickUnit(t: number, level: number): number {
  const a = Math.abs(t);
  if (a >= 7200) return level === 0 ? 360 : level === 1 ? 60 : 10 ** -(level - 2);
  if (a >= 150) return level === 0 ? 60 : 10 ** -(level - 1);
  return 10 ** -(level + 1);
}

// a number of seconds with `decimals` digits after the point, trailing zeros dropped
function seconds(units: number, decimals: number): string {
  const text = (units / 10 ** decimals).toFixed(decimals);
  return decimals ? text.replace(/\.?0+$/, '') : text;
}

// whole units of `per` (minutes or hours) and what is left, from |t| rounded to `decimals`
function split(a: number, decimals: number, per: number): [number, number] {
  const scale = 10 ** decimals;
  const units = Math.round(a * scale);
  const whole = Math.floor(units / (per * scale));
  return [whole, units - whole * per * scale];
}

/** A tick at a level of detail: 0 is the axis's plain text, each level one unit finer. */
function timeTickAt(t: number, level: number): string {
  const a = Math.abs(t);
  const sign = t < 0 ? '-' : '';
  if (a >= 7200) {
    if (level === 0) return `${(t / 3600).toFixed(1).replace(/\.0$/, '')}h`;
    if (level === 1) {
      const [h, m] = split(a / 60, 0, 60);
      return `${sign}${h}h${m ? `${m}m` : ''}`;
    }
    const decimals = level - 2;
    const [h, rest] = split(a, decimals, 3600);
    const [m, s] = split(rest / 10 ** decimals, decimals, 60);
    return `${sign}${h}h${m || s ? `${m}m` : ''}${s ? `${seconds(s, decimals)}s` : ''}`;
  }
  if (a >= 150) {
    if (level === 0) return `${Math.round(t / 60)}m`;
    const decimals = level - 1;
    const [m, s] = split(a, decimals, 60);
    return `${sign}${m}m${s ? `${seconds(s, decimals)}s` : ''}`;
  }
  if (level === 0) return `${(Math.round(t * 10) / 10).toFixed(1).replace(/\.0$/, '')}s`;
  return `${sign}${seconds(Math.round(a * 10 ** (level + 1)), level + 1)}s`;
}

export function hexToRgba(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) return hex;
  return `rgba(${parseInt(m[1], 16)},${parseInt(m[2], 16)},${parseInt(m[3], 16)},${alpha})`;
}

/** The field a legend drag carries, or null when the drop holds none or bad JSON. */
export function parseFieldDrop(text: string): { tplId: string; fieldId: string; name: string } | null {
  try {
    const o = JSON.parse(text) as Record<string, unknown>;
    if (typeof o.tplId !== 'string' || typeof o.fieldId !== 'string' || typeof o.type !== 'string') return null;
    return { tplId: o.tplId, fieldId: o.fieldId, name: typeof o.name === 'string' ? o.name : o.fieldId };
  } catch {
    return null;
  }
}
