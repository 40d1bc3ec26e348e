import { describe, expect, it } from 'vitest';
import { menuHeight, placeFlyout, placeMenu, placeSubmenu, type MenuItem } from './menuGeometry';

const items: MenuItem[] = [{ label: 'a' }, { label: 'b' }, 'separator', { label: 'c' }];

describe('context menu geometry', () => {
  it('is 26 px per row, 9 per separator, plus 8', () => {
    expect(menuHeight(items)).toBe(26 * 3 + 9 + 8);
    expect(menuHeight([])).toBe(8);
  });

  it.each([
    // x, y, window, expected
    [100, 100, [1280, 800], { left: 100, top: 100 }],
    [1200, 100, [1280, 800], { left: 1042, top: 100 }],
    [100, 750, [1280, 800], { left: 100, top: 750 - 95 }],
    [100, 60, [1280, 100], { left: 100, top: 4 }],
    [120, 100, [200, 800], { left: 4, top: 100 }],
  ] as const)('places a menu at (%i, %i) in %j', (x, y, [w, h], want) => {
    expect(placeMenu(x, y, items, w, h)).toEqual(want);
  });

  it('puts a submenu at 150 px and 26 px per entry above it, minus 5', () => {
    expect(placeSubmenu(0)).toEqual({ left: 150, top: -5 });
    expect(placeSubmenu(3).top).toBe(73);
  });
});

describe('flyout geometry', () => {
  const win = { width: 1000, height: 600 };
  const size = { width: 200, height: 100 };
  it.each([
    ['right of the anchor', { left: 100, right: 300, top: 50 }, 1, { left: 304, top: 44 }],
    ['left when the right edge is near', { left: 700, right: 900, top: 50 }, 1, { left: 496, top: 44 }],
    ['never left of 8 px', { left: 100, right: 800, top: 50 }, 1, { left: 8, top: 44 }],
    ['kept above the bottom', { left: 100, right: 300, top: 560 }, 1, { left: 304, top: 492 }],
    ['kept below the top', { left: 100, right: 300, top: 2 }, 1, { left: 304, top: 8 }],
    ['divided by the zoom', { left: 100, right: 300, top: 50 }, 1.25, { left: 243.2, top: 35.2 }],
  ])('%s', (_what, anchor, zoom, want) => {
    const got = placeFlyout(anchor, size, win, zoom);
    expect(got.left).toBeCloseTo(want.left, 6);
    expect(got.top).toBeCloseTo(want.top, 6);
  });
});
