// A context menu with submenus, rendered at the top of the page. A submenu stands in the
// window's coordinates beside its entry, so that a parent that scrolls (a small window) does
// not clip it or carry it off.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { fitMenuBox, fitSubmenuLeft, isSeparator, MENU_EDGE, MENU_WIDTH, placeMenu, placeSubmenu, type MenuItem } from './menuGeometry';

export interface WidgetMenuProps {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: () => void;
  /** a submenu: (x, y) is its parent's left edge and its entry's top, in the window */
  nested?: boolean;
  /** a submenu's parent's width */
  parentWidth?: number;
  /** closes this menu and all its parents */
  closeAll?: () => void;
  /** the width in CSS pixels; MENU_WIDTH when not given */
  width?: number;
  /** the page's zoom factor, to keep the menu inside the window; 1 when not given */
  zoom?: number;
  testId?: string;
}

export function WidgetMenu(props: WidgetMenuProps) {
  const { x, y, items, onClose, nested } = props;
  const closeAll = props.closeAll ?? onClose;
  const ref = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState<{ index: number; top: number } | null>(null);

  useEffect(() => {
    if (nested) return;
    const down = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    const blur = () => onClose();
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('mousedown', down, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', blur);
    };
  }, [nested, onClose]);

  const z = props.zoom && props.zoom > 0 ? props.zoom : 1;
  // never wider than the window: in a small one (a desktop widget) the labels wrap instead
  const width = Math.max(0, Math.min(props.width ?? MENU_WIDTH, window.innerWidth / z - 2 * MENU_EDGE));
  const parentWidth = props.parentWidth ?? MENU_WIDTH;
  const pos = nested
    ? { left: x + parentWidth - 8, top: y - 5 }
    : placeMenu(x, y, items, window.innerWidth / z, window.innerHeight / z, width);

  // The first place is worked out from the rows; once drawn, the menu is put
  // where its real size fits inside the window (long labels widen it; in a
  // small window it is as wide and tall as the window allows and wraps or scrolls).
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const winW = window.innerWidth / z;
    const winH = window.innerHeight / z;
    el.style.maxWidth = `${winW - 2 * MENU_EDGE}px`;
    const box = el.getBoundingClientRect();
    if (!box.width || !box.height) return;
    const w = box.width / z;
    const h = box.height / z;
    if (h > winH - 2 * MENU_EDGE) {
      el.style.maxHeight = `${winH - 2 * MENU_EDGE}px`;
      el.style.overflowY = 'auto';
    }
    const shownH = Math.min(h, winH - 2 * MENU_EDGE);
    if (nested) {
      // beside its parent, right of it unless the window's edge cuts it; as high as its entry
      // where it fits, else moved up until it does
      el.style.left = `${x + fitSubmenuLeft(x, parentWidth, w, winW)}px`;
      el.style.top = `${Math.max(MENU_EDGE, Math.min(y - 5, winH - MENU_EDGE - shownH))}px`;
      return;
    }
    const fit = fitMenuBox(x, y, w, shownH, winW, winH);
    el.style.left = `${fit.left}px`;
    el.style.top = `${fit.top}px`;
  }, [nested, x, y, z, items, parentWidth]);

  /** Where an entry's submenu opens: the entry's top in the window, else its row's. */
  const entryTop = (row: HTMLElement, i: number) => {
    const box = row.getBoundingClientRect();
    const menuBox = ref.current?.getBoundingClientRect();
    if (box.height) return box.top / z;
    return (menuBox && menuBox.height ? menuBox.top / z : pos.top) + placeSubmenu(i).top + 5;
  };
  const menuLeft = () => {
    const box = ref.current?.getBoundingClientRect();
    return box && box.width ? box.left / z : pos.left;
  };
  const menuWidth = () => {
    const box = ref.current?.getBoundingClientRect();
    return box && box.width ? box.width / z : placeSubmenu(0).left + 8;
  };

  const menu = (
    <div
      ref={ref}
      className={nested ? 'aiw-menu nested' : 'aiw-menu'}
      style={{ left: pos.left, top: pos.top, minWidth: width }}
      data-testid={props.testId}
      onContextMenu={(e) => e.preventDefault()}
      // an open submenu stands where its entry was: it goes when the entries scroll
      onScroll={(e) => {
        if (e.target === ref.current) setOpen(null);
      }}
    >
      {items.map((it, i) => {
        if (isSeparator(it)) return <div key={i} className="aiw-menu-sep" />;
        const parent = !!it.children?.length;
        return (
          <div
            key={i}
            className={`aiw-menu-item${it.danger ? ' danger' : ''}${it.accent ? ' accent' : ''}${it.disabled ? ' disabled' : ''}`}
            onMouseEnter={(e) => setOpen(parent ? { index: i, top: entryTop(e.currentTarget, i) } : null)}
            onClick={() => {
              if (it.disabled || parent) return;
              closeAll();
              it.onClick?.();
            }}
          >
            {it.checked !== undefined && <span className="aiw-menu-check">{it.checked ? '✓' : ''}</span>}
            <span className="aiw-menu-label">{it.label}</span>
            {it.note && <span className="aiw-menu-note">{it.note}</span>}
            {parent && <span className="aiw-menu-arrow">▸</span>}
            {parent && open?.index === i && (
              <WidgetMenu
                x={menuLeft()}
                y={open.top}
                parentWidth={menuWidth()}
                items={it.children!}
                nested
                zoom={props.zoom}
                onClose={() => setOpen(null)}
                closeAll={closeAll}
              />
            )}
          </div>
        );
      })}
    </div>
  );
  return nested ? menu : createPortal(menu, document.body);
}
