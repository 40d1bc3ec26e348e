// The chart's life: a uPlot chart built (and the old one destroyed) whenever
// the channels, the settings it is drawn with or the theme change, sized to
// its host, with the pointer handlers attached.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import {
  buildPlotColumns,
  getLatestPlotX,
  getPlotColumns,
  getPlotWindow,
  plotMergeCount,
  type PlotChannel,
  type PlotSettings,
} from './plotStore';
import { PLOT_BUILD_SECONDS, PLOT_DRAW_POINTS, plotYRange } from './plotMath';
import { NO_CURSOR } from './plotCursors';
import type { PlotArea } from './PlotMeasure';
import { loadUPlot, plotChartOptions, plotThemeColors } from './plotChartOptions';
import { attachPointer } from './plotPointer';
import type { PlotViewActions } from './plotViewActions';
import { EMPTY, isTime, type UPlot, type View, type VisibleRef } from './plotView';

/** What the chart is built from; any change rebuilds it. */
function buildKey(channels: readonly PlotChannel[], s: PlotSettings, theme: string | null): string {
  return JSON.stringify([
    channels.map((c) => [c.id, c.visible, c.color, c.name]),
    s.grid,
    s.xSource,
    s.plotMode,
    s.lineWidth,
    s.lineStyle,
    s.stack,
    s.yMode,
    theme,
  ]);
}

interface ChartDeps {
  view: View;
  visRef: VisibleRef;
  channels: readonly PlotChannel[];
  settings: PlotSettings;
  actions: PlotViewActions;
  recompute(): void;
  setNewPoints: Dispatch<SetStateAction<number>>;
}

export function usePlotChart({ view, visRef, channels, settings, actions, recompute, setNewPoints }: ChartDeps) {
  const chartRef = useRef<HTMLDivElement>(null);
  const crossV = useRef<HTMLDivElement>(null);
  const crossH = useRef<HTMLDivElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme'));
  const [area, setArea] = useState<PlotArea | null>(null);

  useEffect(() => {
    const mo = new MutationObserver(() => setTheme(document.documentElement.getAttribute('data-theme')));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => mo.disconnect();
  }, []);

  const readArea = (u: UPlot) => {
    const o = u.over;
    setArea((a) =>
      a && a.left === o.offsetLeft && a.top === o.offsetTop && a.width === o.offsetWidth && a.height === o.offsetHeight
        ? a
        : { left: o.offsetLeft, top: o.offsetTop, width: o.offsetWidth, height: o.offsetHeight },
    );
  };

  const key = buildKey(channels, settings, theme);
  useEffect(() => {
    let cancelled = false;
    const host = chartRef.current;
    view.chart?.destroy();
    view.chart = null;
    view.drawn = EMPTY;
    view.follow = true;
    view.ySet = false;
    setNewPoints(0);
    if (!view.settings.cursorX) view.cursors = { ...view.cursors, x: NO_CURSOR };
    if (!view.settings.cursorY) view.cursors = { ...view.cursors, y: NO_CURSOR };
    view.readoutKey = '-';
    recompute();
    if (!host || !view.channels.length) return;
    void loadUPlot().then((UPlotCls) => {
      if (cancelled) return;
      const s = view.settings;
      const time = isTime(s);
      view.colors = plotThemeColors();
      const newest = getLatestPlotX();
      view.newestX = newest;
      const cols = getPlotColumns();
      view.merges = plotMergeCount();
      view.startX = cols.x.length ? cols.x[0] : null;
      const initial = actions.prepare(
        time && newest !== null ? getPlotWindow(newest - PLOT_BUILD_SECONDS, newest, PLOT_DRAW_POINTS) : buildPlotColumns(PLOT_DRAW_POINTS),
      );
      view.drawn = initial;
      const size = { width: Math.max(host.clientWidth, 80), height: Math.max(host.clientHeight, 60) };
      const opts = plotChartOptions(UPlotCls, view, size, readArea);
      const u = new UPlotCls(opts, [initial.x as number[], ...(initial.cols as (number | null)[][])], host);
      view.chart = u;
      // leave the legend room below the plot
      const legend = u.root.querySelector('.u-legend') as HTMLElement | null;
      const fit = () => {
        const lh = legend?.offsetHeight ?? 0;
        u.setSize({ width: Math.max(host.clientWidth, 80), height: Math.max(host.clientHeight - lh, 60) });
      };
      fit();
      if (initial.x.length) {
        const a = initial.x[0];
        const b = initial.x[initial.x.length - 1];
        actions.setX(u, b > a ? [a, b] : [a - 0.5, b + 0.5]);
      }
      if (s.stack) actions.setY(u, [0, 1]);
      else {
        // a chart built while no samples arrive still shows the data it has; the range stays
        // provisional so that the first refresh with new samples sets it from fuller data
        const r = plotYRange(initial, visRef.current, null, null, s.yMode);
        if (r) u.setScale('y', { min: r[0], max: r[1] });
      }
      view.follow = true;
      view.readoutKey = '-';
      recompute();
      const ro = new ResizeObserver(fit);
      ro.observe(host);
      const detach = attachPointer(u, view, {
        followNow: actions.followNow,
        recompute,
        tip: { v: crossV.current, h: crossH.current, tip: tipRef.current },
      });
      const prev = u.destroy.bind(u);
      u.destroy = () => {
        ro.disconnect();
        detach();
        prev();
      };
    });
    return () => {
      cancelled = true;
      view.chart?.destroy();
      view.chart = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the chart is rebuilt only when its key (channels, settings, theme) changes
  }, [key]);

  return { chartRef, crossV, crossH, tipRef, area };
}
