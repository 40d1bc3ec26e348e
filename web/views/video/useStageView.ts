// The video stage's view of the image: the wheel zooms about the pointer (and keeps the page
// from scrolling), a drag with the main or middle button pans, a double click resets.
import { useEffect, useRef, useState, type PointerEvent, type RefObject } from 'react';

const ZOOM_MIN = 0.2;
const ZOOM_MAX = 8;
const LINE_PX = 33;

export interface StageView {
  zoom: number;
  x: number;
  y: number;
}

const HOME: StageView = { zoom: 1, x: 0, y: 0 };

export function useStageView(stage: RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState<StageView>(HOME);
  const drag = useRef<{ id: number; x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const dy = e.deltaMode === 1 ? e.deltaY * LINE_PX : e.deltaY;
      const r = el.getBoundingClientRect();
      const cx = e.clientX - (r.left + r.width / 2);
      const cy = e.clientY - (r.top + r.height / 2);
      setView((v) => {
        const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, v.zoom * Math.exp(-0.0012 * dy)));
        const k = zoom / v.zoom;
        return { zoom, x: cx - (cx - v.x) * k, y: cy - (cy - v.y) * k };
      });
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, [stage]);

  const handlers = {
    onPointerDown(e: PointerEvent<HTMLDivElement>) {
      if (e.button !== 0 && e.button !== 1) return;
      if (e.button === 1) e.preventDefault(); // no autoscroll
      e.currentTarget.setPointerCapture(e.pointerId);
      drag.current = { id: e.pointerId, x: e.clientX - view.x, y: e.clientY - view.y };
      setDragging(true);
    },
    onPointerMove(e: PointerEvent<HTMLDivElement>) {
      const d = drag.current;
      if (d && d.id === e.pointerId) setView((v) => ({ ...v, x: e.clientX - d.x, y: e.clientY - d.y }));
    },
    onPointerUp(e: PointerEvent<HTMLDivElement>) {
      if (drag.current?.id !== e.pointerId) return;
      drag.current = null;
      setDragging(false);
    },
    onDoubleClick() {
      setView(HOME);
    },
  };

  return { view, dragging, handlers };
}
