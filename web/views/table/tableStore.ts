// The frame table's rows: the newest frame rows, valid or not, collected only
// while a "table" panel is in the dock and gathered into one flush per 150 ms.
// Listeners hear of a flush only while the table is visible; otherwise the
// publication waits for the panel to come to the front. Frames the back end dropped for this
// page are counted, and the first row after such a gap is marked.
import {
  subscribeFrames,
  subscribeGaps,
  subscribeMissed,
  type FrameBatch,
  type FrameRow,
  type MissedDelta,
} from '../../shell/ipc/channelClient';
import { isPanelOpen, isPanelVisible, subscribePanelPresence } from '../../shell/common/panelPresence';
import { readText, writeText } from '../../shell/storage';
import { createStore, throttle, useStore } from '../../shell/store';

export interface TableSnapshot {
  /** oldest first; a published array is never changed in place */
  rows: readonly FrameRow[];
  paused: boolean;
  maxRows: number;
  /** rows were dropped for the limit since the last clearTable */
  capped: boolean;
  /** frames the back end dropped for this page while the table collected, since clearTable */
  skipped: number;
  /** rows that follow such a gap */
  gapBefore: ReadonlySet<FrameRow>;
}

export const TABLE_MAX_KEY = 'vs.tableMax';
export const TABLE_PANEL_ID = 'table';
export const TABLE_FLUSH_MS = 150;
export const DEFAULT_TABLE_MAX = 1000;
export const MIN_TABLE_MAX = 100;
/** the table panel's largest limit; a bigger stored value is taken as this */
export const MAX_TABLE_MAX = 50000;

/** The limit a stored or chosen value stands for. */
export function tableLimitOf(value: unknown): number {
  const n = typeof value === 'number' ? Math.floor(value) : parseInt(String(value ?? ''), 10);
  if (!Number.isFinite(n) || n < MIN_TABLE_MAX) return DEFAULT_TABLE_MAX;
  return Math.min(n, MAX_TABLE_MAX);
}

const store = createStore<TableSnapshot>({
  rows: [],
  paused: false,
  maxRows: tableLimitOf(readText(TABLE_MAX_KEY)),
  capped: false,
  skipped: 0,
  gapBefore: new Set(),
});
let rows: readonly FrameRow[] = store.getSnapshot().rows;
let paused = false;
let maxRows = store.getSnapshot().maxRows;
let capped = false;
let skipped = 0;
let gapBefore = new Set<FrameRow>();
let gapPending = false;
let pending: FrameRow[] = [];
let owed = false;
let started = false;

function publish(): void {
  owed = false;
  store.set({ rows, paused, maxRows, capped, skipped, gapBefore });
}

function keepNewest(list: readonly FrameRow[]): readonly FrameRow[] {
  if (list.length <= maxRows) return list;
  capped = true;
  return list.slice(list.length - maxRows);
}

/** Moves the pending rows into the table; publishes when the table is visible. */
export function flushTableRows(): void {
  flusher.cancel();
  if (!pending.length) return;
  // one copy of the references that stay
  const drop = rows.length + pending.length - maxRows;
  if (drop > 0) {
    capped = true;
    rows = drop >= rows.length ? pending.slice(drop - rows.length) : rows.slice(drop).concat(pending);
  } else {
    rows = rows.concat(pending);
  }
  pending = [];
  if (gapBefore.size > rows.length) {
    const kept = new Set(rows);
    gapBefore = new Set([...gapBefore].filter((r) => kept.has(r)));
  }
  if (isPanelVisible(TABLE_PANEL_ID)) publish();
  else owed = true;
}

const flusher = throttle(flushTableRows, TABLE_FLUSH_MS);

/** Takes one batch while a table panel exists (rows wait for the next flush). */
export function takeTableBatch(batch: FrameBatch): void {
  if (!batch.rows.length || !isPanelOpen(TABLE_PANEL_ID)) return;
  if (gapPending) {
    gapPending = false;
    gapBefore = new Set(gapBefore).add(batch.rows[0]);
  }
  for (const r of batch.rows) pending.push(r);
  flusher.schedule();
}

/** Messages were dropped here: the next row collected follows a gap. */
export function takeTableGap(): void {
  if (isPanelOpen(TABLE_PANEL_ID)) gapPending = true;
}

/** Counts the frames the back end dropped while the table collects. */
export function takeTableMissed(d: MissedDelta): void {
  if (!d.frames || !isPanelOpen(TABLE_PANEL_ID)) return;
  skipped += d.frames;
  if (isPanelVisible(TABLE_PANEL_ID)) publish();
  else owed = true;
}

export function initTableStore(): void {
  if (started) return;
  started = true;
  subscribeFrames(takeTableBatch);
  subscribeGaps(takeTableGap);
  subscribeMissed(takeTableMissed);
  subscribePanelPresence(() => {
    if (owed && isPanelVisible(TABLE_PANEL_ID)) publish();
  });
}

export function getTableSnapshot(): TableSnapshot {
  return store.getSnapshot();
}

export function subscribeTable(listener: () => void): () => void {
  return store.subscribe(listener);
}

export const tableStore: { getSnapshot(): TableSnapshot; subscribe(listener: () => void): () => void } = {
  getSnapshot: getTableSnapshot,
  subscribe: subscribeTable,
};

export function useTableSnapshot(): TableSnapshot {
  return useStore(tableStore);
}

export function setTablePaused(on: boolean): void {
  paused = on;
  publish();
}

/** Sets the limit (kept between 100 and the panel's largest), stores it and keeps the newest rows. */
export function setTableMaxRows(n: number): void {
  maxRows = Number.isFinite(n) ? Math.min(Math.max(Math.floor(n), MIN_TABLE_MAX), MAX_TABLE_MAX) : DEFAULT_TABLE_MAX;
  writeText(TABLE_MAX_KEY, String(maxRows));
  rows = keepNewest(rows);
  publish();
}

export function clearTable(): void {
  rows = [];
  capped = false;
  skipped = 0;
  gapBefore = new Set();
  gapPending = false;
  publish();
}
