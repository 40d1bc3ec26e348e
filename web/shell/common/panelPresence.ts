// Which dock panels exist and which are visible. Only the application root
// writes it; stores that buffer frame data and the assistant engine read it.
import { createStore } from '../store';

export interface PanelPresenceItem {
  id: string;
  visible: boolean;
}

const store = createStore({ present: new Set<string>(), visible: new Set<string>() });

function sameSet(a: Set<string>, b: Set<string>): boolean {
  if (a.size !== b.size) return false;
  for (const v of a) if (!b.has(v)) return false;
  return true;
}

/** Replaces the registry; listeners hear of it only when a set changed. */
export function setPanelPresence(items: readonly PanelPresenceItem[]): void {
  const nextPresent = new Set<string>();
  const nextVisible = new Set<string>();
  for (const it of items) {
    nextPresent.add(it.id);
    if (it.visible) nextVisible.add(it.id);
  }
  const { present, visible } = store.getSnapshot();
  if (sameSet(present, nextPresent) && sameSet(visible, nextVisible)) return;
  store.set({ present: nextPresent, visible: nextVisible });
}

/** Whether a panel with that id is in the dock (a hidden tab counts). */
export function isPanelOpen(id: string): boolean {
  return store.getSnapshot().present.has(id);
}

export function isPanelVisible(id: string): boolean {
  return store.getSnapshot().visible.has(id);
}

export function subscribePanelPresence(listener: () => void): () => void {
  return store.subscribe(listener);
}

/** The ids present now, in no particular order. */
export function presentPanelIds(): string[] {
  return [...store.getSnapshot().present];
}
