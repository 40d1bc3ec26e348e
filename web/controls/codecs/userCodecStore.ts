// The user codecs of the command factory, kept under "vs.userCodecs". Changes
// notify at once and are written 250 ms after the last one.
import { pick } from '../../shell/i18n';
import { createStore, debounce, useStore } from '../../shell/store';
import { isPlainObject, readJson, writeJson } from '../../shell/storage';
import { randomId } from '../../shell/uuid';
import { plainCopy } from '../../shell/storage';
import type { UserCodec } from './userCodecs';

export const USER_CODECS_KEY = 'vs.userCodecs';
const SAVE_DELAY_MS = 250;

export interface UserCodecsState {
  codecs: UserCodec[];
}

const isStoredCodec = (v: unknown): v is UserCodec => isPlainObject(v) && Boolean(v.id) && Boolean(v.name) && Array.isArray(v.segs);

export function loadUserCodecs(): UserCodecsState {
  const stored = readJson<unknown>(USER_CODECS_KEY); // unreadable text is removed by the reader
  if (!isPlainObject(stored) || !Array.isArray(stored.codecs)) return { codecs: [] };
  return { codecs: stored.codecs.filter(isStoredCodec).map((c) => plainCopy(c)) };
}

const store = createStore<UserCodecsState>(loadUserCodecs());
const save = debounce(() => writeJson(USER_CODECS_KEY, store.getSnapshot()), SAVE_DELAY_MS);

function commit(codecs: UserCodec[]): void {
  store.set({ codecs });
  save.schedule();
}

export function getUserCodecs(): UserCodecsState {
  return store.getSnapshot();
}

export function subscribeUserCodecs(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useUserCodecs(): UserCodecsState {
  return useStore(store);
}

export function getUserCodec(id: string): UserCodec | undefined {
  return store.getSnapshot().codecs.find((c) => c.id === id);
}

/** Adds the codec at the end with a new id and the current time; returns the id. */
export function addUserCodec(codec: Omit<UserCodec, 'id' | 'createdAt'>): string {
  const id = randomId();
  commit([...store.getSnapshot().codecs, { ...plainCopy(codec), id, createdAt: Date.now() }]);
  return id;
}

/** Replaces the codec with the same id by a copy (listeners hear of it even when none matches). */
export function updateUserCodec(codec: UserCodec): void {
  const copy = plainCopy(codec);
  commit(store.getSnapshot().codecs.map((c) => (c.id === codec.id ? copy : c)));
}

export function removeUserCodec(id: string): void {
  commit(store.getSnapshot().codecs.filter((c) => c.id !== id));
}

export function exportUserCodecs(): UserCodec[] {
  return plainCopy(store.getSnapshot().codecs);
}

/**
 * Adds every entry that has a name and a segment list, as a plain record with a
 * new id, the current time and its name told apart as "<name> (<n>)" from the
 * names already taken. Returns how many were added.
 */
export function importUserCodecs(list: readonly unknown[]): number {
  const current = store.getSnapshot().codecs;
  const taken = new Set(current.map((c) => String(c.name)));
  const added: UserCodec[] = [];
  for (const raw of list) {
    if (!isPlainObject(raw) || !raw.name || !Array.isArray(raw.segs)) continue;
    const own = String(raw.name);
    let name = own;
    for (let n = 2; taken.has(name); n++) name = `${own} (${n})`;
    taken.add(name);
    added.push({ ...(plainCopy(raw) as unknown as UserCodec), name, id: randomId(), createdAt: Date.now() });
  }
  if (added.length > 0) commit([...current, ...added]);
  return added.length;
}

/** The export as the clipboard carries it: the JSON list, indented by two spaces. */
export function exportUserCodecsText(): string {
  return JSON.stringify(exportUserCodecs(), null, 2);
}

/** Imports a JSON text (a list, or one record); throws the sentence to show when it is no JSON. */
export function importUserCodecsText(text: string): number {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(pick('导入失败：不是有效的协议 JSON 文件', 'Import failed: not a valid codec JSON file'));
  }
  return importUserCodecs(Array.isArray(parsed) ? parsed : [parsed]);
}

/** Test hook: reloads from storage without writing. */
export function reloadUserCodecsForTest(): void {
  save.cancel();
  store.set(loadUserCodecs());
}

export function flushUserCodecs(): void {
  save.flush();
}
