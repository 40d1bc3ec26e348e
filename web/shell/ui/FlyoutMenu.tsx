// A submenu that flies out beside its anchor element, rendered at the top of the page.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { placeFlyout } from './menuGeometry';

export interface FlyoutMenuProps {
  anchor: HTMLElement | null;
  /** the page's zoom factor; 1 when not given */
  zoom?: number;
  minWidth?: number;
  onArm?: () => void;
  onDisarm?: () => void;
  children?: ReactNode;
}

export function FlyoutMenu(props: FlyoutMenuProps) {
  const ref = useRef<HTMLDivElement>(null);

  // placed after every render, once the flyout has its size
  useLayoutEffect(() => {
    const el = ref.current;
    const anchor = props.anchor;
    if (!el || !anchor || !anchor.isConnected) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    if (!w || !h) return;
    const a = anchor.getBoundingClientRect();
    const pos = placeFlyout(a, { width: w, height: h }, { width: window.innerWidth, height: window.innerHeight }, props.zoom ?? 1);
    el.style.left = `${pos.left}px`;
    el.style.top = `${pos.top}px`;
    el.style.visibility = 'visible';
  });

  return createPortal(
    <div
      ref={ref}
      className="ctx-menu ctx-flyout"
      style={{ left: -10000, top: -10000, visibility: 'hidden', minWidth: props.minWidth }}
      onMouseEnter={props.onDisarm}
      onMouseLeave={props.onArm}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {props.children}
    </div>,
    document.body,
  );
}
