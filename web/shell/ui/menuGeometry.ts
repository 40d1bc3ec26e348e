// Where the context menu, its submenus and the flyout menus stand.
export const MENU_WIDTH = 158;
export const MENU_ROW = 26;
export const MENU_SEPARATOR = 9;
export const MENU_PADDING = 8;

export type MenuItem =
  | 'separator'
  | { separator: true }
  | {
      label: string;
      onClick?: () => void;
      danger?: boolean;
      disabled?: boolean;
      checked?: boolean;
      /** a dim note at the entry's right */
      note?: string;
      accent?: boolean;
      children?: MenuItem[];
    };

export function isSeparator(item: MenuItem): item is 'separator' | { separator: true } {
  return item === 'separator' || (typeof item === 'object' && 'separator' in item && item.separator === true);
}

export function menuHeight(items: readonly MenuItem[]): number {
  let h = MENU_PADDING;
  for (const it of items) h += isSeparator(it) ? MENU_SEPARATOR : MENU_ROW;
  return h;
}

/** A top-level menu at (x, y), moved left or up when it would leave the window. */
export function placeMenu(
  x: number,
  y: number,
  items: readonly MenuItem[],
  winW: number,
  winH: number,
  width = MENU_WIDTH,
): { left: number; top: number } {
  const h = menuHeight(items);
  const left = x + width > winW ? Math.max(4, x - width) : x;
  const top = y + h > winH ? Math.max(4, y - h) : y;
  return { left, top };
}

/** Room a menu keeps from the window's edges. */
export const MENU_EDGE = 4;

/**
 * A drawn menu of w × h at (x, y), all in CSS pixels: moved left or up when it
 * would leave the window, then kept inside it (a menu never extends past an
 * edge: it is no wider or taller than the window less its edges).
 */
export function fitMenuBox(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  const fit = (at: number, size: number, room: number) => {
    const flipped = at + size > room - MENU_EDGE ? at - size : at;
    return Math.max(MENU_EDGE, Math.min(flipped, room - MENU_EDGE - size));
  };
  return { left: fit(x, w, winW), top: fit(y, h, winH) };
}

/** A submenu's place beside its parent of that width: right of it, else left of it when the right edge would cut it. */
export function fitSubmenuLeft(parentLeft: number, parentWidth: number, subWidth: number, winW: number): number {
  const right = parentWidth - 8;
  if (parentLeft + right + subWidth <= winW - MENU_EDGE) return right;
  const left = 8 - subWidth;
  return parentLeft + left >= MENU_EDGE ? left : MENU_EDGE - parentLeft;
}

/** A submenu's place inside its parent, for the entry at that index. */
export function placeSubmenu(index: number): { left: number; top: number } {
  return { left: MENU_WIDTH - 8, top: -5 + MENU_ROW * index };
}

export interface RectLike {
  left: number;
  right: number;
  top: number;
}

/** A flyout beside its anchor: right of it, else left of it; kept inside the window; divided by the zoom. */
export function placeFlyout(
  anchor: RectLike,
  size: { width: number; height: number },
  win: { width: number; height: number },
  zoom = 1,
): { left: number; top: number } {
  let left = anchor.right + 4;
  if (left + size.width > win.width - 8) left = anchor.left - size.width - 4;
  left = Math.max(8, left);
  let top = anchor.top - 6;
  top = Math.min(top, win.height - size.height - 8);
  top = Math.max(8, top);
  const z = zoom > 0 ? zoom : 1;
  return { left: left / z, top: top / z };
}
