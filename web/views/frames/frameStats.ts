// Frame statistics: a good/bad count per template and their sums, counted in this page since it
// began or the store was last cleared (every count on screen that says "frames" is one of these,
// so they agree), and the newest value of every field of a valid row. The parser's own counters
// restart with every rules install, which is why they are not what the page shows. The snapshot
// is current after every batch; listeners hear of it at most every 200 ms. Where the back end
// dropped frames for this page, what was missed is added to each template's counts. While
// messages still wait for the page, what its newest totals are ahead is shown on top.
import {
  addTemplateCounts,
  NOT_AHEAD,
  subscribeAhead,
  subscribeFrames,
  subscribeMissed,
  type Ahead,
  type FrameBatch,
  type MissedDelta,
} from '../../shell/ipc/channelClient';
import { createStore, rearmingThrottle, useStore } from '../../shell/store';

export interface TemplateCounts {
  ok: number;
  err: number;
}

export interface LatestValue {
  value: number;
  text: string | null;
  ts: number;
  seq: number;
  valid: true;
}

export interface FrameStats {
  /** the sums of `tplStats`: every frame and every frame whose check failed */
  stats: { total: number; errors: number };
  /** rows counted in this page per template id, since the page began or the last clear */
  tplStats: Readonly<Record<string, TemplateCounts>>;
  /** newest decoded value per field id (csv items under "<id>#<n>") */
  latest: Readonly<Record<string, LatestValue>>;
}

export const FRAME_STATS_NOTIFY_MS = 200;

const store = createStore<FrameStats>({ stats: { total: 0, errors: 0 }, tplStats: {}, latest: {} });
const later = rearmingThrottle(() => store.notify(), FRAME_STATS_NOTIFY_MS);
let started = false;
/** What is counted; the sums are taken from it when it is shown. */
type Counted = Omit<FrameStats, 'stats'>;
// what arrived in order (with what was missed), and how far the newest totals are ahead of it
let counted: Counted = { tplStats: {}, latest: {} };
let ahead: Ahead = NOT_AHEAD;

/** The sums of the template counts. */
function summed(tplStats: Readonly<Record<string, TemplateCounts>>): FrameStats['stats'] {
  let total = 0;
  let errors = 0;
  for (const d of Object.values(tplStats)) {
    total += d.ok + d.err;
    errors += d.err;
  }
  return { total, errors };
}

/** The figures shown: the counts, each raised by what the back end's newest totals are ahead, and their sums. */
function shown(c: Counted, a: Ahead): FrameStats {
  const tplStats = a === NOT_AHEAD ? c.tplStats : addTemplateCounts(c.tplStats, a.templates);
  return { stats: summed(tplStats), tplStats, latest: c.latest };
}

function publish(next: Counted): void {
  counted = next;
  store.setSilently(shown(counted, ahead));
  later.schedule();
}

/** Counts one batch into a new snapshot; the published one is never altered. */
export function countFrameBatch(batch: FrameBatch): void {
  if (!batch.rows.length) return;
  const cur = counted;
  const tplStats: Record<string, TemplateCounts> = { ...cur.tplStats };
  const latest: Record<string, LatestValue> = { ...cur.latest };
  for (const row of batch.rows) {
    const was = tplStats[row.tplId];
    const ok = was?.ok ?? 0;
    const err = was?.err ?? 0;
    tplStats[row.tplId] = row.valid ? { ok: ok + 1, err } : { ok, err: err + 1 };
    if (!row.valid) continue;
    for (const f of row.fields) {
      latest[f.id] = { value: f.value, text: f.text, ts: row.tsMs, seq: row.seq, valid: true };
    }
  }
  publish({ tplStats, latest });
}

/** How far the back end's newest totals are ahead of what arrived. */
export function takeFramesAhead(a: Ahead): void {
  ahead = a;
  publish(counted);
}

/** Counts the frames this page missed into their templates' counts. */
export function countMissedFrames(d: MissedDelta): void {
  if (!Object.keys(d.templates).length) return;
  publish({ ...counted, tplStats: addTemplateCounts(counted.tplStats, d.templates) });
}

/** The store was cleared: every count starts again from 0 (the fields' newest values stay). */
export function clearFrameCounts(): void {
  ahead = NOT_AHEAD;
  publish({ tplStats: {}, latest: counted.latest });
  later.cancel();
  store.notify();
}

export function initFrameStats(): void {
  if (started) return;
  started = true;
  subscribeFrames(countFrameBatch);
  subscribeMissed(countMissedFrames);
  subscribeAhead(takeFramesAhead);
}

export function getFrameStats(): FrameStats {
  return store.getSnapshot();
}

export function subscribeFrameStats(listener: () => void): () => void {
  return store.subscribe(listener);
}

export const frameStatsStore: { getSnapshot(): FrameStats; subscribe(listener: () => void): () => void } = {
  getSnapshot: getFrameStats,
  subscribe: subscribeFrameStats,
};

export function useFrameStats(): FrameStats {
  return useStore(frameStatsStore);
}
