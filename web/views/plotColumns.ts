// The plot's column arithmetic, free of store state: merging per-channel
// series onto one strictly increasing time axis, min/max thinning of series
// and of merged columns, and projection of merged times to the x source.

export interface PlotSeries {
  /** receive times in ms, arrival order */
  t: number[];
  v: number[];
}

export interface PlotColumns {
  x: readonly number[];
  cols: readonly (readonly (number | null)[])[];
}

/** Where a merge stands: the rows so far and, per channel, how far it got. */
export interface MergeState {
  x: number[];
  cols: (number | null)[][];
  /** per channel, the points of its series merged so far */
  next: number[];
  /** per channel, the value held at the last row */
  held: (number | null)[];
}

/** Ties of equal times are set this far apart (ms), in merge order. */
export const TIE_STEP_MS = 0.001;

/**
 * Continues a merge with each channel's points from state.next on: the
 * earliest next point wins (channel order on ties), and every row holds each
 * channel's latest value so far. Rows are appended to state.x / state.cols.
 */
export function mergeInto(series: readonly PlotSeries[], state: MergeState, onRow?: (row: number) => void): void {
  const c = series.length;
  const { x, cols, next, held } = state;
  let prev = x.length ? x[x.length - 1] : -Infinity;
  for (;;) {
    let best = -1;
    let bestT = Infinity;
    for (let i = 0; i < c; i++) {
      const s = series[i];
      const k = next[i];
      if (k < s.t.length && (best < 0 || s.t[k] < bestT)) {
        best = i;
        bestT = s.t[k];
      }
    }
    if (best < 0) return;
    const k = next[best]++;
    held[best] = series[best].v[k];
    const t = bestT > prev ? bestT : prev + TIE_STEP_MS;
    prev = t;
    x.push(t);
    for (let i = 0; i < c; i++) cols[i].push(held[i]);
    onRow?.(x.length - 1);
  }
}

/**
 * Cuts a series into buckets of `size` points and keeps each bucket's
 * minimum and maximum in time order (a single point twice).
 */
export function thinSeries(s: PlotSeries, size: number): PlotSeries {
  const n = s.t.length;
  const t: number[] = [];
  const v: number[] = [];
  for (let start = 0; start < n; start += size) {
    const end = Math.min(start + size, n);
    let lo = start;
    let hi = start;
    for (let i = start + 1; i < end; i++) {
      if (s.v[i] < s.v[lo]) lo = i;
      if (s.v[i] > s.v[hi]) hi = i;
    }
    const a = Math.min(lo, hi);
    const b = Math.max(lo, hi);
    t.push(s.t[a], s.t[b]);
    v.push(s.v[a], s.v[b]);
  }
  return { t, v };
}

/** The series as they enter a fresh merge: thinned when all points exceed 2 × budget. */
export function thinForBudget(series: readonly PlotSeries[], budget: number): PlotSeries[] {
  let total = 0;
  for (const s of series) total += s.t.length;
  if (!(budget > 0) || total <= 2 * budget) return [...series];
  return series.map((s) => {
    const n = s.t.length;
    if (n < 4) return s;
    const buckets = Math.max(1, Math.round((budget * n) / total));
    const size = Math.ceil(n / buckets);
    return size <= 2 ? s : thinSeries(s, size);
  });
}

/** A fresh merge of every channel's series (thinned to about 2 × budget). */
export function mergePlotSeries(series: readonly PlotSeries[], budget: number): MergeState {
  const state: MergeState = {
    x: [],
    cols: series.map(() => []),
    next: series.map(() => 0),
    held: series.map(() => null),
  };
  mergeInto(thinForBudget(series, budget), state);
  return state;
}

/** How merged times become x values: row numbers, seconds from an origin, or another channel's values. */
export type XProjection = { kind: 'index' } | { kind: 'time'; origin: number } | { kind: 'channel'; col: number };

/** Projects rows [from, x.length) onto proj (which already holds rows before `from`). */
export function projectRows(p: XProjection, x: readonly number[], cols: readonly (readonly (number | null)[])[], proj: number[], from: number): void {
  for (let r = from; r < x.length; r++) {
    if (p.kind === 'index') proj.push(r);
    else if (p.kind === 'time') proj.push((x[r] - p.origin) / 1000);
    else {
      const v = cols[p.col][r];
      proj.push(v !== null ? v : r > 0 ? proj[r - 1] : 0);
    }
  }
}

/** Index of the first element of a sorted array that is at least v. */
export function lowerBound(a: ArrayLike<number>, v: number, lo = 0, hi = a.length): number {
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (a[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Thins merged columns to at most `limit` rows: per bucket its first and last
 * row and, per column, the rows of its smallest and largest value.
 */
export function decimateMinMax(x: readonly number[], cols: readonly (readonly (number | null)[])[], limit: number): PlotColumns {
  const n = x.length;
  if (n === 0) return { x: [], cols: cols.map(() => []) };
  const c = cols.length;
  const buckets = Math.max(1, Math.floor(limit / (2 + 2 * c)));
  const size = Math.ceil(n / buckets);
  if (size <= 1) return { x, cols };
  const outX: number[] = [];
  const outCols: (number | null)[][] = cols.map(() => []);
  const keep: number[] = [];
  for (let start = 0; start < n; start += size) {
    const end = Math.min(start + size, n);
    keep.length = 0;
    keep.push(start, end - 1);
    for (let j = 0; j < c; j++) {
      const col = cols[j];
      let lo = -1;
      let hi = -1;
      for (let i = start; i < end; i++) {
        const v = col[i];
        if (v === null) continue;
        if (lo < 0 || v < (col[lo] as number)) lo = i;
        if (hi < 0 || v > (col[hi] as number)) hi = i;
      }
      keep.push(lo < 0 ? start : lo, hi < 0 ? start : hi);
    }
    keep.sort((a, b) => a - b);
    let last = -1;
    for (const r of keep) {
      if (r === last) continue;
      last = r;
      outX.push(x[r]);
      for (let j = 0; j < c; j++) outCols[j].push(cols[j][r]);
    }
  }
  return { x: outX, cols: outCols };
}
