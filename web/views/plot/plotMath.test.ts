import { describe, expect, it } from 'vitest';
import {
  followSpan,
  followWindow,
  formatPlotValue,
  formatPlotX,
  formatTimeTick,
  formatTimeTicks,
  formatValueTicks,
  hexToRgba,
  interpolateAt,
  parseFieldDrop,
  plotYRange,
  stackBands,
  wheelFactor,
  zoomAbout,
} from './plotMath';

const data = {
  x: [0, 1, 2, 3],
  cols: [
    [1, 5, NaN, 3],
    [-10, NaN, 20, 0],
  ],
};

describe('plotYRange', () => {
  it.each([
    ['auto over all rows', [true, true], null, null, 'auto', [-13, 23]],
    ['hidden channel skipped', [true, false], null, null, 'auto', [0.6, 5.4]],
    ['x bounds', [true, true], 1, 1, 'auto', [4.5, 5.5]],
    ['zero mode symmetric', [true, true], null, null, 'zero', [-23, 23]],
    ['fit keeps margins in any mode', [false, true], 2, 3, 'fit', [-2, 22]],
  ] as const)('%s', (_n, vis, x0, x1, mode, want) => {
    const r = plotYRange(data, vis, x0, x1, mode)!;
    expect(r[0]).toBeCloseTo(want[0]);
    expect(r[1]).toBeCloseTo(want[1]);
  });

  it('gives none without values or with all zero in zero mode', () => {
    expect(plotYRange({ x: [0], cols: [[NaN]] }, [true], null, null, 'auto')).toBeNull();
    expect(plotYRange({ x: [0, 1], cols: [[0, 0]] }, [true], null, null, 'zero')).toBeNull();
    expect(plotYRange({ x: [0, 1], cols: [[0, 0]] }, [true], null, null, 'auto')).toEqual([-0.1, 0.1]);
  });
});

describe('interpolateAt', () => {
  const xs = [0, 1, 1, 3];
  const ys = [10, 20, 30, null];
  it.each([
    [-1, 10],
    [0.5, 15],
    [1, 20],
    [5, null],
    [2, null],
  ])('at %d gives %s', (x, want) => {
    expect(interpolateAt(xs, ys, x)).toBe(want);
  });
  it('gives none for no rows', () => expect(interpolateAt([], [], 1)).toBeNull());
});

describe('follow and zoom', () => {
  it('keeps the newest sample at 95 % with the smallest spans', () => {
    expect(followSpan(4, true)).toBe(10);
    expect(followSpan(31.5, true)).toBe(31.5);
    expect(followSpan(50, false)).toBe(200);
    expect(followSpan(null, false)).toBe(200);
    const [lo, hi] = followWindow(100, 10);
    expect(lo).toBeCloseTo(90.5);
    expect(hi).toBeCloseTo(100.5);
  });

  it('zooms by e^(0.0012 d) about the pointer', () => {
    expect(wheelFactor(100, false)).toBeCloseTo(Math.exp(0.12));
    expect(wheelFactor(3, true)).toBeCloseTo(Math.exp(0.0012 * 99));
    expect(wheelFactor(-100, false)).toBeLessThan(1);
    const [lo, hi] = zoomAbout([0, 10], 0.25, 2);
    expect([lo, hi]).toEqual([-2.5, 17.5]);
    expect(zoomAbout([0, 10], 3, 0.5)).toEqual([5, 10]);
  });
});

describe('stacked bands', () => {
  it('keeps each of three curves inside its third', () => {
    const d = {
      x: [0, 1, 2],
      cols: [
        [0, 100, 50],
        [-5, 5, 0],
        [7, 7, 7],
      ],
    };
    const { data: out, maps, bands } = stackBands(d, [true, true, true]);
    expect(bands.map((b) => b.ci)).toEqual([0, 1, 2]);
    const bottom = out.cols[0] as number[];
    for (const v of bottom) {
      expect(v).toBeGreaterThanOrEqual(0.04 - 1e-9);
      expect(v).toBeLessThanOrEqual(0.29 + 1e-9);
    }
    // the padded extremes land at 12 % and 88 % of the band
    const { a, b } = maps[1]!;
    expect(a * -6 + b).toBeCloseTo(1 / 3 + 0.12 / 3);
    expect(a * 6 + b).toBeCloseTo(1 / 3 + 0.88 / 3);
  });

  it('gives hidden channels no band and halves the height for two', () => {
    const d = {
      x: [0, 1],
      cols: [
        [0, 1],
        [2, 3],
        [4, 5],
      ],
    };
    const { data: out, maps } = stackBands(d, [true, false, true]);
    expect(maps[1]).toBeNull();
    expect(out.cols[1]).toEqual([2, 3]);
    expect(Math.max(...(out.cols[2] as number[]))).toBeLessThanOrEqual(1);
    expect(Math.min(...(out.cols[2] as number[]))).toBeGreaterThanOrEqual(0.5);
  });
});

describe('texts', () => {
  it.each([
    [9000, '2.5h'],
    [7200, '2h'],
    [150, '3m'],
    [12.46, '12.5s'],
    [3, '3s'],
    [-12.46, '-12.5s'],
  ])('time tick %d reads %s', (t, want) => expect(formatTimeTick(t)).toBe(want));

  it.each([
    // ticks whose plain texts say their times keep those texts
    [[0, 10, 20], '0s 10s 20s'],
    [[120, 240, 360], '120s 4m 6m'],
    [[7200, 10800, 14400], '2h 3h 4h'],
    [[-20, 0, 20], '-20s 0s 20s'],
    [[200], '3m'],
    // the others are written finer until every tick reads its time, also where no two would
    // read alike (205 s and 210 s round to different minutes)
    [[205, 210], '3m25s 3m30s'],
    [[180, 270, 360], '3m 4m30s 6m'],
    [[7200, 7800], '2h 2h10m'],
    [[0.25, 0.5], '0.25s 0.5s'],
    [[205.00000000000003, 209.99999999999997], '3m25s 3m30s'],
    [[170, 180, 190, 200], '2m50s 3m 3m10s 3m20s'],
    [[1080, 1100, 1120, 1140], '18m 18m20s 18m40s 19m'],
    [[140, 150, 160], '140s 2m30s 2m40s'],
    [[9000, 9060, 9120], '2h30m 2h31m 2h32m'],
    [[9000, 9010, 9020], '2h30m 2h30m10s 2h30m20s'],
    [[7200, 7200.5, 7201], '2h 2h0m0.5s 2h0m1s'],
    [[12.4, 12.42, 12.44], '12.4s 12.42s 12.44s'],
    [[150.1, 150.11, 150.12], '2m30.1s 2m30.11s 2m30.12s'],
  ])('time ticks %j read %s', (ticks, want) => expect(formatTimeTicks(ticks).join(' ')).toBe(want));

  it.each([
    // the chart's step between ticks, where it shows only one or its ticks are not neighbours
    [[205], 5, '3m25s'],
    [[240], 60, '4m'],
    [[7200], 600, '2h'],
    [[180, 300], 60, '3m 5m'],
    [[12.5], 0.5, '12.5s'],
    [[12.25], 0.25, '12.25s'],
  ])('time ticks %j at a step of %d s read %s', (ticks, step, want) => expect(formatTimeTicks(ticks, step).join(' ')).toBe(want));

  it.each([
    // neighbouring ticks share one number of decimals: the fewest that show every tick as it is
    [[32.5, 30, 27.5, 25], 3, '32.5 30.0 27.5 25.0'],
    [[10, 20, 30], 3, '10 20 30'],
    [[1.25, 1.5, 1.75, 2], 3, '1.25 1.50 1.75 2.00'],
    [[0.002, 0.004, 0.006], 3, '0.002 0.004 0.006'],
    // the chart's steps carry float noise; a tick next to zero reads without a sign
    [[0.1, 0.2, 0.30000000000000004], 3, '0.1 0.2 0.3'],
    [[-0.1, -2.7755575615628914e-17, 0.1], 3, '-0.1 0.0 0.1'],
    // finer than the limit: cut to it
    [[1 / 3, 2 / 3, 1], 3, '0.333 0.667 1.000'],
    [[0.125, 0.25], 2, '0.13 0.25'],
    [[100000, 200000], 3, '100000 200000'],
    [[7], 3, '7'],
    [[2.5], 3, '2.5'],
  ])('value ticks %j (at most %d decimals) read %s', (ticks, max, want) => expect(formatValueTicks(ticks, max).join(' ')).toBe(want));

  it('formats values, x and colours', () => {
    expect(formatPlotValue(null)).toBe('—');
    expect(formatPlotValue(Number.NaN)).toBe('—');
    expect(formatPlotValue(42)).toBe('42');
    expect(formatPlotValue(1.23456)).toBe('1.235');
    expect(formatPlotX(1.5, true)).toBe('1.500 s');
    expect(formatPlotX(7, false)).toBe('7');
    expect(hexToRgba('#4e9cef', 0.9)).toBe('rgba(78,156,239,0.9)');
  });

  it('reads legend drops and refuses bad ones', () => {
    expect(parseFieldDrop('{"tplId":"t","fieldId":"f","name":"N","type":"u8"}')).toEqual({ tplId: 't', fieldId: 'f', name: 'N' });
    expect(parseFieldDrop('{"tplId":"t","fieldId":"f"}')).toBeNull();
    expect(parseFieldDrop('not json')).toBeNull();
  });
});
