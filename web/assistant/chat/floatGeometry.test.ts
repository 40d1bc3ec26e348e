import { describe, expect, it } from 'vitest';
import { clampFloatGeometry, dragFloatGeometry, floatLeftTop, parseFloatGeometry, type FloatGeometry } from './floatGeometry';

const vp = (w: number, h: number) => ({ w, h });
const place = (g: FloatGeometry, w: number, h: number) => ({ ...g, ...floatLeftTop(g, vp(w, h)) });

describe('loading and clamping the floating window', () => {
  it('opens 400 × 560 at 24 px from the corner, and on a low page holds the top edge at 0', () => {
    const big = clampFloatGeometry(parseFloatGeometry(null, vp(1280, 800)), vp(1280, 800));
    expect(place(big, 1280, 800)).toMatchObject({ w: 400, h: 560, right: 24, bottom: 24, left: 856, top: 216, min: false });
    const low = clampFloatGeometry(parseFloatGeometry(null, vp(1280, 300)), vp(1280, 300));
    expect(place(low, 1280, 300)).toMatchObject({ h: 280, top: 0, bottom: 20 });
  });

  it('keeps 80 px of a far-away stored window on screen', () => {
    const stored = parseFloatGeometry(JSON.stringify({ right: -500, bottom: 5000, w: 100, h: 100 }), vp(1000, 700));
    const g = clampFloatGeometry(stored, vp(1000, 700));
    expect(place(g, 1000, 700)).toEqual({ w: 320, h: 280, left: 920, top: 0, right: -240, bottom: 420, min: false });
  });

  it.each([
    ['not JSON', '{right:'],
    ['an array', '[1,2]'],
    ['null', 'null'],
  ])('reads %s as the defaults', (_name, text) => {
    expect(parseFloatGeometry(text, vp(1280, 800))).toEqual({ right: 24, bottom: 24, w: 400, h: 560, min: false });
  });

  it('takes each readable field on its own and a truthy min', () => {
    expect(parseFloatGeometry(JSON.stringify({ right: 10, bottom: 'x', w: 'wide', h: 500, min: 1 }), vp(1280, 800))).toEqual({
      right: 10,
      bottom: 24,
      w: 400,
      h: 500,
      min: true,
    });
  });
});

describe('dragging the floating window', () => {
  const start: FloatGeometry = { right: 24, bottom: 24, w: 400, h: 500, min: false };

  it('resizes by the offsets divided by the zoom, the right and bottom edges staying', () => {
    const g = dragFloatGeometry('resize', start, 100, 50, 1.25, vp(1280, 800));
    expect(g).toEqual({ ...start, w: 480, h: 540 });
  });

  it('moves against right and bottom, and never leaves less than 80 px across or the top 48 px', () => {
    expect(dragFloatGeometry('move', start, -100, -40, 1, vp(1280, 800))).toEqual({ ...start, right: 124, bottom: 64 });
    const far = place(dragFloatGeometry('move', start, -5000, 5000, 1, vp(1280, 800)), 1280, 800);
    expect(far.left + far.w).toBe(80);
    expect(far.top).toBe(800 - 48);
  });
});
