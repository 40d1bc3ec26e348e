// The value tip of one chart: the crosshair through the pointer and, near a visible channel's
// line, that channel's value (in its own units) and the x under the pointer.
import { formatPlotValue, formatPlotX, interpolateAt, type Range } from './plotMath';
import { isTime, xRange, yRange, type UPlot, type View } from './plotView';

const TIP_DISTANCE = 28;

export interface TipEls {
  v: HTMLDivElement | null;
  h: HTMLDivElement | null;
  tip: HTMLDivElement | null;
}

/** The channel whose line is nearest the pointer on the screen, within the tip's reach. */
function nearestChannel(view: View, x: number, py: number, yr: Range, height: number): { index: number; value: number } | null {
  const d = view.drawn;
  let best = -1;
  let bestDist = Infinity;
  let bestV = 0;
  view.channels.forEach((c, i) => {
    if (!c.visible) return;
    const val = interpolateAt(d.x, d.cols[i] ?? [], x);
    if (val === null) return;
    const dist = Math.abs(((yr[1] - val) / (yr[1] - yr[0])) * height - py);
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
      bestV = val;
    }
  });
  return best < 0 || bestDist > TIP_DISTANCE ? null : { index: best, value: bestV };
}

export function createValueTip(u: UPlot, view: View, els: TipEls) {
  const hide = () => {
    for (const el of [els.v, els.h, els.tip]) if (el) el.style.display = 'none';
  };

  const show = (px: number, py: number) => {
    const { v, h, tip } = els;
    const r = u.over.getBoundingClientRect();
    const wrapRect = u.root.parentElement?.getBoundingClientRect() ?? r;
    const ox = r.left - wrapRect.left;
    const oy = r.top - wrapRect.top;
    if (v) Object.assign(v.style, { display: 'block', left: `${ox + px}px`, top: `${oy}px`, bottom: 'auto', height: `${r.height}px` });
    if (h) Object.assign(h.style, { display: 'block', top: `${oy + py}px`, left: `${ox}px`, right: 'auto', width: `${r.width}px` });
    if (!tip) return;
    const xr = xRange(u);
    const yr = yRange(u);
    if (!xr || !yr || !view.drawn.x.length || yr[1] <= yr[0]) {
      tip.style.display = 'none';
      return;
    }
    const f = Math.min(1, Math.max(0, px / r.width));
    const x = xr[0] + f * (xr[1] - xr[0]);
    const near = nearestChannel(view, x, py, yr, r.height);
    if (!near) {
      tip.style.display = 'none';
      return;
    }
    const m = view.maps[near.index];
    const shown = m ? (near.value - m.b) / m.a : near.value;
    tip.textContent = `${formatPlotX(x, isTime(view.settings))} · ${formatPlotValue(shown)}`;
    tip.style.color = view.channels[near.index].color;
    tip.style.display = 'block';
    const left = px > r.width - 130 ? px - 118 : px + 10;
    const top = Math.min(Math.max(py - 26, 2), r.height - 20);
    tip.style.left = `${ox + left}px`;
    tip.style.top = `${oy + top}px`;
  };

  return { show, hide };
}
