import { describe, expect, it } from 'vitest';
import {
  createWindowThinner,
  curveBreaks,
  decimateMinMax,
  emptyMerge,
  mergeInto,
  mergedRows,
  mergePlotSeries,
  thinForBudget,
  thinSeries,
  type PlotSeries,
  type SeriesLike,
} from './plotColumns';

const ser = (t: number[], v: number[] = t.map((_, i) => i)): PlotSeries => ({ t, v });
const ramp = (n: number, t0 = 0, dt = 1): PlotSeries =>
  ser(
    Array.from({ length: n }, (_, i) => t0 + i * dt),
    Array.from({ length: n }, (_, i) => Math.sin(i) * 100),
  );
/** A merge's rows as plain arrays. */
const rowsOf = (series: readonly SeriesLike[], budget: number) => {
  const m = mergedRows(mergePlotSeries(series, budget));
  return { x: Array.from(m.x), cols: m.cols.map((c) => Array.from(c)) };
};
const plain = (s: SeriesLike) => ({ t: Array.from(s.t), v: Array.from(s.v) });

describe('merging on time', () => {
  it('separates equal times by 0.001 ms in channel order and holds the latest values', () => {
    const shared = Array(3).fill(1000);
    const series = [ser(shared, [1, 2, 3]), ser(shared, [10, 20, 30]), ser([999.5], [7])];
    const m = rowsOf(series, 0);
    expect(m.x.map((x) => +(x - 999.5).toFixed(3))).toEqual([0, 0.5, 0.501, 0.502, 0.503, 0.504, 0.505]);
    expect(m.cols[0]).toEqual([NaN, 1, 2, 3, 3, 3, 3]);
    expect(m.cols[1]).toEqual([NaN, NaN, NaN, NaN, 10, 20, 30]);
    expect(m.cols[2]).toEqual([7, 7, 7, 7, 7, 7, 7]);
    expect(mergePlotSeries(series, 0).held).toEqual([3, 30, 7]);
  });

  it('thins only above twice the budget, per channel by its share of the points', () => {
    const three = thinForBudget([ramp(30000), ramp(30000), ramp(30000)], 40000);
    expect(three.map((s) => s.t.length)).toEqual([20000, 20000, 20000]); // 13,333 buckets of 3
    expect(mergePlotSeries([ramp(30000), ramp(30000), ramp(30000)], 40000).length).toBe(60000);
    const two = [ramp(30000), ramp(30000)];
    expect(thinForBudget(two, 40000)).toEqual(two);
    const small = thinForBudget([ramp(3), ramp(100000)], 1000);
    expect(small[0].t).toHaveLength(3); // fewer than 4 points stay whole
  });

  it('keeps each bucket’s minimum and maximum in time order; a constant bucket gives its first point twice', () => {
    const [s] = thinForBudget([ser([0, 1, 2, 3, 4, 5, 6, 7, 8], [5, 9, 1, 4, 4, 4, 2, 8, 8])], 1);
    // one bucket of 9: min at 2, max at 1
    expect(plain(s)).toEqual({ t: [1, 2], v: [9, 1] });
    const flat = ser(
      Array.from({ length: 12 }, (_, i) => i * 10),
      Array(12).fill(3),
    );
    const m = rowsOf([flat], 3); // 3 buckets of 4
    expect(m.x).toEqual([0, 0.001, 40, 40.001, 80, 80.001]);
  });
});

describe('incremental merge', () => {
  // pseudo-random but repeatable
  function lcg(seed: number) {
    let s = seed;
    return () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
  }

  // Equal times of different channels merge in channel order afresh but in arrival order
  // when a refresh falls between them, so a time is shared only by samples of one channel.
  it('extending sample by sample equals a fresh merge when nothing is thinned', () => {
    for (let seed = 1; seed <= 25; seed++) {
      const rnd = lcg(seed);
      const c = 1 + Math.floor(rnd() * 4);
      const full: PlotSeries[] = Array.from({ length: c }, () => ser([], []));
      const state = emptyMerge(c);
      let clock = 0;
      let prev = -1;
      for (let i = 0; i < 80; i++) {
        const ch = Math.floor(rnd() * c);
        if (ch !== prev || rnd() < 0.5) clock += 1 + Math.floor(rnd() * 3);
        prev = ch;
        full[ch].t.push(clock);
        full[ch].v.push(Math.round(rnd() * 100));
        mergeInto(full, state);
      }
      const fresh = rowsOf(full, 0);
      const grown = mergedRows(state);
      expect(
        grown.cols.map((col) => Array.from(col)),
        `seed ${seed}`,
      ).toEqual(fresh.cols);
      expect(Array.from(grown.x), `seed ${seed}`).toEqual(fresh.x);
    }
  });
});

describe('thinning merged columns', () => {
  it.each([
    ['no rows', 0, 100, 0],
    ['bucket size 1 keeps the input', 10, 40, 10],
    ['many rows', 1000, 100, null],
  ])('%s', (_name, n, limit, rows) => {
    const x = Array.from({ length: n }, (_, i) => i);
    const cols = [x.map((i) => (i % 7 === 0 ? NaN : Math.sin(i))), x.map((i) => i * 2)];
    const d = decimateMinMax(x, cols, limit);
    if (rows !== null) expect(d.x).toHaveLength(rows);
    else {
      expect(d.x.length).toBeLessThanOrEqual(limit);
      expect(d.x[d.x.length - 1]).toBe(n - 1);
    }
    expect(d.cols).toHaveLength(2);
  });

  it('thins a range of rows in place as it thins a copy of that range', () => {
    const x = Array.from({ length: 5000 }, (_, i) => i * 0.5);
    const cols = [x.map((i) => (i % 11 === 0 ? NaN : Math.cos(i))), x.map((i) => (i * 7) % 13)];
    const [from, to] = [1234, 4321];
    expect(decimateMinMax(x, cols, 300, from, to)).toEqual(
      decimateMinMax(
        x.slice(from, to),
        cols.map((c) => c.slice(from, to)),
        300,
      ),
    );
    expect(decimateMinMax(x, cols, 99999, from, to)).toEqual({ x: x.slice(from, to), cols: cols.map((c) => c.slice(from, to)) });
  });

  it('keeps the first and last row, every column’s extremes and its first break of a bucket, once each in order', () => {
    const x = [0, 1, 2, 3, 4, 5, 6, 7];
    const a = [5, 1, 5, 5, 9, 5, 5, 5];
    const b = [NaN, NaN, 3, NaN, NaN, NaN, -2, NaN];
    const d = decimateMinMax(x, [a, b], 6); // one bucket of 8
    // row 3: b's NaN after a value, where frames were not shown; NaN before b's first value is no break
    expect([...d.x]).toEqual([0, 1, 2, 3, 4, 6, 7]);
    expect([...d.cols[1]]).toEqual([NaN, NaN, 3, NaN, NaN, -2, NaN]);
  });

  it('keeps a break through thinning, so the curve is not joined across it', () => {
    // a channel sampled every row, a gap at row 500 (the store holds NaN there until the next sample)
    const n = 1000;
    const x = Array.from({ length: n }, (_, i) => i);
    const v = x.map((i) => (i === 500 ? NaN : Math.sin(i / 30)));
    const thinned = decimateMinMax(x, [v], 40);
    const breaks = (xs: ArrayLike<number>, ys: ArrayLike<number>) => curveBreaks(xs, ys, 0, xs.length - 1, (t) => t);
    expect(breaks(thinned.x, thinned.cols[0])).toHaveLength(1);
    const [[from, to]] = breaks(thinned.x, thinned.cols[0]);
    expect(from).toBeLessThan(500);
    expect(to).toBeGreaterThan(500);
    const series = thinSeries({ t: x, v }, 100);
    expect(breaks(series.t, series.v)).toHaveLength(1);
    // a bucket that starts with the break keeps its values too
    expect(Array.from(thinSeries({ t: [0, 1, 2, 3], v: [NaN, 4, 2, 3] }, 4).v)).toEqual([NaN, 4, 2]);
  });
});

describe('where a curve breaks', () => {
  it('is across NaN after a value only: not-sampled values and NaN before the first value are joined over', () => {
    const x = [0, 1, 2, 3, 4, 5, 6, 7, 8];
    const px = (t: number) => 10 * t;
    // undefined and null: not sampled at that x
    expect(curveBreaks(x, [NaN, NaN, 1, undefined, 2, null, 3, 4, 5], 0, 8, px)).toEqual([]);
    expect(curveBreaks(x, [NaN, 1, 2, NaN, NaN, 3, undefined, NaN, 4], 0, 8, px)).toEqual([
      [20, 50],
      [50, 80],
    ]);
    // a trailing NaN has nothing after it to join to
    expect(curveBreaks(x, [1, 2, NaN, NaN, NaN, NaN, NaN, NaN, NaN], 0, 8, px)).toEqual([]);
  });
});

describe('thinning windows of growing rows', () => {
  const extremes = (col: ArrayLike<number>, from: number, to: number) => {
    const v = Array.from(col)
      .slice(from, to)
      .filter((a) => a === a);
    return v.length ? [Math.min(...v), Math.max(...v)] : [];
  };

  it('keeps the limit, the last row and every column’s extremes while rows arrive and the window moves', () => {
    const x: number[] = [];
    const cols: number[][] = [[], [], []];
    const grow = (n: number) => {
      for (let i = 0; i < n; i++) {
        const r = x.length;
        x.push(r * 0.125);
        cols[0].push(r < 700 ? NaN : Math.sin(r / 37) * 50);
        cols[1].push(Math.round(Math.cos(r / 11) * 1000) / 10);
        cols[2].push((r * 7919) % 101);
      }
    };
    const thinner = createWindowThinner();
    // fed the same windows over copies of the rows: the same bucket sizes, nothing kept from before
    const check = createWindowThinner();
    grow(6000);
    for (let step = 0; step < 40; step++) {
      grow(37 + (step % 5) * 61);
      const to = x.length - (step % 3);
      const from = Math.max(0, to - 5000 - step * 23);
      const d = thinner.thin(x, cols, 400, from, to);
      expect(d.x.length).toBeLessThanOrEqual(400);
      expect(d.x[d.x.length - 1]).toBe(x[to - 1]);
      expect(d.x[0]).toBe(x[from]);
      for (let i = 1; i < d.x.length; i++) expect(d.x[i]).toBeGreaterThan(d.x[i - 1]);
      for (let j = 0; j < cols.length; j++) expect(extremes(d.cols[j], 0, d.x.length)).toEqual(extremes(cols[j], from, to));
      // what was kept from earlier calls is what reducing every bucket again gives
      expect(d).toEqual(
        check.thin(
          x.slice(),
          cols.map((c) => c.slice()),
          400,
          from,
          to,
        ),
      );
    }
  });

  it('leaves its last two results as they were while it writes the next', () => {
    const x = Array.from({ length: 4000 }, (_, i) => i);
    const cols = [x.map((i) => Math.sin(i / 9))];
    const thinner = createWindowThinner();
    const results: { x: number[]; cols: number[][]; now: () => unknown }[] = [];
    for (let step = 0; step < 6; step++) {
      const d = thinner.thin(x, cols, 120, step * 300, 2000 + step * 300);
      results.push({ x: [...d.x], cols: d.cols.map((c) => [...c]), now: () => ({ x: [...d.x], cols: d.cols.map((c) => [...c]) }) });
      for (const r of results.slice(-3)) expect(r.now()).toEqual({ x: r.x, cols: r.cols });
    }
  });

  it('starts afresh on other rows and leaves a window within its bucket budget whole', () => {
    const thinner = createWindowThinner();
    const a = Array.from({ length: 3000 }, (_, i) => i);
    const b = a.slice();
    b[1500] = 1e6;
    expect(thinner.thin(a, [a], 200, 0, 3000).cols[0]).not.toContain(1e6);
    expect(thinner.thin(b, [b], 200, 0, 3000).cols[0]).toContain(1e6);
    const whole = thinner.thin(a, [a], 200, 10, 40);
    expect([...whole.x]).toEqual(a.slice(10, 40));
    expect([...whole.cols[0]]).toEqual(a.slice(10, 40));
  });
});
