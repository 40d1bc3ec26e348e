// What the pointer does to one chart: the wheel zooms the axis of the region it is over; a
// left press pans, or drags the measurement line it is on, and places the next lines when it
// does not move; a middle press draws a box to zoom into; a double click removes the line it
// is on, or else follows the newest data again.
import { grabbedLine, placeCursor, removedLine, type CursorKind, type CursorLine } from './plotCursors';
import { areaPoint, lineDistances, valuesAt, type AreaPoint } from './plotGeometry';
import { wheelFactor, zoomAbout, type Range } from './plotMath';
import { xRange, yRange, type UPlot, type View } from './plotView';

const PAN_START = 4;
const BOX_MIN = 6;

/** The measurement lines as the pointer edits them; every change redraws and recomputes the readouts. */
export function cursorEdits(u: UPlot, view: View, recompute: () => void) {
  const changed = () => {
    u.redraw(false);
    recompute();
  };
  return {
    /** A click without movement places the next line of each kind that is on. */
    place(at: AreaPoint) {
      const { cursorX, cursorY } = view.settings;
      if (!cursorX && !cursorY) return;
      const v = valuesAt(u, at);
      if (v.x === null || v.y === null) return;
      if (cursorX) view.cursors = { ...view.cursors, x: placeCursor(view.cursors.x, v.x) };
      if (cursorY) view.cursors = { ...view.cursors, y: placeCursor(view.cursors.y, v.y) };
      changed();
    },
    move(kind: CursorKind, line: CursorLine, v: number) {
      view.cursors = { ...view.cursors, [kind]: { ...view.cursors[kind], [line]: v } };
      changed();
    },
    /** Removes the line a double click is on; false when it is on none. */
    remove(at: AreaPoint): boolean {
      const hit = removedLine(lineDistances(u, view, at));
      if (!hit) return false;
      view.cursors = { ...view.cursors, [hit.kind]: { ...view.cursors[hit.kind], [hit.line]: null } };
      changed();
      return true;
    },
  };
}

type CursorEdits = ReturnType<typeof cursorEdits>;

/** The wheel zooms x about the pointer unless it is left of the area, and y unless it is below it. */
export function wheelZoom(u: UPlot, view: View, e: WheelEvent): void {
  e.preventDefault();
  const { px, py, r } = areaPoint(u, e);
  const factor = wheelFactor(e.deltaY, e.deltaMode === 1);
  const leftOfArea = px < 0 && py >= 0 && py <= r.height;
  const belowArea = py > r.height && px >= 0 && px <= r.width;
  const xr = xRange(u);
  const yr = yRange(u);
  if (!leftOfArea && xr) {
    const [a, b] = zoomAbout(xr, px / r.width, factor);
    view.follow = false;
    u.setScale('x', { min: a, max: b });
  }
  if (!belowArea && yr) {
    const base: Range = yr[1] > yr[0] ? yr : [yr[0] - 1, yr[1] + 1];
    // y grows upwards: the fraction is measured from the bottom
    const [a, b] = zoomAbout(base, 1 - py / r.height, factor);
    view.ySet = true;
    u.setScale('y', { min: a, max: b });
  }
}

/** A press and what follows it until the button is let go, the moves read from the whole window. */
export function pressGestures(u: UPlot, view: View, cursors: CursorEdits) {
  const pan = (e: MouseEvent, r: DOMRect) => {
    const p = view.pan!;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    if (!p.moved && Math.abs(dx) + Math.abs(dy) < PAN_START) return;
    if (!p.moved) {
      p.moved = true;
      view.follow = false;
    }
    const sx = (-dx / r.width) * (p.xr[1] - p.xr[0]);
    u.batch(() => {
      u.setScale('x', { min: p.xr[0] + sx, max: p.xr[1] + sx });
      if (p.yr) {
        const sy = (dy / r.height) * (p.yr[1] - p.yr[0]);
        u.setScale('y', { min: p.yr[0] + sy, max: p.yr[1] + sy });
      }
    });
  };

  const onMove = (e: MouseEvent) => {
    const at = areaPoint(u, e);
    const drag = view.drag;
    if (drag) {
      const v = valuesAt(u, at)[drag.kind];
      if (v !== null) cursors.move(drag.kind, drag.line, v);
    } else if (view.pan) {
      pan(e, at.r);
    } else if (view.box) {
      view.box.x1 = Math.min(Math.max(at.px, 0), at.r.width);
      view.box.y1 = Math.min(Math.max(at.py, 0), at.r.height);
      u.redraw(false);
    }
  };

  const zoomToBox = (box: NonNullable<View['box']>) => {
    const w = Math.abs(box.x1 - box.x0);
    const h = Math.abs(box.y1 - box.y0);
    u.batch(() => {
      if (w > BOX_MIN) {
        view.follow = false;
        u.setScale('x', { min: u.posToVal(Math.min(box.x0, box.x1), 'x'), max: u.posToVal(Math.max(box.x0, box.x1), 'x') });
      }
      if (h > BOX_MIN) {
        view.ySet = true;
        u.setScale('y', { min: u.posToVal(Math.max(box.y0, box.y1), 'y'), max: u.posToVal(Math.min(box.y0, box.y1), 'y') });
      }
    });
    u.redraw(false);
  };

  const stopListening = () => {
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
  };

  const onUp = () => {
    stopListening();
    const p = view.pan;
    view.pan = null;
    view.drag = null;
    if (p && !p.moved) cursors.place({ px: p.px, py: p.py, r: u.over.getBoundingClientRect() });
    const box = view.box;
    view.box = null;
    if (box) zoomToBox(box);
  };

  const onDown = (e: MouseEvent) => {
    const at = areaPoint(u, e);
    if (e.button === 0) {
      // a press on a cursor line drags that line instead of panning
      const grab = grabbedLine(lineDistances(u, view, at));
      const xr = xRange(u);
      if (grab) view.drag = { kind: grab.kind, line: grab.line };
      else if (!xr) return;
      else view.pan = { x: e.clientX, y: e.clientY, px: at.px, py: at.py, xr, yr: yRange(u), moved: false };
    } else if (e.button === 1) {
      e.preventDefault();
      view.box = { x0: at.px, y0: at.py, x1: at.px, y1: at.py };
    } else return;
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  };

  return { onDown, stopListening };
}
