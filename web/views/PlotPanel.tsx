// The 2D plot panel: the plot store's channels as live uPlot curves, fed on a
// 120 ms timer only while new samples arrived and the panel and page are on
// screen. Follows the newest data by default; wheel zoom per axis region,
// pan with the left button, box zoom with the middle button, Auto / Reset /
// Fit Y, a value tip, and drops of legend fields from the templates panel.
import { useEffect, useMemo, useRef, useState, type DragEvent as ReactDragEvent, type ReactNode } from 'react';
import type uPlotType from 'uplot';
import { pick } from '../shell/i18n';
import { Chevron, Icon } from '../shell/ui/icons';
import {
  addPlotChannel,
  buildPlotColumns,
  clearPlotChannels,
  clearPlotDirty,
  countPlotPointsAfter,
  getPlotColumns,
  getLatestPlotX,
  getPlotWindow,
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
import { useSettings } from '../shell/settings/appSettings';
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
  pan: { x: number; y: number; xr: Range; yr: Range | null; moved: boolean } | null;
  box: { x0: number; y0: number; x1: number; y1: number } | null;
  channels: readonly PlotChannel[];
  settings: PlotSettings;
  colors: { dim: string; soft: string; accent: string };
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
  }).current;
  view.channels = channels;
  view.settings = settings;

  const visible = useMemo(() => channels.map((c) => c.visible), [channels]);
  const visRef = useRef(visible);
  visRef.current = visible;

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
      const newest = getLatestPlotX();
      view.newestX = newest;
      const cols = getPlotColumns();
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
            paths: pathOf(),
            value: (_u: UPlot, v: number | null) => {
              const m = view.maps[i];
              return formatPlotValue(v === null || v === undefined ? null : m ? (v - m.b) / m.a : v);
            },
          })),
        ],
        hooks: { draw: [(u) => drawOverlay(u, view)] },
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
      const ro = new ResizeObserver(fit);
      ro.observe(host);
      const detach = attachPointer(u, view, { followNow, tip: { v: crossV.current, h: crossH.current, tip: tipRef.current } });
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
        const busy = view.pan?.moved || view.box;
        if (s.yAuto && !busy) setY(u, plotYRange(view.drawn, visRef.current, xr0?.[0] ?? null, xr0?.[1] ?? null, s.yMode));
        else if (!view.ySet) setY(u, plotYRange(view.drawn, visRef.current, null, null, s.yMode));
      }
      const after = !view.follow && xr0 ? countPlotPointsAfter(xr0[1]) : 0;
      setNewPoints((n) => (n === after ? n : after));
      if (view.follow && newest !== null && view.drawn.x.length > 1) setX(u, followWindow(newest, span));
      else u.redraw(false);
      // the view in numbers, for browser tests and inspection, once the chart has taken the new scales
      queueMicrotask(() => {
        const xr = xRange(u);
        wrap.dataset.follow = view.follow ? 'on' : 'off';
        wrap.dataset.view = xr ? `${xr[0]},${xr[1]},${newest ?? ''}` : '';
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

/** Start and newest markers, stacked band separators and labels, the box being drawn. */
function drawOverlay(u: UPlot, view: View) {
  const { ctx, bbox } = u;
  const dpr = devicePixelRatio || 1;
  const { dim, soft, accent } = view.colors;
  ctx.save();
  const xr = xRange(u);
  // label boxes drawn in this pass: a new one moves down past those it would cover
  const boxes: { x: number; y: number; w: number; h: number }[] = [];
  const place = (bx: number, by: number, tw: number) => {
    const h = 16 * dpr;
    for (let k = 0; k < 3; k++) {
      const hit = boxes.some((b) => bx < b.x + b.w + 4 * dpr && bx + tw + 4 * dpr > b.x && by - h / 2 < b.y + b.h / 2 + 2 * dpr && by + h / 2 + 2 * dpr > b.y - b.h / 2);
      if (!hit) break;
      by += 18 * dpr;
    }
    boxes.push({ x: bx, y: by, w: tw, h });
    return by;
  };
  const marker = (value: number | null, color: string, dashed: boolean, label: string) => {
    if (value === null || !xr || xr[1] <= xr[0]) return;
    const f = (value - xr[0]) / (xr[1] - xr[0]);
    if (f < -0.02 || f > 1.02) return;
    const px = Math.round(u.valToPos(value, 'x', true));
    ctx.beginPath();
    ctx.strokeStyle = color;
    ctx.lineWidth = (dashed ? 1 : 2) * dpr;
    ctx.setLineDash(dashed ? [5 * dpr, 4 * dpr] : []);
    ctx.moveTo(px, bbox.top);
    ctx.lineTo(px, bbox.top + bbox.height);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.font = `bold ${11 * dpr}px "Segoe UI", sans-serif`;
    const tw = ctx.measureText(label).width + 10 * dpr;
    const right = px + 6 * dpr + tw > bbox.left + bbox.width;
    const bx = right ? px - 6 * dpr - tw : px + 6 * dpr;
    const by = place(bx, bbox.top + 12 * dpr, tw);
    ctx.fillStyle = color;
    ctx.fillRect(bx, by - 8 * dpr, tw, 16 * dpr);
    ctx.fillStyle = '#fff';
    ctx.textBaseline = 'middle';
    ctx.fillText(label, bx + 5 * dpr, by);
  };
  if (view.drawn.x.length) {
    marker(view.startX, dim, true, pick('起', 'start'));
    marker(view.newestX, accent, false, pick('最新', 'newest'));
  }
  if (view.settings.stack && view.bands.length) {
    const n = view.bands.length;
    ctx.strokeStyle = soft;
    ctx.lineWidth = dpr;
    ctx.setLineDash([2 * dpr, 3 * dpr]);
    for (let k = 1; k < n; k++) {
      const y = bbox.top + bbox.height * (1 - k / n);
      ctx.beginPath();
      ctx.moveTo(bbox.left, y);
      ctx.lineTo(bbox.left + bbox.width, y);
      ctx.stroke();
    }
    ctx.setLineDash([]);
    ctx.font = `${10 * dpr}px "Segoe UI", sans-serif`;
    ctx.textBaseline = 'alphabetic';
    view.bands.forEach((b, i) => {
      const ch = view.channels[b.ci];
      if (!ch) return;
      ctx.fillStyle = ch.color;
      const mid = bbox.top + bbox.height * (1 - (i + 0.5) / n);
      ctx.fillText(`${ch.name}  [${formatPlotValue(b.lo)} ~ ${formatPlotValue(b.hi)}]`, bbox.left + 6 * dpr, mid - 4 * dpr);
    });
  }
  const box = view.box;
  if (box) {
    const x = Math.min(box.x0, box.x1) * dpr + bbox.left;
    const y = Math.min(box.y0, box.y1) * dpr + bbox.top;
    const w = Math.abs(box.x1 - box.x0) * dpr;
    const h = Math.abs(box.y1 - box.y0) * dpr;
    ctx.globalAlpha = 0.12;
    ctx.fillStyle = accent;
    ctx.fillRect(x, y, w, h);
    ctx.globalAlpha = 1;
    ctx.strokeStyle = accent;
    ctx.lineWidth = dpr;
    ctx.strokeRect(x, y, w, h);
  }
  ctx.restore();
}

interface TipEls {
  v: HTMLDivElement | null;
  h: HTMLDivElement | null;
  tip: HTMLDivElement | null;
}

/** Wheel zoom, pan, box zoom, double-click follow and the value tip on one chart. */
function attachPointer(u: UPlot, view: View, cb: { followNow: () => void; tip: TipEls }): () => void {
  const over = u.over;
  const root = u.root;
  const area = () => over.getBoundingClientRect();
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
      const xr = xRange(u);
      if (!xr) return;
      view.pan = { x: e.clientX, y: e.clientY, xr, yr: yRange(u), moved: false };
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
    if (pan) {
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
    view.pan = null;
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
    showTip(e.clientX - r.left, e.clientY - r.top);
  };
  const onDbl = () => cb.followNow();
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
