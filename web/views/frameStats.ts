// Frame statistics: the parser's running counters as the latest batch
// carried them and the frame count per template, notified at most every 200 ms.
import { subscribeFrames } from '../shell/channelClient';
import { createThrottledStore, useStore } from '../shell/store';

export interface FrameStats {
  stats: { total: number; errors: number; dropped: number };
  /** frames seen by this page per template id */
  perTemplate: Record<string, number>;
}

const store = createThrottledStore<FrameStats>({ stats: { total: 0, errors: 0, dropped: 0 }, perTemplate: {} }, 200);
let started = false;

export function initFrameStats(): void {
  if (started) return;
  started = true;
  subscribeFrames((b) => {
    const s = store.getSnapshot();
    const perTemplate = { ...s.perTemplate };
    for (const r of b.rows) perTemplate[r.tplId] = (perTemplate[r.tplId] ?? 0) + 1;
    store.set({ stats: { total: b.total, errors: b.errors, dropped: b.dropped }, perTemplate });
  });
}

export function getFrameStats(): FrameStats {
  return store.getSnapshot();
}

export function subscribeFrameStats(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useFrameStats(): FrameStats {
  return useStore(store);
}
