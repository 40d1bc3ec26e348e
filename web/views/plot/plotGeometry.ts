// Where the pointer is on one chart's plot area: its point in the area, the values under it,
// and the measurement lines that are on with their distance from it on the screen.
import type { LineDistance } from './plotCursors';
import { xRange, yRange, type UPlot, type View } from './plotView';

/** A pointer's place in the plot area, and the area itself. */
export interface AreaPoint {
  px: number;
  py: number;
  r: DOMRect;
}

export function areaPoint(u: UPlot, e: { clientX: number; clientY: number }): AreaPoint {
  const r = u.over.getBoundingClientRect();
  return { px: e.clientX - r.left, py: e.clientY - r.top, r };
}

/** The x and y under a point of the plot area, null where a range is unset or empty. */
export function valuesAt(u: UPlot, { px, py, r }: AreaPoint): { x: number | null; y: number | null } {
  const xr = xRange(u);
  const yr = yRange(u);
  return {
    x: xr && xr[1] > xr[0] && r.width > 0 ? xr[0] + (px / r.width) * (xr[1] - xr[0]) : null,
    y: yr && yr[1] > yr[0] && r.height > 0 ? yr[1] - (py / r.height) * (yr[1] - yr[0]) : null,
  };
}

/** The placed lines of the kinds that are on, with their screen distance from the pointer. */
export function lineDistances(u: UPlot, view: View, { px, py, r }: AreaPoint): LineDistance[] {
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
}
