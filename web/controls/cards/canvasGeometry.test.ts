import { describe, expect, it } from 'vitest';
import { cardRect, drawnRows, gridMetrics, resizeDuring, resizeRelease, settleCell, targetCell } from './canvasGeometry';

describe('grid metrics', () => {
  it.each([
    [60, 100, 68, 8, 4],
    [60, 110, 75 / 1.1, 9 / 1.1, 4 / 1.1],
    [100, 100, 68, 8, 4],
    [110, 125, 148 / 1.25, 8, 4],
    [48, 90, 50 / 0.9, 7 / 0.9, 4 / 0.9],
  ])('cell %s at zoom %s', (cell, zoom, pitch, gap, margin) => {
    const m = gridMetrics(cell, zoom);
    expect(m.pitch).toBeCloseTo(pitch, 9);
    expect(m.gap).toBeCloseTo(gap, 9);
    expect(m.margin).toBeCloseTo(margin, 9);
  });
  it('one pitch spans whole screen pixels', () => {
    expect(gridMetrics(60, 110).pitch * 1.1).toBeCloseTo(75, 9);
  });
  it('draws a card from its cell, missing sizes as 1', () => {
    const m = gridMetrics(60, 100);
    expect(cardRect({ x: 2, y: 1, w: 2, h: 1 }, m)).toEqual({ left: 140, top: 72, width: 128, height: 60 });
    expect(cardRect({ x: NaN, y: 0, w: undefined as unknown as number }, m)).toEqual({ left: 4, top: 4, width: 60, height: 60 });
  });
  it('grows the drawn rows to the lowest card', () => {
    const c = (y: number, h: number) => ({ id: 'a', name: 'a', type: 'button' as const, x: 0, y, w: 1, h });
    expect(drawnRows(undefined, [])).toBe(8);
    expect(drawnRows(4, [c(6, 2)])).toBe(8);
    expect(drawnRows(12, [c(2, 1)])).toBe(12);
  });
});

describe('moving', () => {
  const m = gridMetrics(60, 100);
  it.each([
    [4, 4, 0, 0],
    [4 + 68 * 2.4, 4 + 68 * 0.6, 2, 1],
    [-500, -10, 0, 0],
    [5000, 5000, 6, 7],
  ])('left %s top %s aims at %s,%s', (left, top, x, y) => {
    expect(targetCell(left, top, { w: 2, h: 1 }, 8, 8, m)).toEqual({ x, y });
  });

  const others = [
    { x: 2, y: 2, w: 1, h: 1 },
    { x: 3, y: 2, w: 1, h: 1 },
  ];
  it('settles on the target when free, else ring by ring, column by column', () => {
    expect(settleCell({ x: 0, y: 0 }, { w: 2, h: 1 }, others, 8, 8)).toEqual({ x: 0, y: 0 });
    // ring 1 from dx -1: (1,1) overlaps (2,2)? no: a 2×1 at (1,1) covers (1..2,1)
    expect(settleCell({ x: 2, y: 2 }, { w: 2, h: 1 }, others, 8, 8)).toEqual({ x: 1, y: 1 });
  });
  it('skips places outside the grid and gives up after ring 2', () => {
    const wall = [];
    for (let x = 0; x < 8; x++) for (let y = 0; y < 8; y++) if (!(x === 7 && y === 7)) wall.push({ x, y, w: 1, h: 1 });
    expect(settleCell({ x: 5, y: 5 }, { w: 1, h: 1 }, wall, 8, 8)).toEqual({ x: 7, y: 7 });
    expect(settleCell({ x: 4, y: 4 }, { w: 1, h: 1 }, wall, 8, 8)).toBeNull();
    expect(settleCell({ x: 0, y: 0 }, { w: 2, h: 1 }, [{ x: 0, y: 0, w: 1, h: 1 }], 2, 1)).toBeNull();
  });
});

describe('resizing', () => {
  const slider = { type: 'slider', x: 0, y: 0, w: 2, h: 1 };
  it('follows the pointer within the grid; squares stay square', () => {
    expect(resizeDuring(slider, 1.6, 0.4, 8, 8)).toEqual({ w: 4, h: 1 });
    expect(resizeDuring(slider, -9, -9, 8, 8)).toEqual({ w: 1, h: 1 });
    expect(resizeDuring({ ...slider, x: 6 }, 9, 9, 8, 8)).toEqual({ w: 2, h: 8 });
    expect(resizeDuring({ type: 'joystick', x: 0, y: 0, w: 2, h: 2 }, 1, 0, 8, 8)).toEqual({ w: 2, h: 2 });
  });
  it('shrinks a grown card back, height first, never below its old size', () => {
    const right = [{ x: 3, y: 0, w: 1, h: 1 }];
    expect(resizeRelease(slider, { w: 4, h: 2 }, right)).toEqual({ w: 3, h: 1 });
    const below = [{ x: 0, y: 1, w: 1, h: 1 }];
    expect(resizeRelease(slider, { w: 4, h: 3 }, below)).toEqual({ w: 4, h: 1 });
    const both = [
      { x: 0, y: 1, w: 1, h: 1 },
      { x: 2, y: 0, w: 1, h: 1 },
    ];
    expect(resizeRelease(slider, { w: 3, h: 2 }, both)).toEqual({ w: 2, h: 1 });
    expect(resizeRelease({ ...slider, w: 3 }, { w: 1, h: 1 }, both)).toEqual({ w: 1, h: 1 });
  });
  it('makes a joystick square and shrinks it while it overlaps', () => {
    const j = { type: 'joystick', x: 0, y: 0, w: 2, h: 2 };
    expect(resizeRelease(j, { w: 3, h: 2 }, [])).toEqual({ w: 2, h: 2 });
    expect(resizeRelease(j, { w: 4, h: 4 }, [{ x: 2, y: 2, w: 1, h: 1 }])).toEqual({ w: 2, h: 2 });
  });
});
