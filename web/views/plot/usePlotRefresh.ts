// The chart's refresh: every 120 ms, while new samples arrived and the panel
// and page are on screen, the rows of the view's window handed to the chart,
// the y range kept to the data, and the view moved on while it follows.
import { useEffect, type Dispatch, type RefObject, type SetStateAction } from 'react';
import {
  clearPlotDirty,
  countPlotPointsAfter,
  getLatestPlotX,
  getPlotColumns,
  getPlotWindow,
  isPlotDirty,
  plotMergeCount,
  type PlotChannel,
} from './plotStore';
import { PLOT_DRAW_POINTS, PLOT_REFRESH_MS, followSpan, followWindow, plotYRange, type Range } from './plotMath';
import { followLine } from './plotCursors';
import type { PlotViewActions } from './plotViewActions';
import { isTime, xRange, yRange, type View, type VisibleRef } from './plotView';

interface RefreshDeps {
  view: View;
  visRef: VisibleRef;
  wrapRef: RefObject<HTMLDivElement | null>;
  channels: readonly PlotChannel[];
  actions: PlotViewActions;
  recompute(): void;
  setNewPoints: Dispatch<SetStateAction<number>>;
}

export function usePlotRefresh({ view, visRef, wrapRef, channels, actions, recompute, setNewPoints }: RefreshDeps): void {
  useEffect(() => {
    const { hand, prepare, setX, setY } = actions;
    const timer = setInterval(() => {
      const u = view.chart;
      const wrap = wrapRef.current;
      if (!u || !wrap || wrap.clientWidth <= 0 || document.visibilityState === 'hidden' || !isPlotDirty()) return;
      // columns merged afresh (tens of milliseconds) are drawn at the next tick, so that the two never share one task
      getPlotColumns();
      const merged = plotMergeCount() !== view.merges;
      view.merges = plotMergeCount();
      if (merged && !view.waited) {
        view.waited = true;
        return;
      }
      view.waited = false;
      clearPlotDirty();
      const s = view.settings;
      const time = isTime(s);
      const xr0 = xRange(u);
      const span = followSpan(xr0 ? xr0[1] - xr0[0] : null, time);
      const all = getPlotColumns();
      view.startX = all.x.length ? all.x[0] : null;
      const newest = getLatestPlotX();
      view.newestX = newest;
      const win: Range =
        view.follow && newest !== null
          ? followWindow(newest, span)
          : (xr0 ?? (all.x.length ? [all.x[0], all.x[all.x.length - 1]] : [0, 1]));
      hand(u, prepare(getPlotWindow(win[0], win[1], PLOT_DRAW_POINTS)));
      if (!s.stack) {
        const busy = view.pan?.moved || view.box || view.drag;
        if (s.yAuto && !busy) setY(u, plotYRange(view.drawn, visRef.current, xr0?.[0] ?? null, xr0?.[1] ?? null, s.yMode));
        else if (!view.ySet) setY(u, plotYRange(view.drawn, visRef.current, null, null, s.yMode));
      }
      const after = !view.follow && xr0 ? countPlotPointsAfter(xr0[1]) : 0;
      setNewPoints((n) => (n === after ? n : after));
      recompute();
      if (view.follow && newest !== null && view.drawn.x.length > 1) {
        const to = followWindow(newest, span);
        // placed time lines keep their place on screen while the curves move under them
        if (s.cursorX && !view.drag) {
          const c = view.cursors.x;
          view.cursors = { ...view.cursors, x: { a: followLine(c.a, xr0, to), b: followLine(c.b, xr0, to) } };
        }
        setX(u, to);
      } else u.redraw(false);
      // the view in numbers, for browser tests and inspection, once the chart has taken the new scales
      queueMicrotask(() => {
        const xr = xRange(u);
        wrap.dataset.follow = view.follow ? 'on' : 'off';
        wrap.dataset.view = xr ? `${xr[0]},${xr[1]},${newest ?? ''}` : '';
        const yr = yRange(u);
        wrap.dataset.yview = yr ? `${yr[0]},${yr[1]}` : '';
      });
    }, PLOT_REFRESH_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the timer reads the view through refs; only a new channel list restarts it
  }, [channels]);
}
