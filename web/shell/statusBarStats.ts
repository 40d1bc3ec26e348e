// Parser totals for the status bar, as the latest frame batch carried them,
// notified at most every 200 ms.
import { useSyncExternalStore } from 'react';
import { subscribeFrames } from './channelClient';
import { ListenerSet, throttle } from './store';

export interface StatusFrameTotals {
  total: number;
  errors: number;
}

let totals: StatusFrameTotals = { total: 0, errors: 0 };
let started = false;
const listeners = new ListenerSet();
const later = throttle(() => listeners.notify(), 200);

function start(): void {
  if (started) return;
  started = true;
  subscribeFrames((b) => {
    if (b.total === totals.total && b.errors === totals.errors) return;
    totals = { total: b.total, errors: b.errors };
    later.schedule();
  });
}

export function subscribeFrameTotals(listener: () => void): () => void {
  start();
  return listeners.add(listener);
}

export function getFrameTotals(): StatusFrameTotals {
  return totals;
}

export function useFrameTotals(): StatusFrameTotals {
  return useSyncExternalStore(subscribeFrameTotals, getFrameTotals, getFrameTotals);
}
