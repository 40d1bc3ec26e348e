// The 2D plot's data: the channels (one numeric field of one template each),
// one series per channel fed from the frame batches while a "plot2d" panel is
// in the dock, the view settings, and the merged columns behind the plot with
// an incremental cache. Samples do not notify: the panel polls the dirty flag.
import { subscribeFrames, subscribeGaps, type FrameBatch, type FrameField, type FrameRow } from '../../shell/ipc/channelClient';
import { isPanelOpen } from '../../shell/common/panelPresence';
import { readJson, writeJson } from '../../shell/storage';
import { createStore, useStore } from '../../shell/store';
import { randomId } from '../../shell/uuid';
import {
  createWindowThinner,
  lowerBound,
  mergeInto,
  mergePlotSeries,
  mergeRoom,
  projectRows,
  withRoom,
  writeAhead,
  type MergeRoom,
  type MergeState,
  type PlotColumns,
  type PlotSeries,
  type XProjection,
} from './plotColumns';
import { paletteColor } from '../common/palette';
import { templateRemovals } from '../common/templateRemovals';

export { decimateMinMax, mergePlotSeries, type PlotColumns, type PlotSeries } from './plotColumns';

export interface PlotChannel {
  id: string;
  tplId: string;
  /** the field id matched against FrameField.id ("<id>#<n>" for an item of a csv field) */
  fieldId: string;
  name: string;
  color: string;
  visible: boolean;
}

export interface PlotSettings {
  yMode: 'auto' | 'zero';
  grid: boolean;
  /** "time", "index" or "ch:" and a channel id */
  xSource: string;
  plotMode: 'line' | 'points';
  lineWidth: 1 | 2 | 3;
  lineStyle: 'linear' | 'step' | 'smooth';
  stack: boolean;
  cursorX: boolean;
  cursorY: boolean;
  yAuto: boolean;
}

export interface PlotSnapshot {
  channels: readonly PlotChannel[];
  settings: PlotSettings;
}

export type PlotChannelState = 'on' | 'hidden' | 'off';

export const PLOT_SETTINGS_KEY = 'vs.plotSettings';
export const PLOT_PANEL_ID = 'plot2d';
export const PLOT_SERIES_MAX = 30_000;
export const PLOT_COLUMN_BUDGET = 40_000;
export const PLOT_RATE_WINDOW_MS = 5_000;

export const DEFAULT_PLOT_SETTINGS: Readonly<PlotSettings> = Object.freeze({
  yMode: 'auto',
  grid: true,
  xSource: 'time',
  plotMode: 'line',
  lineWidth: 2,
  lineStyle: 'linear',
  stack: false,
  cursorX: false,
  cursorY: false,
  yAuto: false,
});

/** Settings from any source (storage, other parts of the page), each key checked. */
export function normalizePlotSettings(raw: unknown): PlotSettings {
  const d = DEFAULT_PLOT_SETTINGS;
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return { ...d };
  const o = raw as Record<string, unknown>;
  const bool = (k: string, def: boolean) => (typeof o[k] === 'boolean' ? (o[k] as boolean) : def);
  const cursor = (k: string) => (typeof o[k] === 'boolean' ? (o[k] as boolean) : o.cursors === true);
  const width = Number(o.lineWidth);
  return {
    yMode: o.yMode === 'zero' ? 'zero' : 'auto',
    grid: bool('grid', d.grid),
    xSource: typeof o.xSource === 'string' ? o.xSource : d.xSource,
    plotMode: o.plotMode === 'points' ? 'points' : 'line',
    lineWidth: width === 1 || width === 2 || width === 3 ? width : 2,
    lineStyle: o.lineStyle === 'step' || o.lineStyle === 'smooth' ? o.lineStyle : 'linear',
    stack: bool('stack', d.stack),
    cursorX: cursor('cursorX'),
    cursorY: cursor('cursorY'),
    yAuto: bool('yAuto', d.yAuto),
  };
}

function loadSettings(): PlotSettings {
  try {
    return normalizePlotSettings(readJson(PLOT_SETTINGS_KEY, { keepBad: true }));
  } catch {
    return { ...DEFAULT_PLOT_SETTINGS };
  }
}

function saveSettings(s: PlotSettings): void {
  try {
    writeJson(PLOT_SETTINGS_KEY, s);
  } catch {
    /* a failed write is not the user's problem here */
  }
}

const store = createStore<PlotSnapshot>({ channels: [], settings: loadSettings() });
const series = new Map<string, PlotSeries>();
let timeOrigin: number | null = null;
let dirty = false;
let started = false;

/** A csv field's channel becomes one channel per item; `known` holds the items made so far. */
interface CsvGroup {
  tplId: string;
  fieldId: string;
  name: string;
  known: Set<string>;
}
const csvGroups = new Map<string, CsvGroup>();
const groupKey = (tplId: string, fieldId: string) => `${tplId}\u0000${fieldId}`;

interface ColumnCache extends MergeState {
  /** x in x-source units, rows [0, length) in use like x and cols */
  proj: Float64Array;
  chanSig: string;
  projection: XProjection;
  /** the rows as handed out, made again when rows were added */
  rows: PlotColumns | null;
}
let cache: ColumnCache | null = null;
// caches replaced or dropped, newest last: the oldest lends its arrays to the
// next fresh merge. The newest may still be on the chart (rows handed out
// whole) and the chart may skip one refresh, so two are kept back.
const retired: ColumnCache[] = [];
let latest: ColumnCache | null = null;
// while the next fresh merge would have nothing to lend: its arrays, written ahead by refreshes
let room: MergeRoom | null = null;
let merges = 0;
const windowThinner = createWindowThinner();

const channels = () => store.getSnapshot().channels;
const settings = () => store.getSnapshot().settings;

function publish(next: Partial<PlotSnapshot>): void {
  store.set({ ...store.getSnapshot(), ...next });
}

// ---- channels and settings

export function subscribePlot(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function getPlotSnapshot(): PlotSnapshot {
  return store.getSnapshot();
}

export const plotStore: { getSnapshot(): PlotSnapshot; subscribe(listener: () => void): () => void } = {
  getSnapshot: getPlotSnapshot,
  subscribe: subscribePlot,
};

export function usePlotSnapshot(): PlotSnapshot {
  return useStore(plotStore);
}

function belongsTo(c: PlotChannel, tplId: string, fieldId: string): boolean {
  return c.tplId === tplId && (c.fieldId === fieldId || c.fieldId.startsWith(`${fieldId}#`));
}

export function addPlotChannel(ch: { tplId: string; fieldId: string; name: string; color: string }): boolean {
  const list = channels();
  if (list.some((c) => c.tplId === ch.tplId && c.fieldId === ch.fieldId)) return false;
  // a csv field already shown as its items
  if (csvGroups.has(groupKey(ch.tplId, ch.fieldId)) && list.some((c) => belongsTo(c, ch.tplId, ch.fieldId))) return false;
  const channel: PlotChannel = { id: randomId(), tplId: ch.tplId, fieldId: ch.fieldId, name: ch.name, color: ch.color, visible: true };
  publish({ channels: [...list, channel] });
  return true;
}

/** Drops groups none of whose channels remain. */
function forgetEmptyGroups(list: readonly PlotChannel[]): void {
  for (const [key, g] of csvGroups) {
    if (!list.some((c) => belongsTo(c, g.tplId, g.fieldId))) csvGroups.delete(key);
  }
}

function checkXSource(): void {
  const s = settings();
  if (!s.xSource.startsWith('ch:')) return;
  const id = s.xSource.slice(3);
  if (channels().some((c) => c.id === id)) return;
  const next = { ...s, xSource: 'time' };
  publish({ settings: next });
  saveSettings(next);
}

export function removePlotChannel(id: string): void {
  const list = channels().filter((c) => c.id !== id);
  series.delete(id);
  forgetEmptyGroups(list);
  publish({ channels: list });
  checkXSource();
}

/** Removes the template's channels, or only the field's (a csv field's items included). */
export function removePlotChannelsByTemplate(tplId: string, fieldId?: string | null): void {
  const doomed = channels().filter((c) => (fieldId ? belongsTo(c, tplId, fieldId) : c.tplId === tplId));
  for (const c of doomed) removePlotChannel(c.id);
}

function mapChannels(fn: (c: PlotChannel) => PlotChannel): void {
  publish({ channels: channels().map(fn) });
}

export function togglePlotChannel(id: string): void {
  mapChannels((c) => (c.id === id ? { ...c, visible: !c.visible } : c));
}

/** Shows or hides every channel of a field together (a csv field's items are one group). */
export function togglePlotField(tplId: string, fieldId: string): void {
  const mine = channels().filter((c) => belongsTo(c, tplId, fieldId));
  const show = !mine.some((c) => c.visible);
  mapChannels((c) => (belongsTo(c, tplId, fieldId) ? { ...c, visible: show } : c));
}

export function setPlotChannelColor(id: string, color: string): void {
  mapChannels((c) => (c.id === id ? { ...c, color } : c));
}

export function soloPlotChannel(id: string): void {
  const list = channels();
  const visible = list.filter((c) => c.visible);
  const onlyThis = visible.length === 1 && visible[0].id === id;
  mapChannels((c) => ({ ...c, visible: onlyThis ? true : c.id === id }));
  dirty = true;
}

export function clearPlotChannels(): void {
  series.clear();
  csvGroups.clear();
  timeOrigin = null;
  cache = latest = room = null;
  retired.length = 0;
  publish({ channels: [] });
  checkXSource();
}

export function nextPlotColor(): string {
  return paletteColor(channels().length);
}

export function plotChannelState(tplId: string, fieldId: string): PlotChannelState {
  let state: PlotChannelState = 'off';
  for (const c of channels()) {
    if (!belongsTo(c, tplId, fieldId)) continue;
    if (c.visible) return 'on';
    state = 'hidden';
  }
  return state;
}

export function plotChannelRate(id: string): number {
  const s = series.get(id);
  const n = s ? s.t.length : 0;
  if (!s || n < 2) return 0;
  const newest = s.t[n - 1];
  const from = lowerBound(s.t, newest - PLOT_RATE_WINDOW_MS);
  const k = n - from;
  const span = newest - s.t[from];
  if (k < 2 || !(span > 0)) return 0;
  return ((k - 1) / span) * 1000;
}

/** Merges a patch into the settings; the result passes the same checks as stored settings. */
export function updatePlotSettings(patch: Partial<PlotSettings>): void {
  const next = normalizePlotSettings({ ...settings(), ...patch });
  publish({ settings: next });
  saveSettings(next);
}

// ---- samples

export function appendPlotSample(channelId: string, tsMs: number, value: number): void {
  if (timeOrigin === null) timeOrigin = tsMs;
  let s = series.get(channelId);
  if (!s) series.set(channelId, (s = { t: [], v: [] }));
  s.t.push(tsMs);
  s.v.push(value);
  dirty = true;
  const n = s.t.length;
  if (n > PLOT_SERIES_MAX) {
    const cut = Math.floor(n / 2);
    s.t.splice(0, cut);
    s.v.splice(0, cut);
    cache = null;
  }
}

/** Turns a csv field's channel into channels of the items the row carries; new items join later. */
function expandCsvItems(row: FrameRow, list: PlotChannel[]): PlotChannel[] {
  let out = list;
  for (const g of csvGroups.values()) {
    if (g.tplId !== row.tplId) continue;
    const prefix = `${g.fieldId}#`;
    for (const f of row.fields) {
      if (f.text !== null || !f.id.startsWith(prefix) || g.known.has(f.id)) continue;
      g.known.add(f.id);
      const mine = out.filter((c) => belongsTo(c, g.tplId, g.fieldId));
      const visible = mine.length ? mine.some((c) => c.visible) : true;
      const item: PlotChannel = {
        id: randomId(),
        tplId: g.tplId,
        fieldId: f.id,
        name: `${g.name}${f.id.slice(prefix.length)}`,
        color: paletteColor(out.length),
        visible,
      };
      const last = out.reduce((at, c, i) => (belongsTo(c, g.tplId, g.fieldId) ? i : at), out.length - 1);
      out = [...out.slice(0, last + 1), item, ...out.slice(last + 1)];
    }
  }
  return out;
}

/** Finds channels of csv fields (their record carries text and items follow) and makes them groups. */
function adoptCsvChannels(row: FrameRow, list: readonly PlotChannel[]): boolean {
  let found = false;
  for (const c of list) {
    if (c.tplId !== row.tplId || c.fieldId.includes('#') || csvGroups.has(groupKey(c.tplId, c.fieldId))) continue;
    const prefix = `${c.fieldId}#`;
    const own = row.fields.find((f) => f.id === c.fieldId);
    if (own?.text == null || !row.fields.some((f) => f.text === null && f.id.startsWith(prefix))) continue;
    csvGroups.set(groupKey(c.tplId, c.fieldId), { tplId: c.tplId, fieldId: c.fieldId, name: c.name, known: new Set() });
    found = true;
  }
  return found;
}

function takeCsvItems(row: FrameRow): void {
  const before = channels();
  const adopted = adoptCsvChannels(row, before);
  if (!adopted && !csvGroups.size) return;
  let list = expandCsvItems(row, [...before]);
  if (adopted) {
    // the csv field's own channel never gets a number: its items stand in its place
    const parents = list.filter((c) => csvGroups.has(groupKey(c.tplId, c.fieldId)));
    for (const p of parents) series.delete(p.id);
    list = list.filter((c) => !csvGroups.has(groupKey(c.tplId, c.fieldId)));
  }
  if (list.length !== before.length || list.some((c, i) => c !== before[i])) {
    publish({ channels: list });
    checkXSource();
  }
}

function fieldOf(row: FrameRow, id: string): FrameField | undefined {
  for (const f of row.fields) if (f.id === id) return f;
  return undefined;
}

// the back end dropped frames for this page: the next samples do not follow on from the last
let gapPending = false;

export function takePlotBatch(batch: FrameBatch): void {
  if (!channels().length || !isPanelOpen(PLOT_PANEL_ID)) return;
  for (const row of batch.rows) {
    if (!row.valid) continue;
    takeCsvItems(row);
    if (gapPending) {
      gapPending = false;
      // a missing value at the gap: curves are not joined across it
      for (const c of channels()) if (series.get(c.id)?.t.length) appendPlotSample(c.id, row.tsMs, NaN);
    }
    for (const c of channels()) {
      if (c.tplId !== row.tplId) continue;
      const f = fieldOf(row, c.fieldId);
      if (f && f.text === null) appendPlotSample(c.id, row.tsMs, f.value);
    }
  }
}

/** Messages were dropped here; the curves break at the next sample. */
export function takePlotGap(): void {
  if (channels().length && isPanelOpen(PLOT_PANEL_ID)) gapPending = true;
}

export function initPlotStore(): void {
  if (started) return;
  started = true;
  checkXSource();
  subscribeFrames(takePlotBatch);
  subscribeGaps(takePlotGap);
  templateRemovals.subscribe(({ tplId, fieldId }) => removePlotChannelsByTemplate(tplId, fieldId));
}

// ---- columns

function projectionOf(list: readonly PlotChannel[], xSource: string): XProjection {
  if (xSource === 'index') return { kind: 'index' };
  if (xSource.startsWith('ch:')) {
    const col = list.findIndex((c) => c.id === xSource.slice(3));
    if (col >= 0) return { kind: 'channel', col };
  }
  return { kind: 'time', origin: timeOrigin ?? 0 };
}

/** Rows the cache may hold before the next build merges afresh. */
export function plotCacheLimit(budget: number): number {
  return Math.max(4000, Math.round(2.5 * budget));
}

/** How many times the columns were merged afresh (a reader's cue that rows were replaced, not only added). */
export function plotMergeCount(): number {
  return merges;
}

/** Rows of the next fresh merge's room written per refresh (about 0.6 MB over 8 channels). */
const WRITE_AHEAD_ROWS = 8192;

/**
 * Once the cache is half way to its limit and the next fresh merge would
 * have no retired arrays to lend, makes room for it and writes a slice of it.
 */
function prepareRoom(c: ColumnCache, budget: number): void {
  const limit = plotCacheLimit(budget);
  if (c.length < limit / 2 || retired.length + (latest ? 1 : 0) > 2) return;
  if (!room || room.cols.length !== c.cols.length) room = mergeRoom(c.cols.length, limit);
  if (room.written < room.x.length) writeAhead(room, WRITE_AHEAD_ROWS);
}

/** The room for a fresh merge of `channels` channels (once). */
function takeRoom(channels: number): MergeRoom | null {
  const r = room?.cols.length === channels ? room : null;
  room = null;
  return r;
}

/** Rows [from, length) of the cache projected to the x source. */
function project(c: ColumnCache, from: number): void {
  c.proj = withRoom(c.proj, c.x.length, from);
  projectRows(c.projection, c.x, c.cols, c.proj, from, c.length);
}

function rowsOf(c: ColumnCache): PlotColumns {
  const n = c.length;
  if (!c.rows || c.rows.x.length !== n) c.rows = { x: c.proj.subarray(0, n), cols: c.cols.map((col) => col.subarray(0, n)) };
  return c.rows;
}

/**
 * The merged columns of every channel (channel order), extended in place
 * while samples only arrive. Handed out as views of the cache's arrays, valid
 * until the rows have been merged afresh three times (the arrays are then reused).
 */
export function buildPlotColumns(budget: number): PlotColumns {
  const list = channels();
  const xSource = settings().xSource;
  const chanSig = `${xSource}|${list.map((c) => c.id).join(',')}`;
  const all = list.map((c) => series.get(c.id) ?? { t: [], v: [] });
  const lengths = all.map((s) => s.t.length);
  const c = cache;
  // the new points counted in: the limit holds after the extension, and a refresh meets the fresh merge in its first call
  const pending = c ? lengths.reduce((sum, n, i) => sum + n - (c.next[i] ?? 0), 0) : 0;
  if (c && c.chanSig === chanSig && lengths.every((n, i) => n >= c.next[i]) && c.length + pending <= plotCacheLimit(budget)) {
    const from = c.length;
    if (!pending) return rowsOf(c);
    // an empty cache may predate the time origin, which the first sample sets
    if (from === 0 && c.projection.kind === 'time') c.projection = { kind: 'time', origin: timeOrigin ?? 0 };
    mergeInto(all, c);
    project(c, from);
    prepareRoom(c, budget);
    return rowsOf(c);
  }
  if (latest) retired.push(latest);
  const lend = retired.length > 2 ? retired.shift()! : takeRoom(list.length);
  // room to grow up to the limit (or twice over while small) without copying on the way
  const merged = mergePlotSeries(all, budget, lend, (rows) => Math.min(plotCacheLimit(budget), 2 * rows));
  merged.next = lengths;
  const fresh: ColumnCache = {
    ...merged,
    proj: lend?.proj ?? new Float64Array(0),
    chanSig,
    projection: projectionOf(list, xSource),
    rows: null,
  };
  project(fresh, 0);
  cache = latest = fresh;
  merges++;
  return rowsOf(fresh);
}

export function getPlotColumns(): PlotColumns {
  return buildPlotColumns(PLOT_COLUMN_BUDGET);
}

const channelX = () => projectionOf(channels(), settings().xSource).kind === 'channel';

/** The rows around [x0, x1] (5 % margins), thinned to `limit` unless every row is in range. */
export function getPlotWindow(x0: number, x1: number, limit: number): PlotColumns {
  const all = getPlotColumns();
  const n = all.x.length;
  if (!n || channelX()) return all;
  const span = Math.max(x1 - x0, 1e-9);
  const from = lowerBound(all.x, x0 - 0.05 * span);
  const to = lowerBound(all.x, x1 + 0.05 * span);
  if (from === 0 && to === n) return all;
  if (to - from > limit) return windowThinner.thin(all.x, all.cols, limit, from, to, cache ?? undefined);
  return { x: all.x.slice(from, to), cols: all.cols.map((col) => col.slice(from, to)) };
}

export function getLatestPlotX(): number | null {
  const list = channels();
  const xSource = settings().xSource;
  if (projectionOf(list, xSource).kind === 'time') {
    let newest = -Infinity;
    for (const c of list) {
      const s = series.get(c.id);
      if (c.visible && s && s.t.length) newest = Math.max(newest, s.t[s.t.length - 1]);
    }
    return newest === -Infinity ? null : (newest - (timeOrigin ?? 0)) / 1000;
  }
  const { x, cols } = getPlotColumns();
  const shown = list.map((c) => c.visible);
  for (let r = x.length - 1; r >= 0; r--) {
    for (let j = 0; j < cols.length; j++) if (shown[j] && cols[j][r] === cols[j][r]) return x[r];
  }
  return null;
}

export function countPlotPointsAfter(value: number): number {
  const { x } = getPlotColumns();
  if (!channelX()) return x.length - lowerBound(x, value + 1e-12);
  let k = 0;
  for (let r = x.length - 1; r >= 0 && x[r] > value; r--) k++;
  return k;
}

export function isPlotDirty(): boolean {
  return dirty;
}

export function clearPlotDirty(): void {
  dirty = false;
}

export function getPlotTimeOrigin(): number {
  return timeOrigin ?? 0;
}
