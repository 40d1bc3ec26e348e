import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AssistantSources } from '../prompt/assistantSources';
import { testSources } from '../prompt/testSources';
import { freshPage } from '../../tests/freshPage';

type E = typeof import('./aiChatEngine');
type Mock = (typeof import('../../tests/ipcMock'))['ipcMock'];
type Engine = ReturnType<E['createChatEngine']>;
type Msg = { role: string; content: string };

let E: E;
let ipc: Mock;
let settings: typeof import('../../shell/settings/appSettings');
let presence: typeof import('../../shell/common/panelPresence');
let frames: ((() => void) | null)[];
let chats: { reqId: string; args: Record<string, unknown>; messages: Msg[]; answer: () => void }[];
let rejectNext: string | null;

beforeEach(async () => {
  ipc = await freshPage();
  ipc.handle('shell:credential_get', () => ({ key: '' }));
  ipc.handle('shell:credential_set', () => null);
  ipc.handle('ai_abort', () => null);
  chats = [];
  rejectNext = null;
  ipc.handle('ai_chat', (args) => {
    if (rejectNext !== null) {
      const t = rejectNext;
      rejectNext = null;
      return Promise.reject(t);
    }
    return new Promise<void>((answer) => {
      chats.push({ reqId: String(args.reqId), args, messages: args.messages as Msg[], answer });
    });
  });
  settings = await import('../../shell/settings/appSettings');
  presence = await import('../../shell/common/panelPresence');
  E = await import('./aiChatEngine');
  frames = [];
});

afterEach(() => {
  vi.useRealTimers();
});

async function engine(sources: AssistantSources = testSources()): Promise<Engine> {
  const e = E.createChatEngine({
    sources,
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: (h) => {
      frames[h - 1] = null;
    },
  });
  await e.init();
  return e;
}

function runFrames(): void {
  const list = frames;
  frames = [];
  for (const f of list) f?.();
}

const last = () => chats[chats.length - 1];
const chunk = (p: Record<string, unknown>, reqId = last().reqId) => ipc.fire('ai:chunk', { reqId, ...p });
function done(p: Record<string, unknown> = {}, reqId = last().reqId) {
  ipc.fire('ai:done', { reqId, aborted: false, ...p });
  chats.find((c) => c.reqId === reqId)?.answer();
}
const active = (e: Engine) => e.getSnapshot().sessions.find((s) => s.id === e.getSnapshot().activeId)!;
const lastMsg = (e: Engine) => active(e).messages[active(e).messages.length - 1];
const flush = () => vi.advanceTimersByTimeAsync(0);

describe('a question and its streamed reply', () => {
  it('sends the settings and messages, builds rounds once per frame and counts the usage at the end', async () => {
    settings.updateSettings({ aiBaseUrl: ' "https://api.example/v1/" ', aiApiKey: 'sk-secret', aiModel: 'm1' });
    const e = await engine();
    const notes = vi.fn();
    e.subscribe(notes);
    void e.sendText('  hello  ');
    expect(e.getSnapshot().streaming).toBe(true);
    const [user, reply] = active(e).messages;
    expect(user).toMatchObject({ role: 'user', content: 'hello', scene: 'qa' });
    expect(reply).toMatchObject({ role: 'assistant', content: '', contextTitles: ['协议清单'] });
    expect(active(e).title).toBe('hello');
    expect(last().args).toMatchObject({ baseUrl: 'https://api.example/v1', apiKey: 'sk-secret', model: 'm1', format: 'chat' });
    expect(last().messages.map((m) => m.role)).toEqual(['system', 'user']);
    expect(last().messages[1].content.startsWith('hello')).toBe(true);

    notes.mockClear();
    chunk({ reasoning: 'think ' });
    vi.advanceTimersByTime(250);
    chunk({ reasoning: 'more' });
    chunk({ delta: 'An' });
    chunk({ delta: 'swer' });
    chunk({});
    expect(notes).not.toHaveBeenCalled();
    expect(frames.filter(Boolean)).toHaveLength(1);
    runFrames();
    expect(notes).toHaveBeenCalledTimes(1);
    expect(reply).toMatchObject({ content: 'Answer', reasoning: 'think more' });
    expect(reply.rounds).toEqual([{ r: 'think more', c: 'Answer', ms: 1, t0: 1_700_000_000_250 }]);

    vi.advanceTimersByTime(100);
    chunk({ reasoning: 'again' });
    chunk({ delta: '!' });
    done({ usage: { prompt: 12, completion: 0 } });
    expect(frames.filter(Boolean)).toHaveLength(0);
    expect(reply.rounds).toHaveLength(2);
    expect(reply.content).toBe('Answer!');
    expect(e.getSnapshot()).toMatchObject({ streaming: false, reqId: null });
    expect(active(e).usage).toEqual({ prompt: 12, completion: 0 });
    expect(e.usageTotals()).toEqual({ prompt: 12, completion: 0 });
    expect(JSON.parse(localStorage.getItem(E.USAGE_KEY)!)).toEqual({ prompt: 12, completion: 0 });
    // the sessions are saved in the task after the end, once the end has been drawn
    expect(localStorage.getItem(E.SESSIONS_KEY)).not.toContain('Answer!');
    vi.advanceTimersByTime(0);
    expect(localStorage.getItem(E.SESSIONS_KEY)).toContain('Answer!');
    // the key lives only in the credential storage
    expect(Object.values({ ...localStorage }).join()).not.toContain('sk-secret');
  });

  it('ignores events of other requests and of an idle engine, and usage of zero', async () => {
    const e = await engine();
    ipc.fire('ai:chunk', { reqId: 'x', delta: 'lost' });
    ipc.fire('ai:done', { reqId: 'x', aborted: false, usage: { prompt: 5, completion: 5 } });
    void e.sendText('q');
    chunk({ delta: 'mine' });
    chunk({ delta: 'theirs' }, 'other');
    ipc.fire('ai:error', { reqId: 'other', msg: 'no' });
    ipc.fire('ai:done', { reqId: 'other', aborted: true });
    expect(e.getSnapshot().streaming).toBe(true);
    done({ usage: { prompt: 0, completion: 0 } });
    expect(lastMsg(e)).toMatchObject({ content: 'mine' });
    expect(lastMsg(e).error).toBeUndefined();
    expect(e.usageTotals()).toEqual({ prompt: 0, completion: 0 });
  });

  it('keeps the streamed text on a service error and shows a rejected invoke without "Error:"', async () => {
    const e = await engine();
    void e.sendText('one');
    chunk({ delta: 'part' });
    ipc.fire('ai:error', { reqId: last().reqId, msg: 'HTTP 401' });
    expect(lastMsg(e)).toMatchObject({ content: 'part', error: 'HTTP 401' });
    expect(e.getSnapshot().streaming).toBe(false);

    rejectNext = 'Error:   bad arguments';
    await e.sendText('two');
    await flush();
    expect(lastMsg(e)).toMatchObject({ role: 'assistant', error: 'bad arguments' });
    expect(e.getSnapshot()).toMatchObject({ streaming: false, reqId: null });
  });

  it('sends the 20 messages before the question, less the failed ones, and the question with its context', async () => {
    const messages = Array.from({ length: 25 }, (_, i) => ({
      id: `m${i}`,
      role: i % 2 ? 'assistant' : 'user',
      content: `c${i}`,
      ts: i,
      ...(i === 9 || i === 15 ? { error: 'failed' } : {}),
    }));
    localStorage.setItem(
      E.SESSIONS_KEY,
      JSON.stringify({
        sessions: [{ id: 's', title: 't', messages, createdAt: 0, updatedAt: 0, usage: { prompt: 0, completion: 0 } }],
        activeId: 's',
      }),
    );
    const e = await engine();
    e.setContextSel({ conn: true, protocol: true, protoFull: false, samples: false, hex: false });
    void e.sendText('now');
    const sent = last().messages;
    expect(sent[0].role).toBe('system');
    expect(sent.slice(1, -1).map((m) => m.content)).toEqual(
      Array.from({ length: 20 }, (_, i) => `c${i + 5}`).filter((c) => c !== 'c9' && c !== 'c15'),
    );
    expect(sent[sent.length - 1].content).toMatch(/^now\n[\s\S]*连接配置/);
    expect(active(e).messages[25]).toMatchObject({ role: 'user', content: 'now' });
    expect(lastMsg(e).contextTitles).toEqual(['连接配置', '协议清单']);
  });

  it('forces a scene its context without changing the selection', async () => {
    const sources = testSources({
      getRulesState: () => ({ rules: { templates: [] }, hexSelection: { start: 0, end: 1, bytes: [0xaa, 0x55] } }),
    });
    const e = await engine(sources);
    void e.runScene('docTemplate', { text: 'a manual' });
    expect(lastMsg(e).contextTitles).toEqual(['协议模板完整定义']);
    expect(e.getSnapshot().contextSel).toEqual(E.DEFAULT_CONTEXT_SELECTION);
    done();
    await e.runScene('diagnose', {});
    expect(chats).toHaveLength(1); // a blank scene text sends nothing
    void e.regenerate();
    expect(lastMsg(e).contextTitles).toEqual(['协议清单', expect.stringMatching(/^Hex/)]);
  });
});

describe('replies that end incomplete', () => {
  const EMPTY = '服务未返回内容';
  it.each([
    { name: 'no text at all', parts: [[]], error: EMPTY, content: '' },
    { name: 'reasoning but no answer', parts: [[{ reasoning: 'hmm' }]], error: EMPTY, content: '' },
    { name: 'an answer', parts: [[{ reasoning: 'hmm' }, { delta: 'ok' }]], error: undefined, content: 'ok' },
    {
      name: 'an empty continuation after a need marker',
      parts: [[{ delta: '好的，先看卡片规范。[[need:card]]' }], []],
      error: EMPTY,
      content: '好的，先看卡片规范。',
    },
    {
      name: 'a continuation with reasoning alone',
      parts: [[{ delta: 'A [[need:card]]' }], [{ reasoning: 'r' }]],
      error: EMPTY,
      content: 'A',
    },
    { name: 'a continuation with an answer', parts: [[{ delta: 'A [[need:card]]' }], [{ delta: 'B' }]], error: undefined, content: 'AB' },
  ])('$name', async ({ parts, error, content }) => {
    const e = await engine();
    e.requestAsk('first');
    expect(e.requestAsk('queued')).toEqual({ ok: true, queued: true });
    for (const events of parts) {
      for (const p of events) chunk(p);
      done();
    }
    const reply = active(e).messages[1];
    expect(reply.error).toBe(error);
    expect(reply.content).toBe(content);
    // the part that failed is not continued; the queue goes on
    expect(chats).toHaveLength(parts.length + 1);
    expect(last().messages[last().messages.length - 1].content.startsWith('queued')).toBe(true);
  });

  it('marks an answer stopped at the length limit, unless it was aborted', async () => {
    const e = await engine();
    void e.sendText('long');
    chunk({ delta: 'cut here' });
    done({ truncated: true });
    expect(lastMsg(e)).toMatchObject({ content: 'cut here', truncated: true });
    expect(lastMsg(e).error).toBeUndefined();
    void e.sendText('stopped');
    chunk({ delta: 'x' });
    done({ aborted: true, truncated: true });
    expect(lastMsg(e).truncated).toBeUndefined();
    vi.advanceTimersByTime(0);
    expect(JSON.parse(localStorage.getItem(E.SESSIONS_KEY)!).sessions[0].messages[1].truncated).toBe(true);
  });

  it('knows when the service was last heard from while a request runs', async () => {
    const e = await engine();
    expect(e.lastHeardAt()).toBeNull();
    void e.sendText('q');
    const start = Date.now();
    expect(e.lastHeardAt()).toBe(start);
    vi.advanceTimersByTime(5000);
    chunk({ reasoning: 'r' });
    expect(e.lastHeardAt()).toBe(start + 5000);
    vi.advanceTimersByTime(7000);
    chunk({ delta: 'a' }, 'other');
    expect(e.lastHeardAt()).toBe(start + 5000);
    chunk({ delta: 'a' });
    expect(e.lastHeardAt()).toBe(start + 12000);
    done();
    expect(e.lastHeardAt()).toBeNull();
  });
});

describe('need-marker continuations', () => {
  it.each([
    { name: 'a known marker at the end', text: 'Here:\n[[need:card]]', continued: true },
    { name: 'known and unknown markers', text: 'Hm [[need:bogus]] x\n[[ NEED : Card ]]  ', continued: true },
    { name: 'a code fence after the last marker', text: '[[need:card]]\n```json\n{}\n```', continued: false },
    { name: 'only unknown kinds', text: '[[need:bogus]]', continued: false },
  ])('$name: continued $continued', async ({ text, continued }) => {
    const e = await engine();
    void e.sendText('make a card');
    chunk({ delta: text });
    done();
    const reply = lastMsg(e);
    expect(chats.length).toBe(continued ? 2 : 1);
    if (!continued) {
      expect(reply.content).toBe(text);
      return;
    }
    expect(reply.content).not.toMatch(/\[\[/);
    expect(reply.conts).toBe(1);
    const sent = last().messages;
    expect(sent[sent.length - 2]).toEqual({ role: 'assistant', content: reply.content });
    expect(sent[sent.length - 1].role).toBe('user');
    expect(sent[sent.length - 1].content.length).toBeGreaterThan(0);
    chunk({ delta: 'MORE' });
    done();
    expect(reply.content.endsWith('MORE')).toBe(true);
    expect(active(e).messages).toHaveLength(2);
  });

  it('stops after two continuations and never continues an aborted or failed reply', async () => {
    const e = await engine();
    void e.sendText('q');
    for (let i = 0; i < 3; i++) {
      chunk({ delta: ' [[need:card]]' });
      done();
    }
    expect(chats).toHaveLength(3);
    expect(lastMsg(e).conts).toBe(2);
    expect(lastMsg(e).content.endsWith('[[need:card]]')).toBe(true);

    void e.sendText('q2');
    chunk({ delta: '[[need:card]]' });
    done({ aborted: true });
    expect(lastMsg(e).aborted).toBe(true);
    void e.sendText('q3');
    chunk({ delta: '[[need:card]]' });
    ipc.fire('ai:error', { reqId: last().reqId, msg: 'cut' });
    expect(chats).toHaveLength(5);
  });
});

describe('the ask queue', () => {
  it('queues three asks while streaming, refuses a fourth, and survives an abort', async () => {
    const e = await engine();
    expect(e.requestAsk('   ')).toEqual({ ok: false, queued: false, err: '提问内容为空' });
    expect(e.requestAsk(' ' + 'x'.repeat(5000))).toEqual({ ok: true, queued: false });
    expect(active(e).messages[0].content).toBe('x'.repeat(4000));
    expect(['a', 'b', 'c', 'd'].map((t) => e.requestAsk(t))).toEqual([
      { ok: true, queued: true },
      { ok: true, queued: true },
      { ok: true, queued: true },
      { ok: false, queued: false, err: '提问队列已满（3 条），稍后再试' },
    ]);
    e.abort();
    expect(ipc.calls.filter((c) => c.cmd === 'ai_abort')).toEqual([{ cmd: 'ai_abort', args: { reqId: last().reqId } }]);
    expect(e.getSnapshot().streaming).toBe(true);
    done({ aborted: true });
    expect(chats).toHaveLength(2);
    expect(last().messages[last().messages.length - 1].content.startsWith('a')).toBe(true);
    // the next waits for the end of the previous reply, continuations included
    chunk({ delta: '[[need:card]]' });
    done();
    expect(chats).toHaveLength(3);
    done();
    expect(last().messages[last().messages.length - 1].content.startsWith('b')).toBe(true);
    done();
    done();
    expect(chats).toHaveLength(5);
    expect(e.getSnapshot().streaming).toBe(false);
  });

  it('a second start in the same turn finds the engine streaming', async () => {
    const e = await engine();
    void e.sendText('one');
    void e.sendText('two');
    expect(e.requestAsk('three')).toEqual({ ok: true, queued: true });
    expect(chats).toHaveLength(1);
  });
});

describe('sessions', () => {
  it('newSession reuses an empty session anywhere in the list', async () => {
    const e = await engine();
    const first = e.getSnapshot().activeId;
    void e.sendText('q');
    done();
    e.newSession();
    const second = e.getSnapshot().activeId;
    expect(second).not.toBe(first);
    e.switchSession(first);
    e.newSession();
    expect(e.getSnapshot().activeId).toBe(second);
    expect(e.getSnapshot().sessions).toHaveLength(2);
  });

  it('deleteSession activates the one before, and leaves one empty session at the last', async () => {
    const e = await engine();
    for (let i = 0; i < 3; i++) {
      void e.sendText(`q${i}`);
      done();
      if (i < 2) e.newSession();
    }
    const ids = e.getSnapshot().sessions.map((s) => s.id); // newest first
    e.switchSession(ids[1]);
    e.deleteSession(ids[1]);
    expect(e.getSnapshot().activeId).toBe(ids[0]);
    e.deleteSession(ids[2]);
    expect(e.getSnapshot().activeId).toBe(ids[0]);
    e.deleteSession(ids[0]);
    const after = e.getSnapshot();
    expect(after.sessions).toHaveLength(1);
    expect(after.sessions[0].messages).toEqual([]);
    expect(after.activeId).toBe(after.sessions[0].id);
  });

  it('an abort by switching lands the rest of the reply in its own session', async () => {
    const e = await engine();
    const first = e.getSnapshot().activeId;
    void e.sendText('q');
    chunk({ delta: 'a' });
    e.newSession();
    expect(ipc.count('ai_abort')).toBe(1);
    chunk({ delta: 'b' });
    done({ aborted: true });
    const s = e.getSnapshot().sessions.find((x) => x.id === first)!;
    expect(s.messages[1]).toMatchObject({ content: 'ab', aborted: true });
    expect(active(e).messages).toEqual([]);
  });

  it('deleteMsg defers its save and aborts only for the last message', async () => {
    const e = await engine();
    void e.sendText('q');
    e.deleteMsg(active(e).messages[0].id);
    expect(ipc.count('ai_abort')).toBe(0);
    const stored = localStorage.getItem(E.SESSIONS_KEY);
    e.deleteMsg(active(e).messages[0].id);
    expect(ipc.count('ai_abort')).toBe(1);
    expect(localStorage.getItem(E.SESSIONS_KEY)).toBe(stored);
    vi.advanceTimersByTime(600);
    expect(JSON.parse(localStorage.getItem(E.SESSIONS_KEY)!).sessions[0].messages).toEqual([]);
  });

  it('stores the first 30 sessions with their last 200 messages and keeps all in memory', async () => {
    const e = await engine();
    for (let i = 0; i < 30; i++) e.getSnapshot().sessions.push({ ...active(e), id: `s${i}`, messages: [] });
    const big = e.getSnapshot().sessions[0];
    for (let i = 0; i < 250; i++) big.messages.push({ id: `m${i}`, role: 'user', content: `t${i}`, ts: i });
    e.renameSession(big.id, '  ' + 'n'.repeat(50));
    expect(big.title).toBe('n'.repeat(40));
    expect(big.messages).toHaveLength(250);

    vi.resetModules();
    E = await import('./aiChatEngine');
    const again = await engine();
    const s = again.getSnapshot();
    expect(s.sessions).toHaveLength(30);
    expect(s.sessions[0].messages).toHaveLength(200);
    expect(s.sessions[0].messages[0].id).toBe('m50');
    expect(s.activeId).toBe(big.id);
  });

  it('starts afresh from an unreadable store and activates the first session for an unknown id', async () => {
    localStorage.setItem(E.SESSIONS_KEY, '{nope');
    localStorage.setItem(E.USAGE_KEY, '{nope');
    let e = await engine();
    expect(e.getSnapshot().sessions).toHaveLength(1);
    expect(localStorage.getItem(E.SESSIONS_KEY)).toBeNull();
    expect(localStorage.getItem(E.USAGE_KEY)).toBe('{nope');
    expect(e.usageTotals()).toEqual({ prompt: 0, completion: 0 });
    const session = { id: 'a', title: '', messages: [], createdAt: 0, updatedAt: 0, usage: { prompt: 0, completion: 0 } };
    localStorage.setItem(E.SESSIONS_KEY, JSON.stringify({ sessions: [session, { ...session, id: 'b' }], activeId: 'gone' }));
    e = await engine();
    expect(e.getSnapshot().activeId).toBe('a');
    // broken entries are dropped, broken fields repaired
    localStorage.setItem(
      E.SESSIONS_KEY,
      JSON.stringify({ sessions: [7, null, { id: 'c', messages: [null, { id: 'm', role: 'user', content: 5 }] }], activeId: 'c' }),
    );
    e = await engine();
    expect(e.getSnapshot().sessions).toEqual([
      { id: 'c', title: '', messages: [{ id: 'm', role: 'user', content: '5' }], usage: { prompt: 0, completion: 0 } },
    ]);
    void e.sendText('still works');
    expect(chats).toHaveLength(1);
  });

  it('keeps what a full storage holds and names at once the sessions it could not take, until they fit', async () => {
    const e = await engine();
    void e.sendText('first');
    chunk({ delta: 'kept answer' });
    done();
    vi.advanceTimersByTime(0);
    const real = Storage.prototype.setItem;
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (v.length > 5000) throw new DOMException('full', 'QuotaExceededError');
      real.call(this, k, v);
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    e.newSession();
    void e.sendText('second');
    // the save at the request's start, in its own task
    vi.advanceTimersByTime(0);
    const second = active(e).id;
    chunk({ delta: 'y'.repeat(6000) });
    runFrames();
    const notes = vi.fn();
    e.subscribe(notes);
    done();
    notes.mockClear();
    vi.advanceTimersByTime(0);
    expect(e.getSnapshot().unsavedIds).toEqual([second]);
    expect(notes).toHaveBeenCalledTimes(1);
    const stored = JSON.parse(localStorage.getItem(E.SESSIONS_KEY)!) as { sessions: { messages: { content: string }[] }[] };
    expect(stored.sessions.map((s) => s.messages.map((m) => m.content))).toEqual([
      ['second', ''],
      ['first', 'kept answer'],
    ]);
    // the deferred save of a deletion says so as well, once the session fits again
    notes.mockClear();
    e.deleteMsg(lastMsg(e).id);
    expect(e.getSnapshot().unsavedIds).toEqual([second]);
    vi.advanceTimersByTime(600);
    expect(e.getSnapshot().unsavedIds).toEqual([]);
    expect(notes).toHaveBeenCalledTimes(2);
    spy.mockRestore();
  });

  it('searches, exports and clears', async () => {
    const e = await engine();
    expect(e.exportSessionMd().split('\n')).toEqual([
      '# Velkor+ 对话记录',
      '',
      expect.stringMatching(/^- 导出时间：/),
      '- 会话：未命名',
      '- 消息数：0',
      '',
    ]);
    void e.sendText('Find ME');
    ipc.fire('ai:error', { reqId: last().reqId, msg: 'down' });
    expect(e.exportSessionMd()).toContain('> 出错：down');
    expect(e.searchSessions('  find me ').map((h) => h.msg.content)).toEqual(['Find ME']);
    expect(e.searchSessions('   ')).toEqual([]);
    void e.sendText('again');
    done({ usage: { prompt: 3, completion: 4 } });
    e.clearChat();
    expect(active(e)).toMatchObject({ title: '', messages: [], usage: { prompt: 0, completion: 0 } });
    expect(e.usageTotals()).toEqual({ prompt: 3, completion: 4 });
  });
});

describe('stopping a reply nobody sees', () => {
  it('aborts when the floating window closes with no dock panel, not on other changes', async () => {
    const e = await engine();
    // a widget asks while nothing shows the assistant: settings changes leave it alone
    e.requestAsk('from a widget');
    settings.updateSettings({ aiModel: 'other' });
    presence.setPanelPresence([{ id: 'hex', visible: true }]);
    expect(ipc.count('ai_abort')).toBe(0);
    done();

    e.setFloatOpen(true);
    void e.sendText('q');
    presence.setPanelPresence([{ id: 'ai', visible: false }]);
    e.setFloatOpen(false); // the dock panel still holds it
    expect(ipc.count('ai_abort')).toBe(0);
    presence.setPanelPresence([{ id: 'hex', visible: true }]);
    expect(ipc.count('ai_abort')).toBe(1);
    done({ aborted: true });

    e.setFloatOpen(true);
    void e.sendText('q2');
    e.setFloatOpen(false);
    expect(ipc.count('ai_abort')).toBe(2);
  });
});

describe('scenes and the feed bridge', () => {
  it('hands a pushed scene over once', async () => {
    const e = await engine();
    const notes = vi.fn();
    e.subscribe(notes);
    expect(e.consumeScene()).toBeNull();
    expect(notes).not.toHaveBeenCalled();
    e.pushScene('interpret', { a: 1 });
    expect(e.consumeScene()).toEqual({ scene: 'interpret', payload: { a: 1 } });
    expect(e.getSnapshot().pendingScene).toBeNull();
    expect(notes).toHaveBeenCalledTimes(2);
  });

  it('a listener that throws does not stop a request', async () => {
    const e = await engine();
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    e.subscribe(() => {
      throw new Error('bad listener');
    });
    void e.sendText('q');
    expect(chats).toHaveLength(1);
    err.mockRestore();
  });
});

it('cleanBaseUrl drops quotes and blanks anywhere and trailing slashes', () => {
  expect(E.cleanBaseUrl(" `https://a.example/ v1'//` ")).toBe('https://a.example/v1');
});
