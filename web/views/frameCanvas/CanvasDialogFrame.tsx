// The frame of the frame canvas's dialogs: a veil over the grid, a press on
// which cancels, and the dialog box itself, in the window's own layer (above
// the dock's panels and splitters), centred over the grid but kept inside the
// window, so a short panel does not cut it. The box is a head, a
// body that scrolls when the window is short, and a foot with the buttons
// below the body, never over it.
import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { getZoomFactor } from '../../shell/common/theme';

/** Room a dialog keeps from the window's edges, in CSS pixels. */
export const DIALOG_EDGE = 8;

/** Where a box of w × h centred over `over` stands once kept inside a window of winW × winH. */
export function fitDialogBox(
  over: { left: number; top: number; width: number; height: number },
  w: number,
  h: number,
  winW: number,
  winH: number,
): { left: number; top: number } {
  const fit = (centre: number, size: number, room: number) => Math.max(DIALOG_EDGE, Math.min(centre - size / 2, room - DIALOG_EDGE - size));
  return { left: fit(over.left + over.width / 2, w, winW), top: fit(over.top + over.height / 2, h, winH) };
}

export interface CanvasDialogFrameProps {
  testId: string;
  label?: string;
  onCancel: () => void;
  onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => void;
  head: ReactNode;
  foot: ReactNode;
  children: ReactNode;
}

export function CanvasDialogFrame(props: CanvasDialogFrameProps) {
  const veil = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const v = veil.current;
    const b = box.current;
    if (!v || !b) return;
    const place = () => {
      const z = getZoomFactor();
      const winW = window.innerWidth / z;
      const winH = window.innerHeight / z;
      b.style.maxHeight = `${winH - 2 * DIALOG_EDGE}px`;
      b.style.maxWidth = `${winW - 2 * DIALOG_EDGE}px`;
      const r = v.getBoundingClientRect();
      // the panel behind another tab: its dialog waits hidden with it
      b.style.visibility = r.width > 0 && r.height > 0 ? '' : 'hidden';
      const over = { left: r.left / z, top: r.top / z, width: r.width / z, height: r.height / z };
      const at = fitDialogBox(over, b.offsetWidth, b.offsetHeight, winW, winH);
      b.style.left = `${at.left}px`;
      b.style.top = `${at.top}px`;
    };
    place();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    watch?.observe(v);
    watch?.observe(b);
    window.addEventListener('resize', place);
    return () => {
      watch?.disconnect();
      window.removeEventListener('resize', place);
    };
  }, []);

  return (
    <div
      ref={veil}
      className="fc-dlg-veil"
      data-testid="fc-dialog-veil"
      onPointerDown={(e) => e.target === e.currentTarget && props.onCancel()}
    >
      {createPortal(
        <div ref={box} className="fc-dlg" role="dialog" data-testid={props.testId} aria-label={props.label} onKeyDown={props.onKeyDown}>
          <div className="fc-dlg-head">{props.head}</div>
          <div className="fc-dlg-body">{props.children}</div>
          <div className="fc-dlg-foot">{props.foot}</div>
        </div>,
        document.body,
      )}
    </div>
  );
}
