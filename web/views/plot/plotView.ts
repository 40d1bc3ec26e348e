// The plot panel's view state: what the chart shows and what the gestures are
// doing, kept in one mutable object so that uPlot's hooks, the pointer handlers
// and the refresh timer read the same values without re-rendering.
import { useMemo, useRef, type MutableRefObject } from 'react';
import type uPlotType from 'uplot';
import type { PlotChannel, PlotColumns, PlotSettings } from './plotStore';
import type { BandMap, PlotBand, Range } from './plotMath';
import { NO_CURSOR, type CursorKind, type CursorLine, type MeasureCursor } from './plotCursors';

export type UPlot = uPlotType;

export interface View {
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

/** Which channels are shown, as of the last render. */
export type VisibleRef = MutableRefObject<boolean[]>;

export const EMPTY: PlotColumns = { x: [], cols: [] };

export function xRange(u: UPlot): Range | null {
  const { min, max } = u.scales.x;
  return min == null || max == null ? null : [min, max];
}
export function yRange(u: UPlot): Range | null {
  const { min, max } = u.scales.y;
  return min == null || max == null ? null : [min, max];
}
export const isTime = (s: PlotSettings) => s.xSource === 'time';

/** The panel's one view object, holding the channels and settings of the latest render. */
export function usePlotView(channels: readonly PlotChannel[], settings: PlotSettings): { view: View; visRef: VisibleRef } {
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
  view.channels = channels;
  view.settings = settings;

  const visible = useMemo(() => channels.map((c) => c.visible), [channels]);
  const visRef = useRef(visible);
  visRef.current = visible;
  return { view, visRef };
}
