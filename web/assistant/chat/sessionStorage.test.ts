import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage, ChatSession } from './chatHistory';
import { createSessionWriter, loadSessions, messagesKeyOf, OWN_KEY_CHARS } from './sessionStorage';

const KEY = 'vs.aiSessions';

function session(id: string, messages: ChatMessage[], title = id): ChatSession {
  return { id, title, messages, createdAt: 1, updatedAt: 2, usage: { prompt: 0, completion: 0 } };
}
const user = (id: string, content: string): ChatMessage => ({ id, role: 'user', content, ts: 5 });
const reply = (id: string, content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  role: 'assistant',
  content,
  ts: 6,
  scene: 'qa',
  rounds: [{ r: '', c: content, ms: 0 }],
  ...extra,
});

/** Every character local storage holds, keys included. */
const storedChars = () => Object.entries(localStorage).reduce((n, [k, v]) => n + k.length + v.length, 0);

/** A storage that holds at most `chars` characters, as a full one refuses a write. */
function quota(chars: number) {
  const real = Storage.prototype.setItem;
  return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
    const old = this.getItem(k);
    if (storedChars() - (old === null ? 0 : k.length + old.length) + k.length + v.length > chars)
      throw new DOMException('full', 'QuotaExceededError');
    real.call(this, k, v);
  });
}

/** What a restart reads. */
const reloaded = () => loadSessions().sessions;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('each text once', () => {
  it.each([
    { name: 'a plain reply', m: reply('r', 'Answer **text** that is long enough to share') },
    {
      name: 'reasoning in two rounds',
      m: reply('r', 'first answer, then the second answer', {
        reasoning: 'think one think two',
        rounds: [
          { r: 'think one ', c: 'first answer, ', ms: 3, t0: 1 },
          { r: 'think two', c: 'then the second answer', ms: 4, t0: 9 },
        ],
      }),
    },
    {
      // the content lost its need marker and the blanks before it; the round keeps them
      name: 'a continued reply',
      m: reply('r', 'Let me look the rules up.\n```velkor-card\n{"title":"a button card"}\n```', {
        conts: 1,
        rounds: [{ r: '', c: 'Let me look the rules up.\n[[need:card]]  \n```velkor-card\n{"title":"a button card"}\n```', ms: 0 }],
      }),
    },
    {
      name: 'reasoning alone',
      m: reply('r', '', { reasoning: 'only thinking', rounds: [{ r: 'only thinking', c: '', ms: 2, t0: 1 }], error: 'x' }),
    },
    { name: 'a reply without rounds', m: { id: 'r', role: 'assistant', content: 'old style', ts: 1 } as ChatMessage },
  ])('$name comes back as it was, its answer stored once', ({ m }) => {
    createSessionWriter().write([session('a', [user('u', 'question'), m])], 'a');
    expect(reloaded()).toEqual([session('a', [user('u', 'question'), m])]);
    const text = localStorage.getItem(KEY)!;
    // as the JSON text holds it
    const occurrences = (s: string) => text.split(JSON.stringify(s).slice(1, -1)).length - 1;
    if (m.content) expect(occurrences(m.content)).toBe(1);
    for (const r of m.rounds ?? []) if (r.r) expect(occurrences(r.r)).toBe(1);
  });

  it('reads the older form with the answer in both places, and writes it once', () => {
    const m = reply('r', 'Old answer stored twice by an earlier version', {
      reasoning: 'why',
      rounds: [{ r: 'why', c: 'Old answer stored twice by an earlier version', ms: 1, t0: 0 }],
    });
    localStorage.setItem(KEY, JSON.stringify({ sessions: [session('a', [user('u', 'q'), m])], activeId: 'a' }));
    const loaded = loadSessions();
    expect(loaded.sessions).toEqual([session('a', [user('u', 'q'), m])]);
    createSessionWriter(loaded.stored).write(loaded.sessions, 'a');
    expect(localStorage.getItem(KEY)!.split('Old answer').length - 1).toBe(1);
    expect(reloaded()).toEqual([session('a', [user('u', 'q'), m])]);
  });

  it('keeps a large session under its own key, rewritten only when it changed, and removes the key with the session', () => {
    const big = session('big', [user('u', 'q'), reply('r', 'x'.repeat(OWN_KEY_CHARS))]);
    const small = session('small', [user('v', 'hi')]);
    const w = createSessionWriter();
    w.write([big, small], 'big');
    expect(localStorage.getItem(messagesKeyOf('big'))!.length).toBeGreaterThan(OWN_KEY_CHARS);
    expect(localStorage.getItem(KEY)!.length).toBeLessThan(1000);
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    w.write([big, small], 'small');
    expect(writes.mock.calls.map(([k]) => k)).toEqual([KEY]);
    expect(loadSessions()).toMatchObject({ sessions: [big, small], activeId: 'small' });
    w.write([small], 'small');
    expect(localStorage.getItem(messagesKeyOf('big'))).toBeNull();
    expect(reloaded()).toEqual([small]);
  });

  it('drops a session whose own key is gone or unreadable and keeps the others', () => {
    const w = createSessionWriter();
    const a = session('a', [reply('r', 'a'.repeat(OWN_KEY_CHARS))]);
    const b = session('b', [reply('s', 'b'.repeat(OWN_KEY_CHARS))]);
    w.write([a, b, session('c', [user('u', 'c')])], 'a');
    localStorage.removeItem(messagesKeyOf('a'));
    localStorage.setItem(messagesKeyOf('b'), '{broken');
    expect(loadSessions()).toMatchObject({ sessions: [{ id: 'c' }], activeId: 'c' });
  });
});

describe('a storage too small for every conversation', () => {
  const long = (tag: string, n: number) => reply(`r-${tag}`, tag.repeat(n));

  it('keeps what it held of a session that no longer fits, and names that session until it fits again', () => {
    const sessions = [session('s1', [user('u1', 'small one')]), session('s2', [user('u2', 'q'), long('A', 3 * OWN_KEY_CHARS)])];
    const w = createSessionWriter();
    quota(6 * OWN_KEY_CHARS);
    expect(w.write(sessions, 's2')).toEqual([]);
    // a new session, stored while it is small, then its long reply arrives
    const third = session('s3', [user('u3', 'q3'), reply('r3', '')]);
    sessions.unshift(third);
    expect(w.write(sessions, 's3')).toEqual([]);
    const stored = localStorage.getItem(KEY);
    third.messages[1] = long('C', 4 * OWN_KEY_CHARS);
    expect(w.write(sessions, 's3')).toEqual(['s3']);
    const back = reloaded();
    expect(back.map((s) => s.id)).toEqual(['s3', 's1', 's2']);
    expect(back[0].messages.map((m) => m.content)).toEqual(['q3', '']);
    expect(back[2]).toEqual(sessions[2]);
    expect(localStorage.getItem(KEY)).toBe(stored);
    // still too large on the next save; fits once another session is gone
    expect(w.write(sessions, 's3')).toEqual(['s3']);
    sessions.splice(2, 1);
    expect(w.write(sessions, 's3')).toEqual([]);
    expect(reloaded()).toEqual(sessions);
  });

  it('keeps the stored form of the sessions that grew most when the list itself does not fit', () => {
    const a = session('a', [user('a1', 'a'.repeat(1000))]);
    const b = session('b', [user('b1', 'b'.repeat(1000))]);
    const w = createSessionWriter();
    quota(4500);
    expect(w.write([a, b], 'a')).toEqual([]);
    a.messages.push(user('a2', 'A'.repeat(2000)));
    b.messages.push(user('b2', 'B'.repeat(500)));
    // both do not fit; the one that grew less does
    expect(w.write([a, b], 'a')).toEqual(['a']);
    expect(reloaded().map((s) => s.messages.length)).toEqual([1, 2]);
  });

  it('names every session with messages when storage takes nothing, and leaves what it held', () => {
    const w = createSessionWriter();
    w.write([session('a', [user('u', 'kept')])], 'a');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError');
    });
    expect(
      w.write([session('b', [user('v', 'new')]), session('a', [user('u', 'kept'), user('w', 'more')]), session('c', [])], 'b'),
    ).toEqual(['b', 'a']);
    vi.restoreAllMocks();
    expect(reloaded()).toEqual([session('a', [user('u', 'kept')])]);
  });
});
