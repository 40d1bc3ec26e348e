// What moves the chart's view: handing it rows, setting its scales, and the
// one-off commands of the toolbar and the context menu (follow, Auto, Reset, Fit Y).
import type { Dispatch, SetStateAction } from 'react';
import { getPlotColumns, getPlotWindow, type PlotColumns } from './plotStore';
import { PLOT_DRAW_POINTS, followSpan, followWindow, plotYRange, stackBands, type Range } from './plotMath';
import { isTime, xRange, type UPlot, type View, type VisibleRef } from './plotView';

export interface PlotViewActions {
  /** Rows for the chart: band-mapped in stacked mode. */
  prepare(data: PlotColumns): PlotColumns;
  hand(u: UPlot, data: PlotColumns): void;
  setX(u: UPlot, r: Range): void;
  setY(u: UPlot, r: Range | null): void;
  followNow(): void;
  fitOnce(): void;
  resetView(): void;
  fitYToView(): void;
}

export function plotViewActions(view: View, visRef: VisibleRef, setNewPoints: Dispatch<SetStateAction<number>>): PlotViewActions {
  const prepare = (data: PlotColumns): PlotColumns => {
    if (!view.settings.stack) {
      view.maps = [];
      view.bands = [];
      return data;
    }
    const st = stackBands(data, visRef.current);
    view.maps = st.maps;
    view.bands = st.bands;
    return st.data;
  };

  const hand = (u: UPlot, data: PlotColumns) => {
    view.drawn = data;
    u.setData([data.x as number[], ...(data.cols as (number | null)[][])], false);
  };

  const setY = (u: UPlot, r: Range | null) => {
    if (!r) return;
    view.ySet = true;
    u.setScale('y', { min: r[0], max: r[1] });
  };

  const setX = (u: UPlot, r: Range) => u.setScale('x', { min: r[0], max: r[1] });

  const followNow = () => {
    const u = view.chart;
    view.follow = true;
    setNewPoints(0);
    if (!u || view.newestX === null) return;
    const xr = xRange(u);
    setX(u, followWindow(view.newestX, followSpan(xr ? xr[1] - xr[0] : null, isTime(view.settings))));
  };

  const fitOnce = () => {
    const u = view.chart;
    const all = getPlotColumns();
    if (!u || !all.x.length) return;
    let first = all.x[0];
    let last = all.x[all.x.length - 1];
    if (last - first < 1e-9) {
      first -= 1;
      last += 1;
    }
    const m = 0.02 * (last - first);
    const r: Range = [first - m, last + m];
    view.follow = false;
    hand(u, prepare(getPlotWindow(r[0], r[1], PLOT_DRAW_POINTS)));
    setX(u, r);
    if (!view.settings.stack) setY(u, plotYRange(view.drawn, visRef.current, r[0], r[1], view.settings.yMode));
  };

  const resetView = () => {
    const u = view.chart;
    view.follow = true;
    setNewPoints(0);
    if (u && !view.settings.stack) setY(u, plotYRange(view.drawn, visRef.current, null, null, view.settings.yMode));
  };

  const fitYToView = () => {
    const u = view.chart;
    if (!u) return;
    const xr = xRange(u);
    setY(u, plotYRange(view.drawn, visRef.current, xr?.[0] ?? null, xr?.[1] ?? null, 'fit'));
  };

  return { prepare, hand, setX, setY, followNow, fitOnce, resetView, fitYToView };
}
