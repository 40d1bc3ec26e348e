import { describe, expect, it } from 'vitest';
import { fitMenuBox, fitSubmenuLeft, menuHeight, placeFlyout, placeMenu, placeSubmenu, type MenuItem } from './menuGeometry';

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

  it.each([
    // x, y, menu size, window, expected
    ['where it was asked for', 100, 100, [180, 120], [1280, 800], { left: 100, top: 100 }],
    ['left of the pointer near the right edge', 1200, 100, [180, 120], [1280, 800], { left: 1020, top: 100 }],
    ['above the pointer near the bottom', 100, 750, [180, 120], [1280, 800], { left: 100, top: 630 }],
    // a small desktop widget window: the menu neither leaves it on the left nor on the right
    ['inside a window narrower than the flipped menu', 100, 20, [200, 120], [220, 260], { left: 4, top: 20 }],
    ['at the edge in a window as narrow as the menu', 60, 10, [112, 72], [120, 80], { left: 4, top: 4 }],
  ] as const)('fits a drawn menu %s', (_what, x, y, [w, h], [winW, winH], want) => {
    expect(fitMenuBox(x, y, w, h, winW, winH)).toEqual(want);
  });

  it.each([
    ['right of its parent', 100, 180, 150, 1280, 172],
    ['left of its parent near the right edge', 1000, 180, 150, 1280, -142],
    ['inside the window when neither side has room', 40, 180, 150, 300, -36],
  ] as const)('opens a submenu %s', (_what, parentLeft, parentWidth, subWidth, winW, want) => {
    expect(fitSubmenuLeft(parentLeft, parentWidth, subWidth, winW)).toBe(want);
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
