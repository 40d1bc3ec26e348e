// The conversations in local storage. "vs.aiSessions" holds the list
// {sessions, activeId}; a session whose messages are large keeps them under a
// key of its own ("vs.aiSessions." + its id) and its entry names that key, so
// a save rewrites only what changed. A write that the storage refuses never
// replaces what it holds by less: a session that does not fit keeps its last
// stored form, and the writer answers the sessions whose current form is not
// stored (they would not survive a restart).
import { keysWithPrefix, readText, removeKey, writeText } from '../../shell/storage';
import {
  countOf,
  MAX_STORED_MESSAGES,
  MAX_STORED_SESSIONS,
  SESSIONS_KEY,
  type ChatMessage,
  type ChatSession,
  type TokenUsage,
} from './chatHistory';
import { messageOfStored, storedMessage, type StoredMessage } from './storedForm';

/** Messages text (characters) from which a session is stored under its own key. */
export const OWN_KEY_CHARS = 64 * 1024;

export const messagesKeyOf = (id: string) => `${SESSIONS_KEY}.${id}`;

// ---- reading ----

function isStoredSession(v: unknown): v is ChatSession {
  return !!v && typeof v === 'object' && typeof (v as ChatSession).id === 'string';
}

function repairSession(s: ChatSession): ChatSession {
  if (!Array.isArray(s.messages)) s.messages = [];
  s.messages = s.messages
    .filter((m) => !!m && typeof m === 'object' && typeof m.id === 'string')
    .map((m) => {
      if (typeof m.content !== 'string') m.content = String(m.content ?? '');
      return messageOfStored(m as StoredMessage);
    });
  if (typeof s.title !== 'string') s.title = '';
  const u = s.usage as Partial<TokenUsage> | undefined;
  s.usage = { prompt: countOf(u?.prompt), completion: countOf(u?.completion) };
  return s;
}

export interface LoadedSessions {
  sessions: ChatSession[];
  activeId: string | null;
  /** the stored texts as read, for the writer to know what storage holds */
  stored: StoredState;
}

/** What storage holds of each session: its messages text, in the list or under its own key. */
export interface StoredState {
  inList: Map<string, string>;
  ownKey: Map<string, string>;
}

const noStore = (): StoredState => ({ inList: new Map(), ownKey: new Map() });

function parseMessages(text: string | null): unknown[] | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as unknown;
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

export function loadSessions(): LoadedSessions {
  const stored = noStore();
  const empty = { sessions: [], activeId: null, stored };
  const text = readText(SESSIONS_KEY);
  if (text === null) return empty;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    removeKey(SESSIONS_KEY);
    return empty;
  }
  if (v === null) {
    removeKey(SESSIONS_KEY);
    return empty;
  }
  const o = v as { sessions?: unknown; activeId?: unknown };
  if (typeof o !== 'object' || !Array.isArray(o.sessions) || o.sessions.length === 0) return empty;
  const sessions: ChatSession[] = [];
  for (const entry of o.sessions as unknown[]) {
    // entries too broken to show are dropped rather than crash the panel
    if (!isStoredSession(entry)) continue;
    const e = entry as ChatSession & { messagesKey?: unknown };
    if (e.messagesKey !== undefined) {
      const key = messagesKeyOf(e.id);
      const own = e.messagesKey === key ? readText(key) : null;
      const messages = parseMessages(own);
      if (!messages || own === null) continue; // its messages are gone: nothing left to show
      delete e.messagesKey;
      e.messages = messages as ChatMessage[];
      stored.ownKey.set(e.id, own);
    } else if (Array.isArray(e.messages)) stored.inList.set(e.id, JSON.stringify(e.messages));
    sessions.push(repairSession(e));
  }
  if (sessions.length === 0) return empty;
  const activeId = typeof o.activeId === 'string' && sessions.some((s) => s.id === o.activeId) ? o.activeId : sessions[0].id;
  return { sessions, activeId, stored };
}

// ---- writing ----

// A message's stored text, made again only when the message changed: the
// engine changes replies in place, so what is compared is what it changes.
const textCache = new WeakMap<ChatMessage, { mark: string; text: string }>();

function changeMark(m: ChatMessage): string {
  const rounds = m.rounds ? m.rounds.map((r) => `${r.r.length},${r.c.length},${r.ms},${r.t0 ?? ''}`).join(';') : '-';
  return [m.id, m.content.length, m.reasoning?.length ?? -1, rounds, m.error ?? '', !!m.aborted, !!m.truncated, m.conts ?? 0, m.ts].join(
    '|',
  );
}

function messageText(m: ChatMessage): string {
  const mark = changeMark(m);
  const hit = textCache.get(m);
  if (hit && hit.mark === mark) return hit.text;
  const text = JSON.stringify(storedMessage(m));
  textCache.set(m, { mark, text });
  return text;
}

function messagesText(s: ChatSession): string {
  const list = s.messages.length > MAX_STORED_MESSAGES ? s.messages.slice(-MAX_STORED_MESSAGES) : s.messages;
  return '[' + list.map(messageText).join(',') + ']';
}

function headText(s: ChatSession): string {
  const head = JSON.stringify({ id: s.id, title: s.title, createdAt: s.createdAt, updatedAt: s.updatedAt, usage: s.usage });
  return head.slice(0, -1);
}

export interface SessionWriter {
  /** Writes the first sessions of the list; answers the ids of those whose current form storage does not hold. */
  write(sessions: readonly ChatSession[], activeId: string): string[];
}

type Place = { where: 'list'; text: string } | { where: 'own' };

export function createSessionWriter(initial: StoredState = noStore()): SessionWriter {
  // what a restart would read of each session: its messages text and where it is
  const held = new Map<string, { where: 'list' | 'own'; text: string }>();
  for (const [id, text] of initial.inList) held.set(id, { where: 'list', text });
  for (const [id, text] of initial.ownKey) held.set(id, { where: 'own', text });
  // what the own keys hold (a key may be written while the list naming it is refused)
  const ownKeys = new Map(initial.ownKey);

  const entryOf = (s: ChatSession, place: Place) =>
    place.where === 'own'
      ? `${headText(s)},"messagesKey":${JSON.stringify(messagesKeyOf(s.id))}}`
      : `${headText(s)},"messages":${place.text}}`;
  const writeList = (sessions: readonly ChatSession[], places: (Place | null)[], activeId: string) => {
    const entries = sessions.flatMap((s, i) => (places[i] ? [entryOf(s, places[i]!)] : []));
    return writeText(SESSIONS_KEY, `{"sessions":[${entries.join(',')}],"activeId":${JSON.stringify(activeId)}}`);
  };
  // a session that cannot be written as it is now keeps what storage holds of it
  const before = (id: string): Place | null => {
    const h = held.get(id);
    if (!h) return null;
    return h.where === 'own' ? { where: 'own' } : { where: 'list', text: h.text };
  };

  function write(all: readonly ChatSession[], activeId: string): string[] {
    const sessions = all.slice(0, MAX_STORED_SESSIONS);
    const wanted = sessions.map(messagesText);
    // the keys of sessions that are gone go first, so what replaces them finds the room
    const keep = new Set(sessions.map((s) => s.id));
    for (const id of [...ownKeys.keys()])
      if (!keep.has(id)) {
        removeKey(messagesKeyOf(id));
        ownKeys.delete(id);
        held.delete(id);
      }
    let places: (Place | null)[] = sessions.map((s, i) => {
      if (wanted[i].length < OWN_KEY_CHARS) return { where: 'list', text: wanted[i] };
      if (ownKeys.get(s.id) === wanted[i]) return { where: 'own' };
      if (writeText(messagesKeyOf(s.id), wanted[i])) {
        ownKeys.set(s.id, wanted[i]);
        return { where: 'own' };
      }
      return before(s.id);
    });
    let ok = writeList(sessions, places, activeId);
    if (!ok) {
      // the list itself is too large: sessions in it fall back to their stored form, the one
      // that grew most first, until it fits (or all of them did)
      const growth = (i: number) => wanted[i].length - (held.get(sessions[i].id)?.text.length ?? 0);
      const grown = sessions
        .map((_, i) => i)
        .filter((i) => places[i]?.where === 'list' && held.get(sessions[i].id)?.text !== wanted[i])
        .sort((a, b) => growth(b) - growth(a));
      for (const i of grown) {
        places = places.map((p, j) => (j === i ? before(sessions[i].id) : p));
        ok = writeList(sessions, places, activeId);
        if (ok) break;
      }
    }
    if (ok) {
      held.clear();
      sessions.forEach((s, i) => {
        const p = places[i];
        if (p) held.set(s.id, p.where === 'own' ? { where: 'own', text: ownKeys.get(s.id)! } : { where: 'list', text: p.text });
      });
      // keys the list no longer names: deleted sessions, sessions back in the list, older leftovers
      for (const key of keysWithPrefix(SESSIONS_KEY + '.')) {
        const id = key.slice(SESSIONS_KEY.length + 1);
        if (held.get(id)?.where === 'own') continue;
        removeKey(key);
        ownKeys.delete(id);
      }
    } else {
      // the stored list stays; the own keys it names hold what was just written to them
      for (const [id, h] of held) if (h.where === 'own') h.text = ownKeys.get(id) ?? h.text;
    }
    return sessions.filter((s, i) => s.messages.length > 0 && held.get(s.id)?.text !== wanted[i]).map((s) => s.id);
  }

  return { write };
}
