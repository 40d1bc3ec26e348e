// What the templates panel's legend reads from its neighbours, in the shape
// it needs: the per-template good/bad counts and the newest value of every
// field (from the frame statistics store), and the plot's channel switches.
//
// Stand-ins until those stores offer the members themselves: when the
// statistics snapshot carries no `tplStats`/`latest`, counts come from its
// per-template totals and the newest values from a small frame feed here;
// the plot channels are kept in a small list here. Both go away once the
// statistics and plot stores publish these members.
import { subscribeFrames, type FrameBatch } from '../shell/channelClient';
import { createStore, useStore } from '../shell/store';
import { getFrameStats, subscribeFrameStats, type FrameStats } from './frameStats';
import { randomId } from '../shell/uuid';

export interface TplCounts {
  ok: number;
  err: number;
}

export interface LatestValue {
  value: number;
  text: string | null;
  ts: number;
  seq: number;
  valid: boolean;
}

export interface LegendStats {
  tplStats: Readonly<Record<string, TplCounts>>;
  latest: Readonly<Record<string, LatestValue>>;
}

type MaybeFull = FrameStats & Partial<LegendStats>;

const ownLatest = createStore<Record<string, LatestValue>>({});
let feeding = false;

/** Takes the newest value of every field of the valid rows of a batch. */
export function latestFromBatch(prev: Readonly<Record<string, LatestValue>>, b: Pick<FrameBatch, 'rows'>): Record<string, LatestValue> {
  if (!b.rows.length) return prev as Record<string, LatestValue>;
  const next = { ...prev };
  for (const r of b.rows) {
    if (!r.valid) continue;
    for (const f of r.fields) next[f.id] = { value: f.value, text: f.text ?? null, ts: r.tsMs, seq: r.seq, valid: true };
  }
  return next;
}

function ensureOwnFeed(): void {
  if (feeding) return;
  feeding = true;
  subscribeFrames((b) => {
    if (b.rows.length) ownLatest.set(latestFromBatch(ownLatest.getSnapshot(), b));
  });
}

/** The legend's view of a statistics snapshot; `own` stands in for a missing `latest`. */
export function legendStatsOf(s: MaybeFull, own: Readonly<Record<string, LatestValue>>): LegendStats {
  let tplStats = s.tplStats;
  if (!tplStats) {
    const out: Record<string, TplCounts> = {};
    for (const [id, n] of Object.entries(s.perTemplate ?? {})) out[id] = { ok: n, err: 0 };
    tplStats = out;
  }
  return { tplStats, latest: s.latest ?? own };
}

// read through functions, not captured at load, so the store's module may be swapped in tests
const statsStore = { getSnapshot: () => getFrameStats(), subscribe: (l: () => void) => subscribeFrameStats(l) };

export function useLegendStats(): LegendStats {
  const s = useStore(statsStore) as MaybeFull;
  if (!s.latest) ensureOwnFeed();
  const own = useStore(ownLatest);
  return legendStatsOf(s, own);
}

// ---- plot channels ------------------------------------------------------------

export interface PlotChannelRef {
  id: string;
  tplId: string;
  fieldId: string;
  name: string;
  color: string;
  visible: boolean;
}

const channels = createStore<readonly PlotChannelRef[]>([]);

export const plotChannelsStore = { getSnapshot: channels.getSnapshot, subscribe: channels.subscribe };

export function plotChannelState(tplId: string, fieldId: string): 'on' | 'hidden' | 'off' {
  const c = channels.getSnapshot().find((x) => x.tplId === tplId && x.fieldId === fieldId);
  return !c ? 'off' : c.visible ? 'on' : 'hidden';
}

export function addPlotChannel(ch: { tplId: string; fieldId: string; name: string; color: string }): boolean {
  if (plotChannelState(ch.tplId, ch.fieldId) !== 'off') return false;
  channels.set([...channels.getSnapshot(), { ...ch, id: randomId(), visible: true }]);
  return true;
}

export function togglePlotChannel(id: string): void {
  channels.set(channels.getSnapshot().map((c) => (c.id === id ? { ...c, visible: !c.visible } : c)));
}

export function plotChannelId(tplId: string, fieldId: string): string | null {
  return channels.getSnapshot().find((x) => x.tplId === tplId && x.fieldId === fieldId)?.id ?? null;
}
