// The control pages and their cards: one active page, every page and card
// operation of the canvas, the settings dialog, scripts, the shell's import and
// the assistant. Changes notify at once and are written to "vs.controls" 250 ms
// after the last one.
import { createStore, debounce, useStore } from '../../shell/store';
import { isPlainObject, readJson, removeKey, writeJson } from '../../shell/storage';
import { randomId } from '../../shell/uuid';
import { fitCardToGrid, findFreeCell, packCards, pastedName, rectsOverlap, ringSearch, settleCards } from './cardLayout';
import { newCard, normalizeCard, readStoredCard, type Card, type CardType, isCardType } from './cardModel';
import { markScriptsForReview } from '../scripts/scriptReview';

export * from './cardModel';

export const CONTROLS_KEY = 'vs.controls';
export const SAVE_DELAY_MS = 250;
export const MAX_COLS = 24;
export const MAX_ROWS = 48;

export interface ControlPage {
  id: string;
  name: string;
  cols: number;
  rows: number;
  locked: boolean;
  cards: Card[];
  [key: string]: unknown;
}

export interface ControlsState {
  activePageId: string;
  pages: ControlPage[];
}
/** The older name of the snapshot type. */
export type Controls = ControlsState;

/** Grid size from any value: rounded, 2..max; not a number or 0 gives 2. */
export function clampGridSize(v: unknown, max: number): number {
  const n = Math.round(Number(v));
  if (!Number.isFinite(n) || n === 0) return 2;
  return Math.min(max, Math.max(2, n));
}

function storedGridSize(v: unknown, max: number): number {
  const n = Math.round(Number(v));
  return clampGridSize(!Number.isFinite(n) || n === 0 ? 8 : n, max);
}

function defaultState(): ControlsState {
  const page: ControlPage = { id: randomId(), name: '控制页 1', cols: 8, rows: 8, locked: false, cards: [] };
  return { activePageId: page.id, pages: [page] };
}

class BadStoredControls extends Error {}

function readStoredPage(raw: unknown): ControlPage {
  if (!isPlainObject(raw) || !Array.isArray(raw.cards)) throw new BadStoredControls();
  const cols = storedGridSize(raw.cols, MAX_COLS);
  const rows = storedGridSize(raw.rows, MAX_ROWS);
  return {
    ...raw,
    id: typeof raw.id === 'string' && raw.id ? raw.id : randomId(),
    name: typeof raw.name === 'string' ? raw.name : String(raw.name ?? ''),
    cols,
    rows,
    locked: Boolean(raw.locked),
    cards: packCards(raw.cards.map(readStoredCard), cols, rows),
  };
}

/** The pages stored under "vs.controls", or the default page; an unreadable value is removed. */
export function loadControlPages(): ControlsState {
  const stored = readJson<unknown>(CONTROLS_KEY);
  if (!isPlainObject(stored) || !Array.isArray(stored.pages) || stored.pages.length === 0) {
    if (stored !== undefined && !isPlainObject(stored)) removeKey(CONTROLS_KEY);
    return defaultState();
  }
  try {
    return { activePageId: String(stored.activePageId ?? ''), pages: stored.pages.map(readStoredPage) };
  } catch {
    removeKey(CONTROLS_KEY);
    return defaultState();
  }
}

const store = createStore<ControlsState>(loadControlPages());
const save = debounce(() => writeJson(CONTROLS_KEY, store.getSnapshot()), SAVE_DELAY_MS);
let copied: Card | null = null;

/** Replaces the snapshot by a copy, notifies at once and writes 250 ms after the last change. */
export function commitControls(next: ControlsState = store.getSnapshot()): void {
  store.set({ ...next });
  save.schedule();
}

export const controlsStore = {
  getSnapshot: (): ControlsState => store.getSnapshot(),
  subscribe: (listener: () => void): (() => void) => store.subscribe(listener),
};

export function getControls(): ControlsState {
  return store.getSnapshot();
}

export function subscribeControls(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useControls(): ControlsState {
  return useStore(store);
}

export function activePage(): ControlPage {
  const s = store.getSnapshot();
  return s.pages.find((p) => p.id === s.activePageId) ?? s.pages[0];
}

function pageById(id: string): ControlPage | undefined {
  return store.getSnapshot().pages.find((p) => p.id === id);
}

/** Replaces one page by fn's result and commits; unknown ids do nothing. */
function changePage(id: string, fn: (p: ControlPage) => ControlPage): boolean {
  const s = store.getSnapshot();
  if (!s.pages.some((p) => p.id === id)) return false;
  commitControls({ ...s, pages: s.pages.map((p) => (p.id === id ? fn(p) : p)) });
  return true;
}

function changeCard(pageId: string, cardId: string, fn: (c: Card, p: ControlPage) => Card): void {
  const page = pageById(pageId);
  if (!page || !page.cards.some((c) => c.id === cardId)) return;
  changePage(pageId, (p) => ({ ...p, cards: p.cards.map((c) => (c.id === cardId ? fn(c, p) : c)) }));
}

export function setActivePage(id: string): void {
  commitControls({ ...store.getSnapshot(), activePageId: id });
}

export function addControlPage(): void {
  const s = store.getSnapshot();
  const page: ControlPage = {
    id: randomId(),
    name: `控制页 ${s.pages.length + 1}`,
    cols: 12,
    rows: 12,
    locked: false,
    cards: [],
  };
  commitControls({ activePageId: page.id, pages: [...s.pages, page] });
}

/** A removed page with the place it had, what `restoreControlPage` puts back. */
export interface RemovedPage {
  page: ControlPage;
  index: number;
}

/** Removes the page unless it is the only one; answers what was removed, for an undo. */
export function removeControlPage(id: string): RemovedPage | null {
  const s = store.getSnapshot();
  const index = s.pages.findIndex((p) => p.id === id);
  if (s.pages.length <= 1 || index < 0) return null;
  const pages = s.pages.filter((p) => p.id !== id);
  const wasActive = activePage().id === id;
  commitControls({ activePageId: wasActive ? pages[0].id : s.activePageId, pages });
  return { page: s.pages[index], index };
}

/** Puts a removed page back at its place, with its ids, and makes it active; once only. */
export function restoreControlPage(removed: RemovedPage): void {
  const s = store.getSnapshot();
  if (s.pages.some((p) => p.id === removed.page.id)) return;
  const pages = [...s.pages];
  pages.splice(Math.min(Math.max(0, removed.index), pages.length), 0, removed.page);
  commitControls({ activePageId: removed.page.id, pages });
}

export function renameControlPage(id: string, name: string): void {
  changePage(id, (p) => ({ ...p, name }));
}

export function setPageCols(id: string, n: unknown): void {
  changePage(id, (p) => {
    const cols = clampGridSize(n, MAX_COLS);
    return { ...p, cols, cards: p.cards.map((c) => fitCardToGrid(c, cols, p.rows)) };
  });
}

export function setPageRows(id: string, n: unknown): void {
  changePage(id, (p) => {
    const rows = clampGridSize(n, MAX_ROWS);
    return { ...p, rows, cards: p.cards.map((c) => fitCardToGrid(c, p.cols, rows)) };
  });
}

export function setPageLocked(id: string, locked: boolean): void {
  changePage(id, (p) => ({ ...p, locked: Boolean(locked) }));
}

export function tidyPage(id: string): void {
  changePage(id, (p) => ({ ...p, cards: packCards(p.cards, p.cols, p.rows) }));
}

/** A page of an import file: an object with a card list. */
export function isControlPageLike(raw: unknown): raw is Record<string, unknown> {
  return isPlainObject(raw) && Array.isArray(raw.cards);
}

/**
 * A new page from a page-like object. Every card gets a fresh id (pages imported
 * twice must not share card ids), and the scripts it brings are marked so that
 * their first run asks.
 */
function importedPage(page: Record<string, unknown>): ControlPage {
  if (!isPlainObject(page)) throw new TypeError('importControlPage: no page given');
  const name = page.name === undefined || page.name === null ? '导入控制页' : String(page.name);
  const cards = (Array.isArray(page.cards) ? page.cards : []).map((raw) => ({ ...readStoredCard(raw), id: randomId() }));
  markScriptsForReview(cards.map((c) => c.script));
  return {
    id: randomId(),
    name: [...name].slice(0, 24).join(''),
    cols: page.cols === undefined ? 8 : clampGridSize(page.cols, MAX_COLS),
    rows: page.rows === undefined ? 8 : clampGridSize(page.rows, MAX_ROWS),
    locked: false,
    cards,
  };
}

/** Appends a page built from a page-like object and makes it active; returns its id. */
export function importControlPage(page: Record<string, unknown>): string {
  const next = importedPage(page);
  const s = store.getSnapshot();
  commitControls({ activePageId: next.id, pages: [...s.pages, next] });
  return next.id;
}

export interface PagesImport {
  /** The new pages' ids, in the list's order. */
  ids: string[];
  /** Cards on the new pages. */
  cards: number;
  /** Entries that are no control page (no card list). */
  skipped: number;
}

/** Appends every control page of the list as a new page; the first of them becomes active. */
export function importControlPages(list: readonly unknown[]): PagesImport {
  const pages = list.filter(isControlPageLike).map(importedPage);
  const result = { ids: pages.map((p) => p.id), cards: pages.reduce((n, p) => n + p.cards.length, 0), skipped: list.length - pages.length };
  if (pages.length === 0) return result;
  const s = store.getSnapshot();
  commitControls({ activePageId: pages[0].id, pages: [...s.pages, ...pages] });
  return result;
}

export function exportControlPages(): ControlPage[] {
  return JSON.parse(JSON.stringify(store.getSnapshot().pages)) as ControlPage[];
}

/** A new card named "<type>_<n>" at the first free cell; returns its id (also for an unknown page). */
export function addCard(pageId: string, type: CardType | string = 'slider'): string {
  const t: CardType = isCardType(type) ? type : 'slider';
  const page = pageById(pageId);
  const probe = newCard(t, `${t}_${(page?.cards.length ?? 0) + 1}`, 0, 0);
  if (!page) return probe.id;
  const { x, y } = findFreeCell(page, probe.w, probe.h);
  changePage(pageId, (p) => ({ ...p, cards: [...p.cards, { ...probe, x, y }] }));
  return probe.id;
}

export function updateCard(pageId: string, cardId: string, patch: Partial<Card> | Record<string, unknown>): void {
  changeCard(pageId, cardId, (c, p) => fitCardToGrid({ ...normalizeCard({ ...c, ...patch }), id: c.id }, p.cols, p.rows));
}

export function deleteCard(pageId: string, cardId: string): void {
  const page = pageById(pageId);
  if (!page || !page.cards.some((c) => c.id === cardId)) return;
  changePage(pageId, (p) => ({ ...p, cards: p.cards.filter((c) => c.id !== cardId) }));
}

export function moveCard(pageId: string, cardId: string, x: number, y: number): void {
  changeCard(pageId, cardId, (c, p) => ({
    ...c,
    x: Math.min(Math.max(0, p.cols - c.w), Math.max(0, Math.round(x) || 0)),
    y: Math.min(Math.max(0, p.rows - c.h), Math.max(0, Math.round(y) || 0)),
  }));
}

/** After a drag or resize: later cards give way to earlier ones. */
export function resolveOverlaps(pageId: string): void {
  const page = pageById(pageId);
  if (!page) return;
  const { cards, moved } = settleCards(page.cards, page.cols, page.rows ?? 8);
  if (moved) changePage(pageId, (p) => ({ ...p, cards }));
}

export function copyCard(pageId: string, cardId: string): void {
  const card = pageById(pageId)?.cards.find((c) => c.id === cardId);
  if (card) copied = JSON.parse(JSON.stringify(card)) as Card;
}

export function hasCopiedCard(): boolean {
  return copied !== null;
}

/** Pastes the copied card at (x, y) or the nearest free spot; returns the new id or null. */
export function pasteCard(pageId: string, x?: number, y?: number): string | null {
  const page = pageById(pageId);
  if (!page || !copied) return null;
  const rows = page.rows ?? 48;
  const fit = fitCardToGrid(JSON.parse(JSON.stringify(copied)) as Card, page.cols, rows);
  const card: Card = {
    ...fit,
    id: randomId(),
    name: pastedName(
      fit.name,
      page.cards.map((c) => c.name),
    ),
    x: Math.min(Math.max(0, page.cols - fit.w), Math.max(0, Math.round(x ?? 0) || 0)),
    y: Math.min(Math.max(0, rows - fit.h), Math.max(0, Math.round(y ?? 0) || 0)),
  };
  if (page.cards.some((c) => rectsOverlap(card, c))) {
    const spot = ringSearch(card, page.cards, page.cols, rows);
    if (spot) Object.assign(card, spot);
  }
  changePage(pageId, (p) => ({ ...p, cards: [...p.cards, card] }));
  return card.id;
}

function findCard(match: (c: Card) => boolean): { pageId: string; card: Card } | null {
  for (const p of store.getSnapshot().pages) {
    const card = p.cards.find(match);
    if (card) return { pageId: p.id, card };
  }
  return null;
}

export function findCardByName(name: string): { pageId: string; card: Card } | null {
  return findCard((c) => c.name === name);
}

export function findCardById(id: string): { pageId: string; card: Card } | null {
  return findCard((c) => c.id === id);
}

/** Every card name, pages in order (what scripts may name in setControl). */
export function cardNames(): string[] {
  return store.getSnapshot().pages.flatMap((p) => p.cards.map((c) => c.name));
}

/** Test hook: reloads from storage (or the default page) without writing. */
export function reloadControlsForTest(): void {
  save.cancel();
  copied = null;
  store.set(loadControlPages());
}

/** Test hook: back to the default page. */
export function resetControlsForTest(): void {
  save.cancel();
  copied = null;
  store.set(defaultState());
}

/** Writes a pending change at once (tests, and before the page unloads). */
export function flushControls(): void {
  save.flush();
}
