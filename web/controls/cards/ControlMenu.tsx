// A context menu of the control canvas or the command tree: laid out hidden,
// measured, then placed inside the window at the pointer.
import { forwardRef, useImperativeHandle, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { getZoomFactor } from '../../shell/common/theme';
import { placeMeasuredMenu } from './canvasGeometry';

export interface ControlMenuProps {
  /** the pointer's window position */
  x: number;
  y: number;
  testId?: string;
  onMouseEnter?: () => void;
  onMouseLeave?: () => void;
  children: ReactNode;
}

export const ControlMenu = forwardRef<HTMLDivElement | null, ControlMenuProps>(function ControlMenu(props, outer) {
  const ref = useRef<HTMLDivElement>(null);
  useImperativeHandle(outer, () => ref.current as HTMLDivElement);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const pos = placeMeasuredMenu(
      props.x,
      props.y,
      { width: el.offsetWidth, height: el.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
      getZoomFactor(),
    );
    el.style.left = `${pos.left}px`;
    el.style.top = `${pos.top}px`;
    el.style.visibility = 'visible';
  }, [props.x, props.y]);
  return createPortal(
    <div
      ref={ref}
      className="control-menu"
      data-testid={props.testId}
      style={{ left: 0, top: 0, visibility: 'hidden' }}
      onClick={(e) => e.stopPropagation()}
      onMouseEnter={props.onMouseEnter}
      onMouseLeave={props.onMouseLeave}
      onContextMenu={(e) => e.preventDefault()}
    >
      {props.children}
    </div>,
    document.body,
  );
});
