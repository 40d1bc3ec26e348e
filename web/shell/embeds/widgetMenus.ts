// Right-click menus of widget frames: the items a frame declared (read by
// `widgetMessageRead.ts`) as the host's menu items, and the list a menu shows
// with the owner's own items.
import type { MenuItem } from '../ui/menuGeometry';
import type { DeclaredItem, DeclaredMenu } from './widgetMessages';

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

/** The menus a frame declared last, and its default menu's name. */
export interface DeclaredMenus {
  menus: Readonly<Record<string, DeclaredMenu>>;
  def: string;
}

export const NO_MENUS: DeclaredMenus = Object.freeze({ menus: Object.freeze({}), def: 'default' });

/** A declared level as the host's items; a click reports (menu, the item's id). */
export function hostMenuItems(items: readonly DeclaredItem[], menu: string, pick: (menu: string, id: string) => void): HostMenuItem[] {
  return items.map((it) => {
    const item: HostMenuItem = {
      label: it.label,
      danger: it.danger,
      disabled: it.disabled,
      sep: it.sep,
      onClick: () => pick(menu, it.id),
    };
    if (it.checked !== undefined) item.checked = it.checked;
    if (it.children) item.children = hostMenuItems(it.children, menu, pick);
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
  const entry = Object.prototype.hasOwnProperty.call(declared.menus, name) ? declared.menus[name] : undefined;
  const own = entry ? hostMenuItems(entry.items, name, pick) : [];
  if (own.length === 0) return system;
  if (entry && !entry.system) return own;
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
