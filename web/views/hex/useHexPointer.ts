// The mouse on the hex canvas: a left drag selects bytes (committed to hexSelection
// when it ends), a press on the right edge drags the scroll bar, a middle drag pans, and a
// right click opens the selection menu (selecting the byte under it first when it lies
// outside the selection).
import { useState } from 'react';
import { BYTES_PER_ROW, firstOffset, followsAt, hitTest, viewEndFromThumb } from './hexModel';
import { setHexSelection } from './hexSelection';
import { pageZoom } from './pageZoom';
import type { HexWindow } from './useHexWindow';
import type { MenuPlace } from './HexSelectionMenu';

export function useHexPointer(view: HexWindow, openMenu: (at: MenuPlace) => void) {
  const { st, canvasRef, total, rows, clampEnd, geometry, setFollow, markDirty } = view;
  const [cursor, setCursor] = useState('crosshair');

  const pointer = (e: { clientX: number; clientY: number }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / st.zf, y: (e.clientY - r.top) / st.zf };
  };
  const byteAt = (x: number, y: number) => hitTest(x, y, firstOffset(st.viewEnd, rows()), rows(), total());

  const commitSelection = () => {
    const sel = st.sel;
    const win = st.win;
    if (!sel || !win) return;
    const lo = Math.min(sel.anchor, sel.focus);
    const hi = Math.max(sel.anchor, sel.focus);
    const bytes: number[] = [];
    for (let off = lo; off <= hi; off++) {
      const i = off - win.start;
      if (i < 0 || i >= win.bytes.length) break;
      bytes.push(win.bytes[i]);
    }
    if (bytes.length) setHexSelection({ start: lo, end: hi, bytes });
  };

  const scrollTo = (y: number, grab: number) => {
    const r = viewEndFromThumb(y, grab, geometry());
    st.viewEnd = r.viewEnd;
    setFollow(r.follow);
    markDirty();
  };

  const onMouseDown = (e: React.MouseEvent) => {
    const { x, y } = pointer(e);
    if (e.button === 1) {
      e.preventDefault();
      st.drag = { kind: 'pan', y0: y, end0: st.viewEnd };
      setCursor('grabbing');
      const move = (ev: MouseEvent) => {
        if (st.drag?.kind !== 'pan') return;
        const py = pointer(ev).y;
        const tot = total();
        const end = clampEnd(st.drag.end0 + ((py - st.drag.y0) * rows() * BYTES_PER_ROW) / Math.max(1, st.h));
        st.viewEnd = end;
        setFollow(followsAt(end, tot));
        markDirty();
      };
      const up = () => {
        st.drag = null;
        setCursor('crosshair');
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
      return;
    }
    if (e.button !== 0) return;
    if (x >= st.w - 16 && total() > 0) {
      const g = geometry();
      const onThumb = y >= g.thumbTop && y <= g.thumbTop + g.thumbH;
      const grab = onThumb ? y - g.thumbTop : g.thumbH / 2;
      st.drag = { kind: 'scroll', grab };
      if (!onThumb) scrollTo(y, grab);
      return;
    }
    const off = byteAt(x, y);
    if (off === null) return;
    st.sel = { anchor: off, focus: off };
    st.drag = { kind: 'bytes' };
    markDirty();
  };

  const onMouseMove = (e: React.MouseEvent) => {
    const d = st.drag;
    if (!d || d.kind === 'pan') return;
    const { x, y } = pointer(e);
    if (d.kind === 'scroll') {
      scrollTo(y, d.grab);
      return;
    }
    const off = byteAt(x, y);
    if (off === null || !st.sel || st.sel.focus === off) return;
    st.sel = { ...st.sel, focus: off };
    markDirty();
  };

  const endDrag = () => {
    const d = st.drag;
    if (!d || d.kind === 'pan') return;
    st.drag = null;
    if (d.kind === 'bytes') commitSelection();
  };

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const { x, y } = pointer(e);
    const off = byteAt(x, y);
    if (off === null) return;
    const sel = st.sel;
    const inside = sel && off >= Math.min(sel.anchor, sel.focus) && off <= Math.max(sel.anchor, sel.focus);
    if (!inside) {
      st.sel = { anchor: off, focus: off };
      commitSelection();
      markDirty();
    }
    const z = pageZoom();
    openMenu({ x: e.clientX / z, y: e.clientY / z });
  };

  return { cursor, onMouseDown, onMouseMove, endDrag, onContextMenu };
}
