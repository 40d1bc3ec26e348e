// The pointer on one chart: wheel zoom per axis region, pan with the left
// button, box zoom with the middle button, double-click follow, the value tip,
// and placing, dragging and removing the measurement cursor lines.
import { grabbedLine } from './plotCursors';
import { areaPoint, lineDistances } from './plotGeometry';
import { cursorEdits, pressGestures, wheelZoom } from './plotGestures';
import { createValueTip, type TipEls } from './plotTip';
import type { UPlot, View } from './plotView';

/** Wheel zoom, pan, box zoom, double-click follow and the value tip on one chart. */
export function attachPointer(u: UPlot, view: View, cb: { followNow: () => void; recompute: () => void; tip: TipEls }): () => void {
  const { over, root } = u;
  const tip = createValueTip(u, view, cb.tip);
  const cursors = cursorEdits(u, view, cb.recompute);
  const press = pressGestures(u, view, cursors);

  const onWheel = (e: WheelEvent) => wheelZoom(u, view, e);
  const onHover = (e: MouseEvent) => {
    const at = areaPoint(u, e);
    tip.show(at.px, at.py);
    if (!view.drag && !view.pan && !view.box) {
      const near = grabbedLine(lineDistances(u, view, at));
      over.style.cursor = near ? (near.kind === 'x' ? 'ew-resize' : 'ns-resize') : '';
    }
  };
  const onDbl = (e: MouseEvent) => {
    if (!cursors.remove(areaPoint(u, e))) cb.followNow();
  };
  const onAux = (e: MouseEvent) => {
    if (e.button === 1) e.preventDefault();
  };

  root.addEventListener('wheel', onWheel, { passive: false });
  over.addEventListener('mousedown', press.onDown);
  over.addEventListener('mousemove', onHover);
  over.addEventListener('mouseleave', tip.hide);
  over.addEventListener('dblclick', onDbl);
  over.addEventListener('auxclick', onAux);
  return () => {
    root.removeEventListener('wheel', onWheel);
    over.removeEventListener('mousedown', press.onDown);
    over.removeEventListener('mousemove', onHover);
    over.removeEventListener('mouseleave', tip.hide);
    over.removeEventListener('dblclick', onDbl);
    over.removeEventListener('auxclick', onAux);
    press.stopListening();
    tip.hide();
  };
}
