// The plot's column arithmetic, free of store state: merging per-channel
// series onto one strictly increasing time axis, min/max thinning of series
// and of merged columns, and projection of merged times to the x source.

export interface PlotSeries {
  /** receive times in ms, arrival order */
  t: number[];
  v: number[];
}

/** A series as a merge reads it (a stored series or a thinned copy). */
export interface SeriesLike {
  t: ArrayLike<number>;
  v: ArrayLike<number>;
}

/** One column of rows: plain doubles, NaN rather than null for a missing value. */
export type PlotColumn = readonly number[] | Float64Array;

/** Rows on one x axis; a column holds NaN where its channel has no value (before its first sample). */
export interface PlotColumns {
  x: PlotColumn;
  cols: readonly PlotColumn[];
}

type Columns = readonly PlotColumn[];

/**
 * Where a merge stands: rows [0, length) of x and cols in use (the typed
 * arrays keep room beyond, so rows are appended without new arrays) and, per
 * channel, how far it got.
 */
export interface MergeState {
  length: number;
  x: Float64Array;
  cols: Float64Array[];
  /** per channel, the points of its series merged so far */
  next: number[];
  /** per channel, the value held at the last row (NaN before its first) */
  held: number[];
}

/** Ties of equal times are set this far apart (ms), in merge order. */
export const TIE_STEP_MS = 0.001;

/** An empty merge of `channels` channels; `reuse` lends its arrays (its rows are then overwritten). */
export function emptyMerge(channels: number, reuse?: MergeState | null): MergeState {
  const lent = reuse?.cols.length === channels ? reuse : null;
  return {
    length: 0,
    x: lent?.x ?? new Float64Array(0),
    cols: lent ? lent.cols.slice() : Array.from({ length: channels }, () => new Float64Array(0)),
    next: new Array<number>(channels).fill(0),
    held: new Array<number>(channels).fill(NaN),
  };
}

/** `a` when it holds `rows`, else a larger copy of its first `keep` values (half as much room again). */
export function withRoom(a: Float64Array, rows: number, keep: number): Float64Array {
  if (a.length >= rows) return a;
  const b = new Float64Array(Math.max(rows, Math.ceil(a.length * 1.5), 1024));
  b.set(a.subarray(0, keep));
  return b;
}

/** Makes room for `rows` rows in the merge's arrays, so that appending up to there copies nothing. */
export function reserveRows(state: MergeState, rows: number): void {
  state.x = withRoom(state.x, rows, state.length);
  for (let j = 0; j < state.cols.length; j++) state.cols[j] = withRoom(state.cols[j], rows, state.length);
}

/**
 * The arrays of a later fresh merge that has nothing to lend: x, the columns
 * and the projected x, written ahead a slice at a time. The first writes to
 * freshly allocated memory cost about as much as the merge's own, so they are
 * spread over the refreshes before it. Lent to the merge like a retired one.
 */
export interface MergeRoom extends MergeState {
  proj: Float64Array;
  /** rows [0, written) of every array have been written */
  written: number;
}

/** Room for a merge of `channels` channels and `rows` rows, nothing written yet. */
export function mergeRoom(channels: number, rows: number): MergeRoom {
  const state = emptyMerge(channels);
  reserveRows(state, rows);
  return { ...state, proj: new Float64Array(state.x.length), written: 0 };
}

/** Writes the room's next `rows` rows (their values are overwritten by the merge); true once every row is written. */
export function writeAhead(room: MergeRoom, rows: number): boolean {
  const from = room.written;
  const to = Math.min(room.x.length, from + rows);
  room.x.fill(0, from, to);
  room.proj.fill(0, from, to);
  for (const col of room.cols) col.fill(0, from, to);
  room.written = to;
  return to === room.x.length;
}

// which channel each new row comes from (scratch of mergeInto)
let rowSource = new Uint16Array(0);

/**
 * The merge order: repeatedly the channel whose next point has the smallest
 * time (the earliest channel on ties). Writes each row's channel to `src` and
 * its x from index `at` on (a time not above the previous x becomes the
 * previous x + 0.001 ms). Returns the rows written.
 */
function mergeOrder(
  series: readonly SeriesLike[],
  next: number[],
  prev: number,
  rows: number,
  src: Uint16Array,
  x: Float64Array,
  at: number,
): number {
  const c = series.length;
  const nt = new Float64Array(c);
  for (let i = 0; i < c; i++) nt[i] = next[i] < series[i].t.length ? series[i].t[next[i]] : Infinity;
  for (let r = 0; r < rows; r++) {
    let best = -1;
    let bestT = Infinity;
    for (let i = 0; i < c; i++) {
      if (nt[i] < bestT) {
        best = i;
        bestT = nt[i];
      }
    }
    if (best < 0) return r;
    const t = series[best].t;
    const k = ++next[best];
    nt[best] = k < t.length ? t[k] : Infinity;
    prev = bestT > prev ? bestT : prev + TIE_STEP_MS;
    x[at + r] = prev;
    src[r] = best;
  }
  return rows;
}

/**
 * Continues a merge with each channel's points from state.next on; every row
 * holds each channel's latest value so far. Rows are appended to state.x / state.cols.
 */
export function mergeInto(series: readonly SeriesLike[], state: MergeState): void {
  const c = series.length;
  const { next, held } = state;
  let rows = 0;
  for (let i = 0; i < c; i++) rows += series[i].t.length - next[i];
  if (rows <= 0) return;
  const from = state.length;
  const start = next.slice();
  if (rowSource.length < rows) rowSource = new Uint16Array(Math.max(rows, 2 * rowSource.length));
  const src = rowSource;
  state.x = withRoom(state.x, from + rows, from);
  const added = mergeOrder(series, next, from ? state.x[from - 1] : -Infinity, rows, src, state.x, from);
  // column by column: each holds its value until its channel's next row
  for (let j = 0; j < c; j++) {
    const v = series[j].v;
    const col = (state.cols[j] = withRoom(state.cols[j], from + added, from));
    let h = held[j];
    let k = start[j];
    for (let r = 0; r < added; r++) {
      if (src[r] === j) h = v[k++];
      col[from + r] = h;
    }
    held[j] = h;
  }
  state.length = from + added;
}

// per channel, the room of thinned copies (scratch of thinForBudget, reused by every fresh merge)
const thinRoom: { t: Float64Array; v: Float64Array }[] = [];

/**
 * What `scanBucket` found in rows [start, end) of a column: the rows of the smallest and
 * largest value (first occurrence; -1 without values), of the first NaN and of the first NaN
 * after a value (-1 for none). One object, overwritten by each scan, so the thinning loops
 * allocate nothing.
 */
const bucket = { lo: -1, hi: -1, firstNaN: -1, nanAfterValue: -1 };

function scanBucket(col: ArrayLike<number>, start: number, end: number): void {
  let lo = -1;
  let hi = -1;
  let loV = 0;
  let hiV = 0;
  let firstNaN = -1;
  let nanAfterValue = -1;
  for (let i = start; i < end; i++) {
    const v = col[i];
    if (v !== v) {
      if (firstNaN < 0) firstNaN = i;
      if (nanAfterValue < 0 && lo >= 0) nanAfterValue = i;
      continue;
    }
    if (lo < 0 || v < loV) {
      lo = i;
      loV = v;
    }
    if (hi < 0 || v > hiV) {
      hi = i;
      hiV = v;
    }
  }
  bucket.lo = lo;
  bucket.hi = hi;
  bucket.firstNaN = firstNaN;
  bucket.nanAfterValue = nanAfterValue;
}

/**
 * Cuts a series into buckets of `size` points and keeps each bucket's
 * minimum and maximum in time order (a single point twice), and its first NaN
 * (a break in the curve) in its place. Written into `room` when it is given
 * and large enough (the result then views it).
 */
export function thinSeries(s: SeriesLike, size: number, room?: { t: Float64Array; v: Float64Array }): SeriesLike {
  const n = s.t.length;
  const rows = 3 * Math.ceil(n / size);
  const t = room && room.t.length >= rows ? room.t : new Float64Array(rows);
  const v = room && room.v.length >= rows ? room.v : new Float64Array(rows);
  const sv = s.v;
  let k = 0;
  const put = (i: number) => {
    t[k] = s.t[i];
    v[k++] = sv[i];
  };
  for (let start = 0; start < n; start += size) {
    const end = Math.min(start + size, n);
    scanBucket(sv, start, end);
    const { lo, hi, firstNaN: gap } = bucket;
    if (lo < 0) {
      put(gap);
      continue;
    }
    const a = lo < hi ? lo : hi;
    const b = lo < hi ? hi : lo;
    if (gap >= 0 && gap < a) put(gap);
    put(a);
    if (gap > a && gap < b) put(gap);
    put(b);
    if (gap > b) put(gap);
  }
  return { t: t.subarray(0, k), v: v.subarray(0, k) };
}

/**
 * The series as they enter a fresh merge: thinned when all points exceed
 * 2 × budget. Thinned copies live in scratch room that the next call reuses.
 */
export function thinForBudget(series: readonly SeriesLike[], budget: number): SeriesLike[] {
  let total = 0;
  for (const s of series) total += s.t.length;
  if (!(budget > 0) || total <= 2 * budget) return [...series];
  return series.map((s, i) => {
    const n = s.t.length;
    if (n < 4) return s;
    const buckets = Math.max(1, Math.round((budget * n) / total));
    const size = Math.ceil(n / buckets);
    if (size <= 2) return s;
    const rows = 3 * buckets + 3;
    if (!thinRoom[i] || thinRoom[i].t.length < rows) thinRoom[i] = { t: new Float64Array(rows), v: new Float64Array(rows) };
    return thinSeries(s, size, thinRoom[i]);
  });
}

/**
 * A fresh merge of every channel's series (thinned to about 2 × budget);
 * `reuse` lends its arrays. `room` gives, for the rows the merge will hold,
 * the rows to make room for first, so that the merge and the rows appended
 * later up to there are written in place.
 */
export function mergePlotSeries(
  series: readonly SeriesLike[],
  budget: number,
  reuse?: MergeState | null,
  room?: (rows: number) => number,
): MergeState {
  const state = emptyMerge(series.length, reuse);
  const thinned = thinForBudget(series, budget);
  if (room) {
    let rows = 0;
    for (const s of thinned) rows += s.t.length;
    reserveRows(state, Math.max(rows, room(rows)));
  }
  mergeInto(thinned, state);
  return state;
}

/** Rows [0, length) of a merge as columns (views of its arrays, no copy). */
export function mergedRows(state: MergeState): { x: Float64Array; cols: Float64Array[] } {
  const n = state.length;
  return { x: state.x.subarray(0, n), cols: state.cols.map((c) => c.subarray(0, n)) };
}

/** How merged times become x values: row numbers, seconds from an origin, or another channel's values. */
export type XProjection = { kind: 'index' } | { kind: 'time'; origin: number } | { kind: 'channel'; col: number };

/** Projects rows [from, to) onto proj (which already holds rows before `from` and has room up to `to`). */
export function projectRows(
  p: XProjection,
  x: ArrayLike<number>,
  cols: readonly ArrayLike<number>[],
  proj: Float64Array,
  from: number,
  to: number,
): void {
  if (p.kind === 'index') {
    for (let r = from; r < to; r++) proj[r] = r;
  } else if (p.kind === 'time') {
    const o = p.origin;
    for (let r = from; r < to; r++) proj[r] = (x[r] - o) / 1000;
  } else {
    const col = cols[p.col];
    let last = from > 0 ? proj[from - 1] : 0;
    for (let r = from; r < to; r++) {
      const v = col[r];
      if (v === v) last = v;
      proj[r] = last;
    }
  }
}

/**
 * Where a curve breaks, as the chart clips it (canvas pixels, `toPx` maps x): from the row
 * before to the row after each run of NaN that follows a value, where frames were not shown.
 * A missing value (null, undefined: not sampled at that x) is joined over, and so is NaN
 * before a channel's first value (there is nothing to join).
 */
export function curveBreaks(
  xs: ArrayLike<number>,
  ys: ArrayLike<number | null | undefined>,
  i0: number,
  i1: number,
  toPx: (x: number) => number,
): [number, number][] {
  const out: [number, number][] = [];
  let last = -1;
  let broken = false;
  for (let i = i0; i <= i1; i++) {
    const v = ys[i];
    if (v == null) continue;
    if (v !== v) {
      broken = last >= 0;
      continue;
    }
    if (broken) out.push([toPx(xs[last]), toPx(xs[i])]);
    broken = false;
    last = i;
  }
  return out;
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

/** Rows a bucket keeps at most: its first and last, and per column its least, its greatest and its first break. */
const keptRows = (columns: number) => 2 + 3 * columns;

/**
 * The rows kept of the bucket [start, end): its first and last row and, per
 * column, the rows of its smallest and largest value (first occurrence; the
 * first row for a column without values) and the first NaN after a value (a
 * break in the curve, which must not be thinned away), ascending and each
 * once. Written to `keep` (room for keptRows(columns)); returns how many.
 */
function bucketRows(cols: Columns, start: number, end: number, keep: Int32Array): number {
  let k = 0;
  keep[k++] = start;
  keep[k++] = end - 1;
  for (let j = 0; j < cols.length; j++) {
    scanBucket(cols[j], start, end);
    const { lo, hi, nanAfterValue: gap } = bucket;
    keep[k++] = lo < 0 ? start : lo;
    keep[k++] = hi < 0 ? start : hi;
    if (gap >= 0) keep[k++] = gap;
  }
  // the few rows ordered by insertion, then repeats dropped
  for (let i = 1; i < k; i++) {
    const r = keep[i];
    let p = i - 1;
    for (; p >= 0 && keep[p] > r; p--) keep[p + 1] = keep[p];
    keep[p + 1] = r;
  }
  let n = 0;
  for (let i = 0; i < k; i++) if (!n || keep[i] !== keep[n - 1]) keep[n++] = keep[i];
  return n;
}

/** Rows being written: typed columns with room, `n` of them written. */
interface RowsOut {
  n: number;
  x: Float64Array;
  cols: Float64Array[];
}

/** Room for `rows` rows of `c` columns; `reuse` lends its arrays when they are large enough. */
function rowsOut(c: number, rows: number, reuse?: RowsOut): RowsOut {
  if (reuse && reuse.cols.length === c && reuse.x.length >= rows) {
    reuse.n = 0;
    return reuse;
  }
  return { n: 0, x: new Float64Array(rows), cols: Array.from({ length: c }, () => new Float64Array(rows)) };
}

/** Appends the rows `rows[0..n)` of x and every column to the output. */
function emitRows(x: PlotColumn, cols: Columns, rows: ArrayLike<number>, n: number, out: RowsOut): void {
  let k = out.n;
  for (let i = 0; i < n; i++, k++) {
    const r = rows[i];
    out.x[k] = x[r];
    for (let j = 0; j < cols.length; j++) out.cols[j][k] = cols[j][r];
  }
  out.n = k;
}

const written = (out: RowsOut): PlotColumns => ({ x: out.x.subarray(0, out.n), cols: out.cols.map((col) => col.subarray(0, out.n)) });

const sliceRows = (x: PlotColumn, cols: Columns, from: number, to: number): PlotColumns => ({
  x: x.slice(from, to),
  cols: cols.map((col) => col.slice(from, to)),
});

/**
 * Thins the merged rows [from, to) to at most `limit` rows: buckets of
 * consecutive rows counted from `from`, each reduced to its kept rows (see
 * bucketRows). Reads the rows in place (no copy of the window first).
 */
export function decimateMinMax(x: PlotColumn, cols: Columns, limit: number, from = 0, to = x.length): PlotColumns {
  const n = to - from;
  const c = cols.length;
  if (n <= 0) return { x: [], cols: cols.map(() => []) };
  const buckets = Math.max(1, Math.floor(limit / (2 + 2 * c)));
  const size = Math.ceil(n / buckets);
  if (size <= 1) return from === 0 && to === x.length ? { x, cols } : sliceRows(x, cols, from, to);
  const out = rowsOut(c, Math.ceil(n / size) * keptRows(c));
  const keep = new Int32Array(keptRows(c));
  for (let start = from; start < to; start += size) emitRows(x, cols, keep, bucketRows(cols, start, Math.min(start + size, to), keep), out);
  return written(out);
}

/**
 * Thinning of windows onto rows that only grow at the end (the column cache
 * while samples arrive), as the plot asks for a slightly later window on every
 * refresh. Buckets sit on fixed row boundaries (multiples of the bucket size),
 * so a bucket wholly inside the window is reduced once and kept; only the
 * partial buckets at the window's two ends are reduced again. The bucket size
 * stays while the window's row count allows it, leaving room for one bucket
 * more than the window holds whole: at most `limit` rows, like decimateMinMax
 * (and a row more per channel in a bucket where its curve breaks), and the last
 * row of the window always among them. `source` names the rows
 * (what stays the same while they only grow; the x column when not given).
 */
export interface WindowThinner {
  thin(x: PlotColumn, cols: Columns, limit: number, from: number, to: number, source?: object): PlotColumns;
}

export function createWindowThinner(): WindowThinner {
  let sourceKey: object | null = null;
  let sourceCols: Columns | null = null;
  let size = 0;
  const done = new Map<number, Int32Array>();
  const outputs: RowsOut[] = [];
  return {
    thin(x, cols, limit, from, to, source) {
      const n = to - from;
      const c = cols.length;
      const buckets = Math.floor(limit / (2 + 2 * c));
      if (n <= 0 || buckets < 2) return decimateMinMax(x, cols, limit, from, to);
      const key = source ?? x;
      if (key !== sourceKey || (!source && cols !== sourceCols)) {
        sourceKey = key;
        sourceCols = cols;
        done.clear();
      }
      const least = Math.ceil(n / (buckets - 1));
      if (size < least || size > 2 * least) {
        // a quarter to spare, so that a slowly growing window keeps its buckets
        size = Math.ceil(1.25 * least);
        done.clear();
      }
      if (size <= 1) return sliceRows(x, cols, from, to);
      const keep = new Int32Array(keptRows(c));
      const first = Math.floor(from / size);
      const last = Math.floor((to - 1) / size);
      // the oldest of the outputs kept round is written again: the chart holds the newest
      const out = rowsOut(c, (last - first + 1) * keptRows(c), outputs.length > 2 ? outputs.shift() : undefined);
      outputs.push(out);
      for (let k = first; k <= last; k++) {
        const start = Math.max(from, k * size);
        const end = Math.min(to, (k + 1) * size);
        if (start !== k * size || end !== (k + 1) * size) {
          emitRows(x, cols, keep, bucketRows(cols, start, end, keep), out);
          continue;
        }
        let rows = done.get(k);
        if (!rows) {
          rows = keep.slice(0, bucketRows(cols, start, end, keep));
          done.set(k, rows);
        }
        emitRows(x, cols, rows, rows.length, out);
      }
      if (done.size > 2 * (last - first + 1)) for (const k of done.keys()) if (k < first || k > last) done.delete(k);
      return written(out);
    },
  };
}
