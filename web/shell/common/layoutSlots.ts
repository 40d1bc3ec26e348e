// Saved dock layouts under "vs.layouts": up to 12 named slots and one
// automatic slot holding the layout from before the latest preset switch.
import { useSyncExternalStore } from 'react';
import { createStore, debounce } from '../store';
import { isPlainObject, readJson, writeJson } from '../storage';
import { randomId } from '../uuid';

export const LAYOUTS_KEY = 'vs.layouts';
export const AUTO_SLOT_ID = 'auto-backup';
export const AUTO_SLOT_NAME = '上次切换前的布局（自动）';
export const MAX_SLOTS = 12;
const NAME_MAX = 24;
const PERSIST_DELAY_MS = 250;

export interface LayoutSlot {
  id: string;
  name: string;
  layout: unknown;
  ts: number;
  auto?: boolean;
}

export interface LayoutSlotsState {
  slots: LayoutSlot[];
}

const cut = (s: string) => [...s.trim()].slice(0, NAME_MAX).join('');

function readSlots(): LayoutSlotsState {
  const v = readJson<unknown>(LAYOUTS_KEY);
  if (!isPlainObject(v) || !Array.isArray(v.slots)) return { slots: [] };
  const slots = v.slots.filter(
    (s): s is LayoutSlot => isPlainObject(s) && typeof s.id === 'string' && !!s.id && typeof s.name === 'string' && s.layout != null,
  );
  return { slots };
}

const store = createStore<LayoutSlotsState>({ slots: [] });
const persistLater = debounce(() => persistLayoutSlots(), PERSIST_DELAY_MS);

export function persistLayoutSlots(): void {
  writeJson(LAYOUTS_KEY, store.getSnapshot());
}

function change(slots: LayoutSlot[]): void {
  store.set({ slots });
  persistLater.schedule();
}

/** Reads "vs.layouts" (an unreadable value is removed and the list starts empty). */
export function loadLayoutSlots(): void {
  persistLater.cancel();
  store.setSilently(readSlots());
}

export function subscribeLayoutSlots(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function getLayoutSlots(): LayoutSlotsState {
  return store.getSnapshot();
}

export function useLayoutSlots(): LayoutSlotsState {
  return useSyncExternalStore(subscribeLayoutSlots, getLayoutSlots, getLayoutSlots);
}

export function getLayoutSlot(id: string): LayoutSlot | null {
  return store.getSnapshot().slots.find((s) => s.id === id) ?? null;
}

/** True when one more named slot would pass the limit with no automatic slot left to give way. */
export function layoutSlotsFull(): boolean {
  return store.getSnapshot().slots.length + 1 > MAX_SLOTS && !store.getSnapshot().slots.some((s) => s.auto);
}

/**
 * Appends a named slot and returns its id. Past 12 slots the automatic slot
 * gives way; when there is none the save is refused with null, so no named
 * layout is dropped without the user's say.
 */
export function saveLayoutSlot(name: string, layout: unknown): string | null {
  if (layoutSlotsFull()) return null;
  const slot: LayoutSlot = {
    id: randomId(),
    name: cut(name) || `布局 ${store.getSnapshot().slots.length + 1}`,
    layout,
    ts: Date.now(),
  };
  let slots = [...store.getSnapshot().slots, slot];
  if (slots.length > MAX_SLOTS) slots = slots.filter((s) => !s.auto);
  change(slots);
  return slot.id;
}

export function saveAutoBackupLayout(layout: unknown): void {
  const slots = store.getSnapshot().slots.filter((s) => !s.auto);
  slots.push({ id: AUTO_SLOT_ID, name: AUTO_SLOT_NAME, layout, ts: Date.now(), auto: true });
  change(slots);
}

export function deleteLayoutSlot(id: string): void {
  if (!store.getSnapshot().slots.some((s) => s.id === id)) return;
  change(store.getSnapshot().slots.filter((s) => s.id !== id));
}

export function renameLayoutSlot(id: string, name: string): void {
  const next = cut(name);
  if (!next) return;
  if (!store.getSnapshot().slots.some((s) => s.id === id)) return;
  change(store.getSnapshot().slots.map((s) => (s.id === id ? { ...s, name: next } : s)));
}

loadLayoutSlots();
