// Right-click menus of widget frames: the items a frame declares, turned into
// the host's menu items, and the list a menu shows with the owner's own items.
import { isPlainObject } from '../storage';
import type { MenuItem } from '../ui/menuGeometry';

export const FRAME_MENU_MAX_ITEMS = 24;

export interface HostMenuItem {
  label: string;
  danger?: boolean;
  /** absent: no check column */
  checked?: boolean;
  disabled?: boolean;
  sep?: boolean;
  children?: HostMenuItem[];
  onClick?: () => void;
}

export interface DeclaredMenus {
  menus: Record<string, unknown>;
  def: string;
}

const textOf = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/** The declared items of one menu level: labelled entries and separators, the first 24. A click reports (menu, id or label). */
export function convertMenuItems(items: unknown, menu: string, pick: (menu: string, id: string) => void): HostMenuItem[] {
  if (!Array.isArray(items)) return [];
  return items
    .filter((it): it is Record<string, unknown> => isPlainObject(it) && (!!it.sep || typeof it.label === 'string'))
    .slice(0, FRAME_MENU_MAX_ITEMS)
    .map((it) => {
      const item: HostMenuItem = {
        label: textOf(it.label),
        danger: !!it.danger,
        disabled: !!it.disabled,
        sep: !!it.sep,
        onClick: () => pick(menu, it.id !== undefined && it.id !== null ? textOf(it.id) : textOf(it.label)),
      };
      if (typeof it.checked === 'boolean') item.checked = it.checked;
      if (Array.isArray(it.children)) item.children = convertMenuItems(it.children, menu, pick);
      return item;
    });
}

/** What a menu of that name shows: the frame's items, then (unless it asked for none) a separator and the system items. */
export function menuList(
  declared: DeclaredMenus,
  name: string,
  system: HostMenuItem[],
  pick: (menu: string, id: string) => void,
): HostMenuItem[] {
  const entry = declared.menus[name];
  const own = isPlainObject(entry) ? convertMenuItems(entry.items, name, pick) : [];
  if (own.length === 0) return system;
  if (isPlainObject(entry) && entry.system === false) return own;
  return system.length ? [...own, { label: '', sep: true }, ...system] : own;
}

/** The shell's menu items for a host list. */
export function toShellMenu(items: HostMenuItem[]): MenuItem[] {
  return items.map((it) =>
    it.sep
      ? 'separator'
      : {
          label: it.label,
          danger: it.danger,
          disabled: it.disabled,
          checked: it.checked,
          onClick: it.onClick,
          children: it.children ? toShellMenu(it.children) : undefined,
        },
  );
}
