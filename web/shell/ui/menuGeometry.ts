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
export function placeMenu(x: number, y: number, items: readonly MenuItem[], winW: number, winH: number, width = MENU_WIDTH): { left: number; top: number } {
  const h = menuHeight(items);
  const left = x + width > winW ? Math.max(4, x - width) : x;
  const top = y + h > winH ? Math.max(4, y - h) : y;
  return { left, top };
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
