// Component subscriptions to the connection store.
import { useSyncExternalStore } from 'react';
import { connectionStore, type ConnectionState } from './connectionStore';

/** The state, re-read on state changes only (counting does not wake these components). */
export function useConnection(): ConnectionState {
  return useSyncExternalStore(connectionStore.subscribe, connectionStore.getSnapshot, connectionStore.getSnapshot);
}

function subscribeBoth(listener: () => void): () => void {
  const a = connectionStore.subscribe(listener);
  const b = connectionStore.subscribeCounters(listener);
  return () => {
    a();
    b();
  };
}

// The snapshot changes identity with every counted chunk; a component that
// shows counters should see them as of the last notification, not re-render
// whenever React happens to compare.
let shown: ConnectionState = connectionStore.getSnapshot();
function countedSnapshot(): ConnectionState {
  return shown;
}
function subscribeCounted(listener: () => void): () => void {
  shown = connectionStore.getSnapshot();
  return subscribeBoth(() => {
    shown = connectionStore.getSnapshot();
    listener();
  });
}

/** The state with its counters, re-read on state and counter changes. */
export function useConnectionCounters(): ConnectionState {
  return useSyncExternalStore(subscribeCounted, countedSnapshot, countedSnapshot);
}
