// Control pages as the shell uses them: kept in memory, imported one by one.
import { createStore, useStore } from '../shell/store';
import { randomId } from '../shell/uuid';

export interface Card {
  id?: string;
  type: string;
  name?: string;
  x: number;
  y: number;
  w: number;
  h: number;
  [key: string]: unknown;
}

export interface ControlPage {
  id: string;
  name: string;
  cols: number;
  rows: number;
  locked: boolean;
  cards: Card[];
}

export interface Controls {
  activePageId: string | null;
  pages: ControlPage[];
}

const store = createStore<Controls>({ activePageId: null, pages: [] });

export function getControls(): Controls {
  return store.getSnapshot();
}

export function subscribeControls(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useControls(): Controls {
  return useStore(store);
}

export function exportControlPages(): ControlPage[] {
  return JSON.parse(JSON.stringify(store.getSnapshot().pages)) as ControlPage[];
}

function gridSize(v: unknown, fallback: number, max: number): number {
  if (v === undefined || v === null) return fallback;
  let n = Number(v);
  if (!Number.isFinite(n) || n === 0) n = 2;
  return Math.min(max, Math.max(2, Math.round(n)));
}

/** Appends a page built from a page object and makes it active; returns its id. */
export function importControlPage(page: { name?: unknown; cols?: unknown; rows?: unknown; cards?: unknown }): string {
  if (!page || typeof page !== 'object') throw new TypeError('importControlPage: no page given');
  const name = typeof page.name === 'string' && page.name ? page.name : '导入控制页';
  const next: ControlPage = {
    id: randomId(),
    name: [...name].slice(0, 24).join(''),
    cols: gridSize(page.cols, 8, 24),
    rows: gridSize(page.rows, 8, 48),
    locked: false,
    cards: Array.isArray(page.cards)
      ? (page.cards as Card[]).map((c) => ({ ...c, id: typeof c.id === 'string' ? c.id : randomId() }))
      : [],
  };
  const s = store.getSnapshot();
  store.set({ activePageId: next.id, pages: [...s.pages, next] });
  return next.id;
}

/** Renames a page (used by the control canvas). */
export function renameControlPage(id: string, name: string): void {
  const s = store.getSnapshot();
  store.set({ ...s, pages: s.pages.map((p) => (p.id === id ? { ...p, name: [...name].slice(0, 24).join('') } : p)) });
}

/** Test hook: forgets every page. */
export function resetControlsForTest(): void {
  store.set({ activePageId: null, pages: [] });
}
