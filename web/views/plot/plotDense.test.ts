import { describe, expect, it } from 'vitest';
import {
  DENSE_LEAVE_ROWS_PER_PIXEL,
  DENSE_ROWS_PER_PIXEL,
  colorWord,
  columnRuns,
  isDense,
  paintRuns,
  type ColumnRuns,
  type PixelMap,
} from './plotDense';

const runsOf = (w: number): ColumnRuns => ({ top: new Float32Array(w), bottom: new Float32Array(w) });
// rows given as (column, pixel row)
const SAME: PixelMap = { x0: 0, kx: 1, xShift: 0, y1: 0, ky: -1, yShift: 0 };
const runRows = (rows: [number, number | null][], r: ColumnRuns) =>
  columnRuns(
    rows.map((p) => p[0]),
    rows.map((p) => p[1]),
    0,
    rows.length - 1,
    SAME,
    r,
  );
const pairs = (r: ColumnRuns) => Array.from(r.top, (t, c) => (t !== t ? null : [t, r.bottom[c]]));

describe('column runs of a curve', () => {
  it('spans each column from its lowest to its highest point and half the line to each neighbour', () => {
    const rows: [number, number][] = [
      [0, 5],
      [0, 2],
      [0, 8],
      [0, 4],
      [1, 6],
      [1, 6],
      [2, 1],
      [2, 3],
    ];
    const r = runsOf(4);
    runRows(rows, r);
    expect(pairs(r)).toEqual([[2, 8], [3.5, 6], [1, 3.5], null]);
  });

  it('draws the straight line through columns without rows and skips missing values', () => {
    const rows: [number, number | null][] = [
      [0, 0],
      [1, null],
      [4, 8],
    ];
    const r = runsOf(6);
    runRows(rows, r);
    expect(pairs(r)).toEqual([[0, 1], [1, 3], [3, 5], [5, 7], [7, 8], null]);
  });

  it('breaks the curve at NaN, where frames were not shown', () => {
    const rows: [number, number | null][] = [
      [0, 0],
      [1, 2],
      [2, NaN],
      [4, 8],
      [5, 6],
    ];
    const r = runsOf(6);
    runRows(rows, r);
    // nothing joins column 1 to column 4
    expect(pairs(r)).toEqual([[0, 1], [1, 2], null, null, [7, 8], [6, 7]]);
  });

  it('keeps only the columns inside the area when rows lie far outside it', () => {
    const rows: [number, number][] = [
      [-1e7, 0],
      [1, 10],
      [1e7, 10],
    ];
    const r = runsOf(3);
    runRows(rows, r);
    const p = pairs(r);
    expect(p[1]).toEqual([expect.closeTo(10, 3), 10]);
    expect(p[2]).toEqual([10, 10]);
  });
});

describe('when a curve is drawn as columns', () => {
  const W = 1000;
  it.each([
    // rows per pixel column, drawn as columns at the last draw, drawn as columns now
    [DENSE_ROWS_PER_PIXEL, false, true],
    [DENSE_ROWS_PER_PIXEL - 0.04, false, false],
    // the dip after a fresh merge keeps the columns
    [DENSE_ROWS_PER_PIXEL - 0.04, true, true],
    [DENSE_LEAVE_ROWS_PER_PIXEL, true, true],
    // clearly fewer rows: the chart strokes the line again
    [DENSE_LEAVE_ROWS_PER_PIXEL - 0.01, true, false],
    [1, true, false],
  ])('%f rows per column, %s before: %s', (perPixel, was, now) => {
    expect(isDense(Math.round(perPixel * W), W, was)).toBe(now);
  });
});

describe('painting runs', () => {
  const W = 4;
  const H = 6;
  const RED = colorWord('#ff0000')!;
  const paint = (top: number, bottom: number, width: number, under?: number) => {
    const px = new Uint32Array(W * H).fill(under ?? 0);
    const r = runsOf(W);
    r.top.fill(NaN);
    r.bottom.fill(NaN);
    r.top[1] = top;
    r.bottom[1] = bottom;
    paintRuns(px, W, H, r, RED, width);
    return px;
  };
  const column = (px: Uint32Array, x: number) => Array.from({ length: H }, (_, y) => px[y * W + x]);

  it('reads "#rrggbb" colours as opaque pixel words', () => {
    expect(colorWord('#ff0000')).toBe(0xff0000ff);
    expect(colorWord('#0000ff')).toBe(0xffff0000);
    expect(colorWord('red')).toBeNull();
  });

  it('paints a run as wide as the line, the line centred as the chart strokes it', () => {
    // width 2: the column and the one left of it, one pixel above and below the points
    const two = paint(2, 3, 2);
    expect(column(two, 0)).toEqual([0, RED, RED, RED, 0, 0]);
    expect(column(two, 1)).toEqual([0, RED, RED, RED, 0, 0]);
    expect(column(two, 2).every((p) => p === 0)).toBe(true);
    // width 1: moved onto the pixel centre, the column alone
    const one = paint(2, 3, 1);
    expect(column(one, 1)).toEqual([0, 0, RED, RED, 0, 0]);
    expect(column(one, 0).every((p) => p === 0)).toBe(true);
  });

  it('covers the fractions of pixels at the ends, blended over what lies below', () => {
    const px = paint(2.25, 3, 2, 0xff00ff00);
    const top = column(px, 1)[1];
    expect(top >>> 24).toBe(255); // over an opaque pixel
    expect(top & 0xff).toBeGreaterThan(100); // mostly red
    expect((top >> 8) & 0xff).toBeGreaterThan(50); // some green left
    const alone = paint(2.25, 3, 2);
    expect(column(alone, 1)[1] >>> 24).toBe(Math.round(0.75 * 255));
  });

  it('clips runs to the layer', () => {
    const px = paint(-10, 100, 2);
    expect(column(px, 1).every((p) => p === RED)).toBe(true);
  });
});
