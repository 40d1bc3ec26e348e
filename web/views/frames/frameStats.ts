// Frame statistics: the parser's counters as the newest batch carried them, a
// good/bad count per template for the page's life and the newest value of
// every field of a valid row. The snapshot is current after every batch;
// listeners hear of it at most every 200 ms. Where the back end dropped frames for this page,
// its totals set the counters and add what was missed to each template's counts. While
// messages still wait for the page, what its newest totals are ahead is shown on top.
import {
  addTemplateCounts,
  NOT_AHEAD,
  subscribeAhead,
  subscribeFrames,
  subscribeMissed,
  subscribeTotals,
  type Ahead,
  type ChannelTotals,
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
  stats: { total: number; errors: number };
  /** rows counted in this page per template id */
  tplStats: Readonly<Record<string, TemplateCounts>>;
  /** newest decoded value per field id (csv items under "<id>#<n>") */
  latest: Readonly<Record<string, LatestValue>>;
}

export const FRAME_STATS_NOTIFY_MS = 200;

const store = createStore<FrameStats>({ stats: { total: 0, errors: 0 }, tplStats: {}, latest: {} });
const later = rearmingThrottle(() => store.notify(), FRAME_STATS_NOTIFY_MS);
let started = false;
// what arrived in order (with what was missed), and how far the newest totals are ahead of it
let counted: FrameStats = store.getSnapshot();
let ahead: Ahead = NOT_AHEAD;

/** The figures shown: the counts, each raised by what the back end's newest totals are ahead. */
function shown(c: FrameStats, a: Ahead): FrameStats {
  if (a === NOT_AHEAD) return c;
  return { stats: a.counters ?? c.stats, tplStats: addTemplateCounts(c.tplStats, a.templates), latest: c.latest };
}

function publish(next: FrameStats): void {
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
  publish({ stats: { total: batch.total, errors: batch.errors }, tplStats, latest });
}

/** The parser's counters as the back end's totals carry them. */
export function takeChannelTotals(t: ChannelTotals): void {
  const cur = counted;
  if (cur.stats.total === t.total && cur.stats.errors === t.errors) return;
  publish({ ...cur, stats: { total: t.total, errors: t.errors } });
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

export function initFrameStats(): void {
  if (started) return;
  started = true;
  subscribeFrames(countFrameBatch);
  subscribeTotals(takeChannelTotals);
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
