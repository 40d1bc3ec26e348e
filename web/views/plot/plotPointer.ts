// The pointer on one chart: wheel zoom per axis region, pan with the left
// button, box zoom with the middle button, double-click follow, the value tip,
// and placing, dragging and removing the measurement cursor lines.
import { formatPlotValue, formatPlotX, interpolateAt, wheelFactor, zoomAbout, type Range } from './plotMath';
import { grabbedLine, placeCursor, removedLine, type CursorKind, type CursorLine, type LineDistance } from './plotCursors';
import { isTime, xRange, yRange, type UPlot, type View } from './plotView';

const TIP_DISTANCE = 28;
const PAN_START = 4;
const BOX_MIN = 6;

export interface TipEls {
  v: HTMLDivElement | null;
  h: HTMLDivElement | null;
  tip: HTMLDivElement | null;
}

/** Wheel zoom, pan, box zoom, double-click follow and the value tip on one chart. */
export function attachPointer(u: UPlot, view: View, cb: { followNow: () => void; recompute: () => void; tip: TipEls }): () => void {
  const over = u.over;
  const root = u.root;
  const area = () => over.getBoundingClientRect();

  /** The x and y under a point of the plot area, null where a range is unset or empty. */
  const valuesAt = (px: number, py: number, r: DOMRect) => {
    const xr = xRange(u);
    const yr = yRange(u);
    return {
      x: xr && xr[1] > xr[0] && r.width > 0 ? xr[0] + (px / r.width) * (xr[1] - xr[0]) : null,
      y: yr && yr[1] > yr[0] && r.height > 0 ? yr[1] - (py / r.height) * (yr[1] - yr[0]) : null,
    };
  };
  /** The placed lines of the kinds that are on, with their screen distance from the pointer. */
  const lineDistances = (px: number, py: number, r: DOMRect): LineDistance[] => {
    const out: LineDistance[] = [];
    const xr = xRange(u);
    const yr = yRange(u);
    const { cursorX, cursorY } = view.settings;
    for (const line of ['a', 'b'] as const) {
      const v = view.cursors.x[line];
      if (cursorX && v !== null && xr && xr[1] > xr[0])
        out.push({ kind: 'x', line, dist: Math.abs(((v - xr[0]) / (xr[1] - xr[0])) * r.width - px) });
    }
    for (const line of ['a', 'b'] as const) {
      const v = view.cursors.y[line];
      if (cursorY && v !== null && yr && yr[1] > yr[0])
        out.push({ kind: 'y', line, dist: Math.abs(((yr[1] - v) / (yr[1] - yr[0])) * r.height - py) });
    }
    return out;
  };
  const setLine = (kind: CursorKind, line: CursorLine, v: number) => {
    view.cursors = { ...view.cursors, [kind]: { ...view.cursors[kind], [line]: v } };
  };
  const cursorsChanged = () => {
    u.redraw(false);
    cb.recompute();
  };
  /** A click without movement places the next line of each kind that is on. */
  const place = (px: number, py: number, r: DOMRect) => {
    const { cursorX, cursorY } = view.settings;
    if (!cursorX && !cursorY) return;
    const at = valuesAt(px, py, r);
    if (at.x === null || at.y === null) return;
    if (cursorX) view.cursors = { ...view.cursors, x: placeCursor(view.cursors.x, at.x) };
    if (cursorY) view.cursors = { ...view.cursors, y: placeCursor(view.cursors.y, at.y) };
    cursorsChanged();
  };
  const hideTip = () => {
    for (const el of [cb.tip.v, cb.tip.h, cb.tip.tip]) if (el) el.style.display = 'none';
  };

  const showTip = (px: number, py: number) => {
    const { v, h, tip } = cb.tip;
    const r = area();
    const wrapRect = root.parentElement?.getBoundingClientRect() ?? r;
    const ox = r.left - wrapRect.left;
    const oy = r.top - wrapRect.top;
    if (v) Object.assign(v.style, { display: 'block', left: `${ox + px}px`, top: `${oy}px`, bottom: 'auto', height: `${r.height}px` });
    if (h) Object.assign(h.style, { display: 'block', top: `${oy + py}px`, left: `${ox}px`, right: 'auto', width: `${r.width}px` });
    if (!tip) return;
    const xr = xRange(u);
    const yr = yRange(u);
    const d = view.drawn;
    if (!xr || !yr || !d.x.length || yr[1] <= yr[0]) {
      tip.style.display = 'none';
      return;
    }
    const f = Math.min(1, Math.max(0, px / r.width));
    const x = xr[0] + f * (xr[1] - xr[0]);
    let best = -1;
    let bestDist = Infinity;
    let bestV = 0;
    view.channels.forEach((c, i) => {
      if (!c.visible) return;
      const val = interpolateAt(d.x, d.cols[i] ?? [], x);
      if (val === null) return;
      const dist = Math.abs(((yr[1] - val) / (yr[1] - yr[0])) * r.height - py);
      if (dist < bestDist) {
        bestDist = dist;
        best = i;
        bestV = val;
      }
    });
    if (best < 0 || bestDist > TIP_DISTANCE) {
      tip.style.display = 'none';
      return;
    }
    const m = view.maps[best];
    const shown = m ? (bestV - m.b) / m.a : bestV;
    tip.textContent = `${formatPlotX(x, isTime(view.settings))} · ${formatPlotValue(shown)}`;
    tip.style.color = view.channels[best].color;
    tip.style.display = 'block';
    const left = px > r.width - 130 ? px - 118 : px + 10;
    const top = Math.min(Math.max(py - 26, 2), r.height - 20);
    tip.style.left = `${ox + left}px`;
    tip.style.top = `${oy + top}px`;
  };

  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const r = area();
    const factor = wheelFactor(e.deltaY, e.deltaMode === 1);
    const px = e.clientX - r.left;
    const py = e.clientY - r.top;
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
  };

  const onDown = (e: MouseEvent) => {
    const r = area();
    const px = e.clientX - r.left;
    const py = e.clientY - r.top;
    if (e.button === 0) {
      // a press on a cursor line drags that line instead of panning
      const grab = grabbedLine(lineDistances(px, py, r));
      const xr = xRange(u);
      if (grab) view.drag = { kind: grab.kind, line: grab.line };
      else if (!xr) return;
      else view.pan = { x: e.clientX, y: e.clientY, px, py, xr, yr: yRange(u), moved: false };
    } else if (e.button === 1) {
      e.preventDefault();
      view.box = { x0: px, y0: py, x1: px, y1: py };
    } else return;
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  };

  const onMove = (e: MouseEvent) => {
    const r = area();
    const pan = view.pan;
    const drag = view.drag;
    if (drag) {
      const v = valuesAt(e.clientX - r.left, e.clientY - r.top, r)[drag.kind];
      if (v === null) return;
      setLine(drag.kind, drag.line, v);
      cursorsChanged();
    } else if (pan) {
      const dx = e.clientX - pan.x;
      const dy = e.clientY - pan.y;
      if (!pan.moved && Math.abs(dx) + Math.abs(dy) < PAN_START) return;
      if (!pan.moved) {
        pan.moved = true;
        view.follow = false;
      }
      const wx = pan.xr[1] - pan.xr[0];
      const sx = (-dx / r.width) * wx;
      u.batch(() => {
        u.setScale('x', { min: pan.xr[0] + sx, max: pan.xr[1] + sx });
        if (pan.yr) {
          const sy = (dy / r.height) * (pan.yr[1] - pan.yr[0]);
          u.setScale('y', { min: pan.yr[0] + sy, max: pan.yr[1] + sy });
        }
      });
    } else if (view.box) {
      view.box.x1 = Math.min(Math.max(e.clientX - r.left, 0), r.width);
      view.box.y1 = Math.min(Math.max(e.clientY - r.top, 0), r.height);
      u.redraw(false);
    }
  };

  const onUp = () => {
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
    const pan = view.pan;
    view.pan = null;
    view.drag = null;
    if (pan && !pan.moved) place(pan.px, pan.py, area());
    const box = view.box;
    view.box = null;
    if (!box) return;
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

  const onHover = (e: MouseEvent) => {
    const r = area();
    const px = e.clientX - r.left;
    const py = e.clientY - r.top;
    showTip(px, py);
    if (!view.drag && !view.pan && !view.box) {
      const near = grabbedLine(lineDistances(px, py, r));
      over.style.cursor = near ? (near.kind === 'x' ? 'ew-resize' : 'ns-resize') : '';
    }
  };
  const onDbl = (e: MouseEvent) => {
    const r = area();
    const hit = removedLine(lineDistances(e.clientX - r.left, e.clientY - r.top, r));
    if (hit) {
      view.cursors = { ...view.cursors, [hit.kind]: { ...view.cursors[hit.kind], [hit.line]: null } };
      cursorsChanged();
    } else cb.followNow();
  };
  const onAux = (e: MouseEvent) => {
    if (e.button === 1) e.preventDefault();
  };

  root.addEventListener('wheel', onWheel, { passive: false });
  over.addEventListener('mousedown', onDown);
  over.addEventListener('mousemove', onHover);
  over.addEventListener('mouseleave', hideTip);
  over.addEventListener('dblclick', onDbl);
  over.addEventListener('auxclick', onAux);
  return () => {
    root.removeEventListener('wheel', onWheel);
    over.removeEventListener('mousedown', onDown);
    over.removeEventListener('mousemove', onHover);
    over.removeEventListener('mouseleave', hideTip);
    over.removeEventListener('dblclick', onDbl);
    over.removeEventListener('auxclick', onAux);
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
    hideTip();
  };
}
