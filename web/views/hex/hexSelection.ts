// The bytes selected in the hex view, for its status line, its menu and the
// assistant's context.
import { createStore, useStore } from '../../shell/store';

export interface HexSelection {
  start: number;
  /** inclusive */
  end: number;
  bytes: number[];
}

const store = createStore<HexSelection | null>(null);

export function getHexSelection(): HexSelection | null {
  return store.getSnapshot();
}

export function useHexSelection(): HexSelection | null {
  return useStore(store);
}

export function setHexSelection(selection: HexSelection | null): void {
  store.set(selection);
}
