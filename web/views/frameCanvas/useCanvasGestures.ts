// The pointer on the frame canvas: wheel scrolling, the scroll thumb, selecting
// cells by press and drag, hover for the tooltip, the context menu and double
// clicks on the header and footer.
import { useLayoutEffect, type RefObject } from 'react';
import { getZoomFactor } from '../../shell/common/theme';
import { setSelection } from '../templates/templateSelection';
import { contextMenuFor, doubleClickTarget, type CanvasMenu } from './frameCanvasGestures';
import { clampScroll, hitTestCanvas, scrollFromThumb, thumbGeometry, wheelRows } from './frameCanvasModel';
import { currentTemplate, realFrameLength, type CanvasState } from './frameCanvasState';

export interface CanvasGestureActions {
  markDirty: () => void;
  refreshTooltip: () => void;
  setMenu: (menu: { menu: CanvasMenu; x: number; y: number } | null) => void;
  openBoundary: (tplId: string, kind: 'hdr' | 'ftr') => void;
}

export function useCanvasGestures(st: CanvasState, canvasRef: RefObject<HTMLCanvasElement | null>, actions: CanvasGestureActions) {
  useLayoutEffect(() => {
    const cv = canvasRef.current;
    if (!cv) return;
    const { markDirty, refreshTooltip, setMenu, openBoundary } = actions;
    const onWheel = (e: WheelEvent) => {
      if (!e.deltaY) return;
      e.preventDefault();
      st.scroll = clampScroll(st.scroll + wheelRows(e.deltaY), st.layout?.scrollRange ?? 0);
      markDirty();
    };
    cv.addEventListener('wheel', onWheel, { passive: false });
    const local = (e: MouseEvent) => {
      const r = cv.getBoundingClientRect();
      const zf = st.w > 0 && r.width > 0 ? r.width / st.w : 1;
      return { x: (e.clientX - r.left) / zf, y: (e.clientY - r.top) / zf };
    };
    const hit = (x: number, y: number) => (st.layout ? hitTestCanvas(st.layout, st.cell, st.scroll, x, y) : null);
    const onDown = (e: PointerEvent) => {
      setMenu(null);
      if (e.button !== 0) return;
      const { x, y } = local(e);
      if (x >= st.w - 16) {
        const lay = st.layout;
        if (!lay || !lay.overflow) return;
        const g = thumbGeometry(lay, st.h, st.scroll);
        if (y >= g.top && y < g.top + g.len) st.thumb = { grab: y - g.top };
        else {
          st.thumb = { grab: g.len / 2 };
          st.scroll = scrollFromThumb(lay, st.h, y - g.len / 2);
        }
        markDirty();
        return;
      }
      const h = hit(x, y);
      st.selection = h ? { lo: h.offset, hi: h.offset } : null;
      st.drag = h ? { anchor: h.offset, x: e.clientX, y: e.clientY, moved: false } : null;
      markDirty();
    };
    const onMove = (e: PointerEvent) => {
      const { x, y } = local(e);
      if (st.thumb) {
        if (st.layout) st.scroll = scrollFromThumb(st.layout, st.h, y - st.thumb.grab);
        markDirty();
        return;
      }
      const h = hit(x, y);
      if (st.drag) {
        if (Math.abs(e.clientX - st.drag.x) + Math.abs(e.clientY - st.drag.y) > 4) st.drag.moved = true;
        if (st.drag.moved && h) st.selection = { lo: Math.min(st.drag.anchor, h.offset), hi: Math.max(st.drag.anchor, h.offset) };
        markDirty();
        return;
      }
      const offset = h ? h.offset : null;
      cv.style.cursor = !h ? 'default' : h.piece.block.kind === 'gap' ? 'crosshair' : 'pointer';
      st.hoverAt = h ? { x, y } : null;
      if (offset !== st.hover) {
        st.hover = offset;
        markDirty();
      } else refreshTooltip();
    };
    const onLeave = () => {
      st.hoverAt = null;
      refreshTooltip();
      if (st.hover !== null) {
        st.hover = null;
        markDirty();
      }
    };
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      const { x, y } = local(e);
      const h = hit(x, y);
      if (!h) return setMenu(null);
      const tplNow = currentTemplate(st);
      const d = contextMenuFor(tplNow, h.offset, st.selection, realFrameLength(st, tplNow));
      if (!d) return;
      st.selection = d.selection;
      markDirty();
      const z = getZoomFactor();
      setMenu({ menu: d.menu, x: e.clientX / z, y: e.clientY / z });
    };
    const onDouble = (e: MouseEvent) => {
      const { x, y } = local(e);
      const h = hit(x, y);
      const tplNow = currentTemplate(st);
      if (!h || !tplNow) return;
      const target = doubleClickTarget(tplNow, h.offset, realFrameLength(st, tplNow));
      if (target) openBoundary(tplNow.id, target);
    };
    const onUp = (e: PointerEvent) => {
      st.thumb = null;
      const drag = st.drag;
      st.drag = null;
      if (!drag) return markDirty();
      if (e.target !== cv) {
        st.selection = { lo: drag.anchor, hi: drag.anchor };
      } else if (!drag.moved && e.button !== 2) {
        const { x, y } = local(e);
        const h = hit(x, y);
        const tplNow = currentTemplate(st);
        const b = h?.piece.block;
        if (tplNow && b?.kind === 'fld' && b.fid) setSelection({ kind: 'field', templateId: tplNow.id, fieldId: b.fid });
        else if (tplNow && (b?.kind === 'hdr' || b?.kind === 'ftr')) setSelection({ kind: 'template', templateId: tplNow.id });
        else setSelection(null);
        st.selection = null;
      }
      markDirty();
    };
    cv.addEventListener('pointerdown', onDown);
    cv.addEventListener('pointermove', onMove);
    cv.addEventListener('pointerleave', onLeave);
    cv.addEventListener('contextmenu', onContext);
    cv.addEventListener('dblclick', onDouble);
    const onWindowMove = (e: PointerEvent) => {
      if (st.thumb && e.target !== cv) onMove(e);
    };
    window.addEventListener('pointermove', onWindowMove);
    window.addEventListener('pointerup', onUp);
    return () => {
      cv.removeEventListener('pointerdown', onDown);
      cv.removeEventListener('pointermove', onMove);
      cv.removeEventListener('pointerleave', onLeave);
      cv.removeEventListener('contextmenu', onContext);
      cv.removeEventListener('dblclick', onDouble);
      window.removeEventListener('pointermove', onWindowMove);
      window.removeEventListener('pointerup', onUp);
      cv.removeEventListener('wheel', onWheel);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- st and the canvas live as long as the panel: the listeners are set up once
  }, []);
}
