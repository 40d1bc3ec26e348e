// How one uPlot chart of the plot panel is set up: the library loaded on first
// use, the theme's colours, and the axes, series and draw hooks built from the
// plot settings and channels.
import type uPlotType from 'uplot';
import { curveBreaks } from './plotColumns';
import { formatPlotValue, formatPlotX, formatTimeTicks, formatValueTicks } from './plotMath';
import { drawOverlay } from './plotOverlay';
import { createDenseLayer } from './plotDense';
import { isTime, type UPlot, type View } from './plotView';

export type UPlotCtor = typeof uPlotType;

let uplotModule: Promise<UPlotCtor> | null = null;
/** The chart library, loaded when the first chart is built. */
export function loadUPlot(): Promise<UPlotCtor> {
  uplotModule ??= Promise.all([import('uplot'), import('uplot/dist/uPlot.min.css')]).then(([m]) => m.default);
  return uplotModule;
}

const FONT_AXIS = '10px "Cascadia Mono", Consolas, monospace';

function themeColor(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

let measureCtx: CanvasRenderingContext2D | null | undefined;
/** How wide an axis text is drawn; 6.5 px a character where the page cannot measure. */
function axisTextWidth(text: string): number {
  if (measureCtx === undefined) measureCtx = document.createElement('canvas').getContext('2d');
  if (!measureCtx) return 6.5 * text.length;
  measureCtx.font = FONT_AXIS;
  return measureCtx.measureText(text).width;
}

/** The colours the chart and its overlay draw with, from the page's theme. */
export function plotThemeColors(): View['colors'] {
  return {
    dim: themeColor('--text-dim', '#8b93a1'),
    soft: themeColor('--border-soft', '#1d2229'),
    accent: themeColor('--accent', '#4e9cef'),
  };
}

/** The chart's options for the view's channels and settings; `onArea` hears where the plot area lies. */
export function plotChartOptions(
  UPlotCls: UPlotCtor,
  view: View,
  size: { width: number; height: number },
  onArea: (u: UPlot) => void,
): uPlotType.Options {
  const s = view.settings;
  const time = isTime(s);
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
  return {
    width: size.width,
    height: size.height,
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
        // the chart hands over the step between its ticks too: a lone tick says its time to it
        values: (_u, splits, _axis, _space, step) => (time ? formatTimeTicks(splits, step) : formatValueTicks(splits, 2)),
      },
      {
        stroke: dim,
        grid,
        ticks,
        font: FONT_AXIS,
        values: (_u, splits) => (s.stack ? splits.map(() => '') : formatValueTicks(splits, 3)),
        // wide enough for the longest tick text, besides the ticks and their gap
        size: (_u, values) =>
          s.stack ? 12 : Math.max(40, Math.ceil(18 + Math.max(0, ...(values ?? []).map((t) => axisTextWidth(String(t)))))),
      },
    ],
    series: [
      { label: time ? 't' : 'x', value: (_u, v) => formatPlotX(v, time) },
      ...view.channels.map((c, i) => ({
        label: c.name,
        stroke: c.color,
        width: s.plotMode === 'points' ? 0 : s.lineWidth,
        show: c.visible,
        // the chart breaks curves at null only: the breaks are where the columns hold NaN
        spanGaps: false,
        gaps: (u: UPlot, si: number, i0: number, i1: number) => curveBreaks(u.data[0], u.data[si], i0, i1, (x) => u.valToPos(x, 'x', true)),
        points: { show: s.plotMode === 'points', size: 3, fill: c.color },
        paths: dense.wrap(pathOf(), c.color),
        value: (_u: UPlot, v: number | null) => {
          const m = view.maps[i];
          return formatPlotValue(v === null || v === undefined ? null : m ? (v - m.b) / m.a : v);
        },
      })),
    ],
    // the plot area's place in the panel, for the readout boxes, once the chart has taken a size
    hooks: { draw: [dense.draw, (u) => drawOverlay(u, view)], ready: [onArea], setSize: [onArea] },
  };
}
