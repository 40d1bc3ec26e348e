// The frame archive behind the frame canvas: the newest valid frames with
// their bytes, taken only while a "framecanvas" panel is in the dock. Frame
// bytes are copied into one byte pool (the channel's message buffers are not
// kept alive) and each frame's position, time, stream offset and template sit
// in typed columns, so the archive's memory stays close to the bytes it counts.
// Rows are rebuilt from the columns when read. Where the back end dropped frames for this page
// the archive counts them and marks the first frame after the gap.
import {
  subscribeFrames,
  subscribeGaps,
  subscribeMissed,
  type FrameBatch,
  type FrameRow,
  type MissedDelta,
} from '../../shell/ipc/channelClient';
import { isPanelOpen } from '../../shell/common/panelPresence';
import { createStore, throttle } from '../../shell/store';

export interface ArchiveStats {
  frames: number;
  bytes: number;
  dropped: number;
  /** frames the back end dropped for this page while the archive collected, since the last clear */
  skipped: number;
  /** notifications sent so far */
  rev: number;
}

/** The archived frames, oldest first, read by position. */
export interface ArchiveList {
  readonly length: number;
  /** the frame at that position, or undefined outside 0 … length − 1 */
  at(index: number): FrameRow | undefined;
}

export interface FrameArchiveView {
  list: ArchiveList;
  /** archive position of each frame (bytes archived since the last clear before it) */
  prefix: ArrayLike<number>;
  totalBytes: number;
}

export const ARCHIVE_PANEL_ID = 'framecanvas';
export const ARCHIVE_MAX_BYTES = 4_194_304;
export const ARCHIVE_MAX_FRAMES = 200_000;
export const ARCHIVE_TRIM_BYTES = 3_145_728;
export const ARCHIVE_TRIM_FRAMES = 150_000;
export const ARCHIVE_NOTIFY_MS = 100;

interface TemplateTag {
  tplId: string;
  tplName: string;
  color: string;
}

const MIN_FRAMES = 1024;
const MIN_POOL = 64 * 1024;
const GROWTH = 1.25;

// Columns of the held frames live at [head, head + count).
let cap = 0;
let pos = new Float64Array(0);
let ts = new Float64Array(0);
let seqs = new Float64Array(0);
let tags = new Uint32Array(0);
let head = 0;
let count = 0;
/** frames removed from the front since the last clear: list position = absolute number − this */
let removed = 0;

// The byte pool holds archive positions [poolBase, poolBase + pool.length).
let pool = new Uint8Array(0);
let poolBase = 0;

let archived = 0;
let totalBytes = 0;
let dropped = 0;
let skipped = 0;
/** absolute numbers of the frames that follow a gap, rising */
let gapAbs: number[] = [];
let gapPending = false;
const tagList: TemplateTag[] = [];
const tagIndex = new Map<string, number>();
const counts = new Map<string, number>();
/** absolute frame number of each template's newest frame */
const latestAbs = new Map<string, number>();
const latestRow = new Map<string, FrameRow>();

const stats = createStore<ArchiveStats>({ frames: 0, bytes: 0, dropped: 0, skipped: 0, rev: 0 });
let pending = false;
let started = false;

function notifyNow(): void {
  stats.set({ frames: count, bytes: totalBytes, dropped, skipped, rev: stats.getSnapshot().rev + 1 });
}

const later = throttle(() => {
  if (!pending) return;
  pending = false;
  notifyNow();
}, ARCHIVE_NOTIFY_MS);

function requestNotify(): void {
  pending = true;
  later.schedule();
}

function tagOf(row: FrameRow): number {
  const key = `${row.tplId}\u0000${row.tplName}\u0000${row.color}`;
  let i = tagIndex.get(key);
  if (i === undefined) {
    i = tagList.length;
    tagList.push({ tplId: row.tplId, tplName: row.tplName, color: row.color });
    tagIndex.set(key, i);
  }
  return i;
}

/** Room for `more` frames behind the held ones; moves them to fresh columns when needed. */
function reserveFrames(more: number): void {
  if (head + count + more <= cap) return;
  const need = count + more;
  const next = need <= cap * 0.75 ? cap : Math.max(MIN_FRAMES, Math.ceil(need * GROWTH));
  const move = <A extends Float64Array | Uint32Array>(a: A, make: (n: number) => A): A => {
    const b = make(next);
    b.set(a.subarray(head, head + count));
    return b;
  };
  pos = move(pos, (n) => new Float64Array(n));
  ts = move(ts, (n) => new Float64Array(n));
  seqs = move(seqs, (n) => new Float64Array(n));
  tags = move(tags, (n) => new Uint32Array(n));
  cap = next;
  head = 0;
}

/**
 * Room for `more` bytes behind the held ones. The held bytes move to a fresh
 * pool rather than being shifted, so rows handed out earlier keep their bytes.
 */
function reserveBytes(more: number): void {
  const end = archived - poolBase;
  if (end + more <= pool.length) return;
  const first = count ? pos[head] : archived;
  const live = archived - first;
  const next = Math.max(MIN_POOL, Math.ceil((live + more) * GROWTH));
  const fresh = new Uint8Array(next);
  fresh.set(pool.subarray(first - poolBase, end));
  pool = fresh;
  poolBase = first;
}

function lenAt(i: number): number {
  return (i + 1 < count ? pos[head + i + 1] : archived) - pos[head + i];
}

function rowAt(i: number): FrameRow | undefined {
  if (!(i >= 0 && i < count)) return undefined;
  const k = head + i;
  const len = lenAt(i);
  const tag = tagList[tags[k]];
  const at = pos[k] - poolBase;
  return {
    tplId: tag.tplId,
    tplName: tag.tplName,
    color: tag.color,
    tsMs: ts[k],
    seq: seqs[k],
    len,
    valid: true,
    error: null,
    fields: [],
    bytes: pool.subarray(at, at + len),
  };
}

const list: ArchiveList = {
  get length() {
    return count;
  },
  at: rowAt,
};

function append(row: FrameRow, bytes: Uint8Array): void {
  reserveFrames(1);
  reserveBytes(bytes.length);
  const k = head + count;
  pos[k] = archived;
  ts[k] = row.tsMs;
  seqs[k] = row.seq;
  tags[k] = tagOf(row);
  pool.set(bytes, archived - poolBase);
  archived += bytes.length;
  totalBytes += bytes.length;
  latestAbs.set(row.tplId, removed + count);
  if (gapPending) {
    gapPending = false;
    gapAbs.push(removed + count);
  }
  latestRow.delete(row.tplId);
  counts.set(row.tplId, (counts.get(row.tplId) ?? 0) + 1);
  count += 1;
}

/** Bytes held by the frames from list position k on. */
function bytesFrom(k: number): number {
  return k < count ? archived - pos[head + k] : 0;
}

function trim(): void {
  if (totalBytes <= ARCHIVE_MAX_BYTES && count <= ARCHIVE_MAX_FRAMES) return;
  // smallest k that leaves at most the byte target; both remainders shrink as k grows
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (bytesFrom(mid) <= ARCHIVE_TRIM_BYTES) hi = mid;
    else lo = mid + 1;
  }
  const k = Math.max(lo, count - ARCHIVE_TRIM_FRAMES);
  if (k <= 0) return;
  for (let i = 0; i < k; i++) {
    const id = tagList[tags[head + i]].tplId;
    counts.set(id, Math.max(0, (counts.get(id) ?? 0) - 1));
  }
  totalBytes = bytesFrom(k);
  head += k;
  count -= k;
  removed += k;
  if (gapAbs.length && gapAbs[0] < removed) gapAbs = gapAbs.filter((a) => a >= removed);
  for (const [id, abs] of latestAbs) {
    if (abs < removed) {
      latestAbs.delete(id);
      latestRow.delete(id);
    }
  }
}

/** Takes one batch: its valid rows with bytes, while the frame canvas is in the dock. */
export function takeArchiveBatch(batch: FrameBatch): void {
  if (!isPanelOpen(ARCHIVE_PANEL_ID)) return;
  if (typeof batch.dropped === 'number' && batch.dropped !== dropped) dropped = batch.dropped;
  for (const row of batch.rows) {
    if (row.valid && row.bytes && row.bytes.length) append(row, row.bytes);
  }
  trim();
  requestNotify();
}

/** Messages were dropped here: the next archived frame follows a gap. */
export function takeArchiveGap(): void {
  if (isPanelOpen(ARCHIVE_PANEL_ID)) gapPending = true;
}

export function takeArchiveMissed(d: MissedDelta): void {
  if (!d.frames || !isPanelOpen(ARCHIVE_PANEL_ID)) return;
  skipped += d.frames;
  requestNotify();
}

/** Whether frames before the one at this position were not shown (dropped for this page). */
export function isArchivedAfterGap(index: number): boolean {
  const abs = index + removed;
  let lo = 0;
  let hi = gapAbs.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (gapAbs[mid] < abs) lo = mid + 1;
    else hi = mid;
  }
  return lo < gapAbs.length && gapAbs[lo] === abs;
}

export function initFrameArchive(): void {
  if (started) return;
  started = true;
  subscribeFrames(takeArchiveBatch);
  subscribeGaps(takeArchiveGap);
  subscribeMissed(takeArchiveMissed);
}

export function subscribeFrameArchive(listener: () => void): () => void {
  return stats.subscribe(listener);
}

export function getArchiveStats(): ArchiveStats {
  return stats.getSnapshot();
}

/** The live archive; read it again at every use, since the views follow the held frames. */
export function getFrameArchive(): FrameArchiveView {
  return { list, prefix: pos.subarray(head, head + count), totalBytes };
}

/** Frames held per template id (an entry can stand at 0 once its frames were trimmed). */
export function getArchiveCounts(): ReadonlyMap<string, number> {
  return counts;
}

export function getLatestArchivedIndex(tplId: string): number {
  const abs = latestAbs.get(tplId);
  return abs === undefined ? -1 : abs - removed;
}

/** The template's newest archived frame (the same object until a newer one arrives), or null. */
export function getLatestArchivedFrame(tplId: string): FrameRow | null {
  const cached = latestRow.get(tplId);
  if (cached) return cached;
  const i = getLatestArchivedIndex(tplId);
  const row = i >= 0 ? rowAt(i) : undefined;
  if (!row) return null;
  latestRow.set(tplId, row);
  return row;
}

export function clearFrameArchive(): void {
  cap = 0;
  pos = new Float64Array(0);
  ts = new Float64Array(0);
  seqs = new Float64Array(0);
  tags = new Uint32Array(0);
  head = 0;
  count = 0;
  removed = 0;
  pool = new Uint8Array(0);
  poolBase = 0;
  archived = 0;
  totalBytes = 0;
  dropped = 0;
  skipped = 0;
  gapAbs = [];
  gapPending = false;
  counts.clear();
  latestAbs.clear();
  latestRow.clear();
  notifyNow();
}
