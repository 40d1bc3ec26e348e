// The 2D plot panel: the plot store's channels as live uPlot curves, fed on a
// 120 ms timer only while new samples arrived and the panel and page are on
// screen. Follows the newest data by default; wheel zoom per axis region,
// pan with the left button, box zoom with the middle button, Auto / Reset /
// Fit Y, a value tip, measurement cursors, and drops of legend fields from the
// templates panel.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent as ReactDragEvent, type ReactNode } from 'react';
import type uPlotType from 'uplot';
import { pick } from '../../shell/i18n';
import { Chevron, Icon } from '../../shell/ui/icons';
import {
  addPlotChannel,
  buildPlotColumns,
  clearPlotChannels,
  clearPlotDirty,
  countPlotPointsAfter,
  getPlotColumns,
  getLatestPlotX,
  getPlotWindow,
  plotMergeCount,
  isPlotDirty,
  nextPlotColor,
  plotChannelRate,
  removePlotChannel,
  setPlotChannelColor,
  soloPlotChannel,
  updatePlotSettings,
  usePlotSnapshot,
  type PlotChannel,
  type PlotColumns,
  type PlotSettings,
} from './plotStore';
import {
  PLOT_BUILD_SECONDS,
  PLOT_DRAW_POINTS,
  PLOT_REFRESH_MS,
  followSpan,
  followWindow,
  formatPlotValue,
  formatPlotX,
  formatTimeTick,
  interpolateAt,
  parseFieldDrop,
  plotYRange,
  stackBands,
  wheelFactor,
  zoomAbout,
  type BandMap,
  type PlotBand,
  type Range,
} from './plotMath';
import { PlotMenu } from './PlotMenu';
import { PlotMeasure, type PlotArea } from './PlotMeasure';
import { drawOverlay } from './plotOverlay';
import { createDenseLayer } from './plotDense';
import {
  NO_CURSOR,
  amplitudeReadout,
  followLine,
  grabbedLine,
  placeCursor,
  readoutKey,
  removedLine,
  timeReadout,
  type CursorKind,
  type CursorLine,
  type LineDistance,
  type MeasureCursor,
  type MeasureReadout,
} from './plotCursors';
import { useSettings } from '../../shell/settings/appSettings';
import './plot.css';

type UPlot = uPlotType;
type UPlotCtor = typeof uPlotType;

let uplotModule: Promise<UPlotCtor> | null = null;
/** The chart library, loaded when the first chart is built. */
function loadUPlot(): Promise<UPlotCtor> {
  uplotModule ??= Promise.all([import('uplot'), import('uplot/dist/uPlot.min.css')]).then(([m]) => m.default);
  return uplotModule;
}

const FIELD_DRAG_TYPE = 'text/vs-field';
const TIP_DISTANCE = 28;
const PAN_START = 4;
const BOX_MIN = 6;
const FONT_AXIS = '10px "Cascadia Mono", Consolas, monospace';

function themeColor(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

// the plot's own toolbar pictures, in the shell's 14-pixel line style
function SvgIcon(props: { children: ReactNode }) {
  const s = 14;
  return (
    <svg width={s} height={s} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {props.children}
    </svg>
  );
}
const IconAutoScaleY = () => <SvgIcon><path d="M12 3v18M8 7l4-4 4 4M8 17l4 4 4-4M3 12h3M18 12h3" /></SvgIcon>;
const IconFit = () => <SvgIcon><path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" /></SvgIcon>;
const IconStack = () => <SvgIcon><path d="M3 7h18M3 12h18M3 17h18" /></SvgIcon>;
const IconCursorX = () => <SvgIcon><path d="M8 3v18M16 3v18M3 12h3M18 12h3" /></SvgIcon>;
const IconCursorY = () => <SvgIcon><path d="M3 8h18M3 16h18M12 3v3M12 18v3" /></SvgIcon>;

/** What the chart is built from; any change rebuilds it. */
function buildKey(channels: readonly PlotChannel[], s: PlotSettings, theme: string | null): string {
  return JSON.stringify([channels.map((c) => [c.id, c.visible, c.color, c.name]), s.grid, s.xSource, s.plotMode, s.lineWidth, s.lineStyle, s.stack, s.yMode, theme]);
}

interface View {
  chart: UPlot | null;
  follow: boolean;
  drawn: PlotColumns;
  startX: number | null;
  newestX: number | null;
  maps: (BandMap | null)[];
  bands: PlotBand[];
  ySet: boolean;
  pan: { x: number; y: number; px: number; py: number; xr: Range; yr: Range | null; moved: boolean } | null;
  box: { x0: number; y0: number; x1: number; y1: number } | null;
  channels: readonly PlotChannel[];
  settings: PlotSettings;
  colors: { dim: string; soft: string; accent: string };
  cursors: { x: MeasureCursor; y: MeasureCursor };
  /** the cursor line being dragged */
  drag: { kind: CursorKind; line: CursorLine } | null;
  /** what the readouts shown were computed from */
  readoutKey: string;
  /** the store's count of fresh merges at the last refresh, and whether the refresh waited a tick after one */
  merges: number;
  waited: boolean;
}

const EMPTY: PlotColumns = { x: [], cols: [] };

function xRange(u: UPlot): Range | null {
  const { min, max } = u.scales.x;
  return min == null || max == null ? null : [min, max];
}
function yRange(u: UPlot): Range | null {
  const { min, max } = u.scales.y;
  return min == null || max == null ? null : [min, max];
}
const isTime = (s: PlotSettings) => s.xSource === 'time';

export function PlotPanel() {
  const { channels, settings } = usePlotSnapshot();
  const wrapRef = useRef<HTMLDivElement>(null);
  const chartRef = useRef<HTMLDivElement>(null);
  const crossV = useRef<HTMLDivElement>(null);
  const crossH = useRef<HTMLDivElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme'));
  const [newPoints, setNewPoints] = useState(0);
  const [dropping, setDropping] = useState(false);
  const [, setTick] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const zoom = (useSettings().zoom || 100) / 100;
  const view = useRef<View>({
    chart: null,
    follow: true,
    drawn: EMPTY,
    startX: null,
    newestX: null,
    maps: [],
    bands: [],
    ySet: false,
    pan: null,
    box: null,
    channels,
    settings,
    colors: { dim: '#8b93a1', soft: '#1d2229', accent: '#4e9cef' },
    cursors: { x: NO_CURSOR, y: NO_CURSOR },
    drag: null,
    readoutKey: '',
    merges: -1,
    waited: false,
  }).current;
  const [readouts, setReadouts] = useState<{ x: MeasureReadout | null; y: MeasureReadout | null }>({ x: null, y: null });
  const [placed, setPlaced] = useState(false);
  const [area, setArea] = useState<PlotArea | null>(null);
  view.channels = channels;
  view.settings = settings;

  const visible = useMemo(() => channels.map((c) => c.visible), [channels]);
  const visRef = useRef(visible);
  visRef.current = visible;

  /** New readouts, shown only when something they depend on changed. */
  const recompute = useCallback(() => {
    const s = view.settings;
    const { x: cx, y: cy } = view.cursors;
    setPlaced((s.cursorX && (cx.a !== null || cx.b !== null)) || (s.cursorY && (cy.a !== null || cy.b !== null)));
    if (!view.chart || (!s.cursorX && !s.cursorY)) {
      if (view.readoutKey !== '') setReadouts({ x: null, y: null });
      view.readoutKey = '';
      return;
    }
    const all = getPlotColumns();
    const key = readoutKey({ x: s.cursorX, y: s.cursorY }, cx, cy, all.x.length);
    if (key === view.readoutKey) return;
    view.readoutKey = key;
    setReadouts({
      x: s.cursorX ? timeReadout(cx, view.channels, all) : null,
      y: s.cursorY ? amplitudeReadout(cy, view.channels, s.stack ? { maps: view.maps, bands: view.bands } : null) : null,
    });
  }, [view]);

  const clearCursor = (kind: CursorKind) => {
    view.cursors = { ...view.cursors, [kind]: NO_CURSOR };
    view.readoutKey = '-';
    view.chart?.redraw(false);
    recompute();
  };

  // switching a kind off clears its lines, stacking on or off the amplitude lines
  const prevSwitch = useRef({ cursorX: settings.cursorX, cursorY: settings.cursorY, stack: settings.stack, yAuto: settings.yAuto });
  useEffect(() => {
    const p = prevSwitch.current;
    if (p.cursorX && !settings.cursorX) view.cursors = { ...view.cursors, x: NO_CURSOR };
    if ((p.cursorY && !settings.cursorY) || p.stack !== settings.stack) view.cursors = { ...view.cursors, y: NO_CURSOR };
    prevSwitch.current = { cursorX: settings.cursorX, cursorY: settings.cursorY, stack: settings.stack, yAuto: settings.yAuto };
    view.chart?.redraw(false);
    recompute();
  }, [settings.cursorX, settings.cursorY, settings.stack, settings.yAuto, view, recompute]);

  // chips show rates: redraw once a second
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, []);

  useEffect(() => {
    const mo = new MutationObserver(() => setTheme(document.documentElement.getAttribute('data-theme')));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => mo.disconnect();
  }, []);

  /** Rows for the chart: band-mapped in stacked mode. */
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

  const readArea = (u: UPlot) => {
    const o = u.over;
    setArea((a) =>
      a && a.left === o.offsetLeft && a.top === o.offsetTop && a.width === o.offsetWidth && a.height === o.offsetHeight
        ? a
        : { left: o.offsetLeft, top: o.offsetTop, width: o.offsetWidth, height: o.offsetHeight },
    );
  };

  // chart build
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
      view.colors = {
        dim: themeColor('--text-dim', '#8b93a1'),
        soft: themeColor('--border-soft', '#1d2229'),
        accent: themeColor('--accent', '#4e9cef'),
      };
      const { dim, soft } = view.colors;
      const grid = { stroke: s.grid ? soft : 'transparent', width: 1 };
      const ticks = { stroke: soft, width: 1 };
      const paths = UPlotCls.paths;
      const pathOf = () => {
        if (s.lineStyle === 'step') return paths.stepped?.({ align: 1 });
        if (s.lineStyle === 'smooth' && !s.stack) return paths.spline?.();
        return paths.linear?.();
      };
      const dense = createDenseLayer(() => UPlotCls.pxRatio);
      const newest = getLatestPlotX();
      view.newestX = newest;
      const cols = getPlotColumns();
      view.merges = plotMergeCount();
      view.startX = cols.x.length ? cols.x[0] : null;
      const initial = prepare(time && newest !== null ? getPlotWindow(newest - PLOT_BUILD_SECONDS, newest, PLOT_DRAW_POINTS) : buildPlotColumns(PLOT_DRAW_POINTS));
      view.drawn = initial;
      const w = Math.max(host.clientWidth, 80);
      const h = Math.max(host.clientHeight, 60);
      const opts: uPlotType.Options = {
        width: w,
        height: h,
        cursor: { x: false, y: false, drag: { x: false, y: false, setScale: false }, points: { size: 4 }, bind: { dblclick: () => null } },
        legend: { show: true, live: true },
        select: { show: false, left: 0, top: 0, width: 0, height: 0 },
        scales: {
          x: { time: false, auto: false },
          y: s.stack ? { auto: false, range: () => [0, 1] } : { auto: false },
        },
        axes: [
          {
            stroke: dim,
            grid,
            ticks,
            font: FONT_AXIS,
            space: 88,
            values: (_u, splits) => splits.map((v) => (time ? formatTimeTick(v) : Number.isInteger(v) ? String(v) : v.toFixed(2))),
          },
          {
            stroke: dim,
            grid,
            ticks,
            font: FONT_AXIS,
            values: (_u, splits) => splits.map((v) => (s.stack ? '' : formatPlotValue(v))),
            // wide enough for the longest tick text
            size: (_u, values) => (s.stack ? 12 : Math.max(40, 14 + 6.5 * Math.max(0, ...(values ?? []).map((t) => String(t).length)))),
          },
        ],
        series: [
          { label: time ? 't' : 'x', value: (_u, v) => formatPlotX(v, time) },
          ...view.channels.map((c, i) => ({
            label: c.name,
            stroke: c.color,
            width: s.plotMode === 'points' ? 0 : s.lineWidth,
            show: c.visible,
            spanGaps: true,
            points: { show: s.plotMode === 'points', size: 3, fill: c.color },
            paths: dense.wrap(pathOf(), c.color),
            value: (_u: UPlot, v: number | null) => {
              const m = view.maps[i];
              return formatPlotValue(v === null || v === undefined ? null : m ? (v - m.b) / m.a : v);
            },
          })),
        ],
        // the plot area's place in the panel, for the readout boxes, once the chart has taken a size
        hooks: { draw: [dense.draw, (u) => drawOverlay(u, view)], ready: [readArea], setSize: [readArea] },
      };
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
        setX(u, b > a ? [a, b] : [a - 0.5, b + 0.5]);
      }
      if (s.stack) setY(u, [0, 1]);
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
      const detach = attachPointer(u, view, { followNow, recompute, tip: { v: crossV.current, h: crossH.current, tip: tipRef.current } });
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // refresh
  useEffect(() => {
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
        view.follow && newest !== null ? followWindow(newest, span) : xr0 ?? (all.x.length ? [all.x[0], all.x[all.x.length - 1]] : [0, 1]);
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [channels]);

  const onDragOver = (e: ReactDragEvent) => {
    e.preventDefault();
    if (!dropping) setDropping(true);
  };
  const onDrop = (e: ReactDragEvent) => {
    e.preventDefault();
    setDropping(false);
    const f = parseFieldDrop(e.dataTransfer.getData(FIELD_DRAG_TYPE));
    if (f) addPlotChannel({ tplId: f.tplId, fieldId: f.fieldId, name: f.name, color: nextPlotColor() });
  };

  const btn = (on: boolean | null, title: string, onClick: () => void, icon: ReactNode, testId: string) => (
    <button type="button" className={`icon-btn${on ? ' primary' : ''}`} title={title} onClick={onClick} data-testid={testId}>
      {icon}
    </button>
  );

  return (
    <div className="plot" data-testid="panel-plot2d">
      <div className="plot-bar">
        {btn(
          settings.yAuto,
          settings.yAuto
            ? pick('Y 轴随视野自动缩放：开（波形始终占满面板）', 'Y follows the view: on (curves always fill the panel)')
            : pick('Y 轴随视野自动缩放：关（视野固定，波形更稳）', 'Y follows the view: off (fixed view, steadier curves)'),
          () => updatePlotSettings({ yAuto: !settings.yAuto }),
          <IconAutoScaleY />,
          'plot-yauto',
        )}
        {btn(
          null,
          pick(
            'Auto 自适应（执行一次）：X/Y 轴一步适配到全部数据的最佳观察范围（带边距），与 Y 轴连续自动缩放相互独立',
            'Auto (once): fit X and Y to all data with margins; independent of continuous Y scaling',
          ),
          fitOnce,
          <IconFit />,
          'plot-auto',
        )}
        {btn(null, pick('Y 轴适配视野', 'Fit Y to view'), fitYToView, <span className="plot-txt">Y</span>, 'plot-fit-y')}
        {btn(null, pick('复位视图', 'Reset view'), resetView, <span className="plot-txt">⟲</span>, 'plot-reset')}
        {channels.length > 0 && btn(null, pick('清空所有通道', 'Remove all channels'), clearPlotChannels, <Icon name="trash" />, 'plot-clear')}
        {btn(
          settings.stack,
          pick('多通道堆叠：每通道独立归一化，垂直均分显示（量纲不同的通道各看各的）', 'Stack channels: each normalised in its own band'),
          () => updatePlotSettings({ stack: !settings.stack }),
          <IconStack />,
          'plot-stack',
        )}
        {btn(
          settings.cursorX,
          pick('时间游标（垂直标尺）：开启后在图上单击依次放置 A、B，测 Δt 与各通道取值差', 'Time cursors (vertical): click the chart to place A and B; measures Δt and each channel\'s values'),
          () => updatePlotSettings({ cursorX: !settings.cursorX }),
          <IconCursorX />,
          'plot-cursor-x',
        )}
        {btn(
          settings.cursorY,
          pick('幅值游标（水平标尺）：开启后在图上单击依次放置 A、B，测 ΔV（堆叠模式按聚焦通道原始值）', 'Amplitude cursors (horizontal): click the chart to place A and B; measures ΔV (stacked: the focused channel\'s own values)'),
          () => updatePlotSettings({ cursorY: !settings.cursorY }),
          <IconCursorY />,
          'plot-cursor-y',
        )}
        <span className="plot-bar-spacer" />
        {channels.map((c) => {
          const rate = plotChannelRate(c.id);
          return (
            <span
              key={c.id}
              className="plot-chip"
              data-testid="plot-chip"
              title={`${pick('实际采样率约', 'Actual sample rate about')} ${rate.toFixed(0)} Hz${pick('（由设备输出率决定）', ' (set by the device)')}\n${pick('点击名称聚焦该通道（再点恢复全部）', 'Click the name to show only this channel (again for all)')}`}
            >
              <input type="color" className="color-input" value={c.color} onChange={(e) => setPlotChannelColor(c.id, e.target.value)} />
              <span className={`plot-chip-name${c.visible ? '' : ' off'}`} onClick={() => soloPlotChannel(c.id)}>
                {c.name}
              </span>
              {rate > 0 && <span className="plot-chip-hz">{rate.toFixed(0)}Hz</span>}
              <button type="button" className="tpl-del" onClick={() => removePlotChannel(c.id)} title={pick('移除通道', 'Remove channel')}>
                ×
              </button>
            </span>
          );
        })}
      </div>
      <div
        ref={wrapRef}
        className={`plot-wrap${dropping ? ' dropping' : ''}`}
        data-testid="plot-wrap"
        onDragOver={onDragOver}
        onDragLeave={() => setDropping(false)}
        onDrop={onDrop}
        onContextMenu={(e) => {
          if (!view.chart) return;
          e.preventDefault();
          setMenu({ x: e.clientX / zoom, y: e.clientY / zoom });
        }}
      >
        <div ref={chartRef} className="plot-chart" data-testid="plot-chart" />
        <div ref={crossV} className="plot-cross-v" />
        <div ref={crossH} className="plot-cross-h" />
        <div ref={tipRef} className="plot-hover-tip" data-testid="plot-tip" />
        {!channels.length && (
          <div className="plot-empty" data-testid="plot-empty">
            {pick('打开左侧「字段图例」的眼睛即可实时绘图', 'Open the eye of a field in the templates legend to plot it live')}
            <br />
            {pick(
              '左键拖动平移 · 中键框选缩放 · 双击保形回实时 · 滚轮缩放（轴区对应轴） · 右键图表更多设置',
              'Left drag pans · middle drag zooms a box · double-click follows again · wheel zooms (over an axis: that axis)',
            )}
          </div>
        )}
        {view.chart && (
          <PlotMeasure
            readouts={readouts}
            hint={{ show: (settings.cursorX || settings.cursorY) && !placed, both: settings.cursorX && settings.cursorY }}
            area={area}
            zoom={zoom}
            timeAxis={isTime(settings)}
            onClear={clearCursor}
          />
        )}
        {newPoints > 0 && (
          <button type="button" className="plot-follow-chip" data-testid="plot-follow-chip" title={pick('回到跟随模式，视野钉住最新数据', 'Follow the newest data again')} onClick={followNow}>
            {pick('跟最新', 'Follow')} · {newPoints} {pick('新点', 'new')}
            <Chevron size={11} />
          </button>
        )}
      </div>
      {menu && (
        <PlotMenu
          x={menu.x}
          y={menu.y}
          zoom={zoom}
          follow={view.follow}
          channels={channels}
          settings={settings}
          actions={{ fitOnce, followNow, fitYToView, resetView }}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

interface TipEls {
  v: HTMLDivElement | null;
  h: HTMLDivElement | null;
  tip: HTMLDivElement | null;
}

/** Wheel zoom, pan, box zoom, double-click follow and the value tip on one chart. */
function attachPointer(u: UPlot, view: View, cb: { followNow: () => void; recompute: () => void; tip: TipEls }): () => void {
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
      if (cursorX && v !== null && xr && xr[1] > xr[0]) out.push({ kind: 'x', line, dist: Math.abs(((v - xr[0]) / (xr[1] - xr[0])) * r.width - px) });
    }
    for (const line of ['a', 'b'] as const) {
      const v = view.cursors.y[line];
      if (cursorY && v !== null && yr && yr[1] > yr[0]) out.push({ kind: 'y', line, dist: Math.abs(((yr[1] - v) / (yr[1] - yr[0])) * r.height - py) });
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
