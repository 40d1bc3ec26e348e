// Requests to the hex view to show a stream offset (from the table, the legend
// and the search).
import { createStore } from '../../shell/store';

export interface LocateRequest {
  seq: number;
  nonce: number;
}

const store = createStore<LocateRequest | null>(null);
let counter = 0;

/** Asks the hex view to show a stream offset; asking twice for one offset is still a new request. */
export function requestLocate(seq: number): void {
  store.set({ seq, nonce: ++counter });
}

export function getLocateRequest(): LocateRequest | null {
  return store.getSnapshot();
}

/** Listeners run synchronously after every request. */
export function subscribeLocate(listener: () => void): () => void {
  return store.subscribe(listener);
}
