// Received-bytes and frame counters of this page, fed by the channel and
// notified at most every 200 ms (the readers see the numbers at once).
import { recordIpcLatency, subscribeFrames, subscribeRx, subscribeTx } from './channelClient';
import { createThrottledStore } from './store';

export interface LiveCounters {
  rxBytes: number;
  rxChunks: number;
  txBytes: number;
  frames: number;
  batches: number;
  parserTotal: number;
  parserErrors: number;
  lastTemplate: string;
}

export const liveCounters = createThrottledStore<LiveCounters>(
  { rxBytes: 0, rxChunks: 0, txBytes: 0, frames: 0, batches: 0, parserTotal: 0, parserErrors: 0, lastTemplate: '' },
  200,
);

let started = false;

export function startLiveCounters(): void {
  if (started) return;
  started = true;
  subscribeRx((c) => {
    recordIpcLatency(c.emitTs);
    const s = liveCounters.getSnapshot();
    liveCounters.set({ ...s, rxBytes: s.rxBytes + c.bytes.length, rxChunks: s.rxChunks + 1 });
  });
  subscribeTx((c) => {
    const s = liveCounters.getSnapshot();
    liveCounters.set({ ...s, txBytes: s.txBytes + c.bytes.length });
  });
  subscribeFrames((b) => {
    const s = liveCounters.getSnapshot();
    liveCounters.set({
      ...s,
      frames: s.frames + b.rows.length,
      batches: s.batches + 1,
      parserTotal: b.total,
      parserErrors: b.errors,
      lastTemplate: b.rows.length ? b.rows[b.rows.length - 1].tplName : s.lastTemplate,
    });
  });
}
