// The assistant's conversations in the main window: sessions and messages,
// one streamed request at a time to the assistant service, need-marker
// continuations, the ask queue of widgets and scripts, token counts, and the
// stored copies of all of it. It has no view; panels read it by subscribing.
import { invoke, listen } from '../../shell/ipc/ipc';
import { pick } from '../../shell/i18n';
import { getSettings, subscribeSettings, type AppSettings } from '../../shell/settings/appSettings';
import { isPanelOpen, subscribePanelPresence } from '../../shell/app/panelPresence';
import { readText, removeKey, writeJson } from '../../shell/storage';
import { createStore, useStore } from '../../shell/store';
import { randomId } from '../../shell/uuid';
import { liveAssistantSources, type AssistantSources } from '../prompt/assistantSources';
import { updateChatFeed, type ChatFeedInput } from './chatFeed';
import {
  appendContextBlocks,
  buildContextBlocks,
  sceneUserText,
  templatesFullText,
  type ContextBlock,
  type ContextSelection,
} from '../prompt/contextText';
import { curveStatsText } from '../prompt/curveStats';
import { matchFormatTriggers, needSupplementText, parseNeedMarkers, type FormatKind } from '../prompt/promptFormats';
import { buildSystemPrompt } from '../prompt/systemPrompt';

export interface ReplyRound {
  r: string;
  c: string;
  ms: number;
  t0?: number;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  ts: number;
  scene?: string;
  contextTitles?: string[];
  reasoning?: string;
  rounds?: ReplyRound[];
  error?: string;
  aborted?: boolean;
  /** the service stopped the answer at its length limit */
  truncated?: boolean;
  conts?: number;
}

export interface TokenUsage {
  prompt: number;
  completion: number;
}

export interface ChatSession {
  id: string;
  title: string;
  messages: ChatMessage[];
  createdAt: number;
  updatedAt: number;
  usage: TokenUsage;
}

export interface PendingScene {
  scene: string;
  payload: unknown;
}

export interface ChatState {
  sessions: ChatSession[];
  activeId: string;
  streaming: boolean;
  reqId: string | null;
  contextSel: ContextSelection;
  pendingScene: PendingScene | null;
}

export interface AskResult {
  ok: boolean;
  queued: boolean;
  err?: string;
}

export interface SearchHit {
  sessionId: string;
  title: string;
  msg: ChatMessage;
}

export const SESSIONS_KEY = 'vs.aiSessions';
export const USAGE_KEY = 'vs.aiUsage';
export const MAX_STORED_SESSIONS = 30;
export const MAX_STORED_MESSAGES = 200;
export const HISTORY_MESSAGES = 20;
export const MAX_CONTINUATIONS = 2;
export const ASK_QUEUE_LIMIT = 3;
export const ASK_MAX_CHARS = 4000;
export const RENAME_MAX_CHARS = 40;
export const AUTO_TITLE_CHARS = 22;
export const SEARCH_MAX_HITS = 40;
export const DEFERRED_SAVE_MS = 600;

export const DEFAULT_CONTEXT_SELECTION: Readonly<ContextSelection> = Object.freeze({
  conn: false,
  protocol: true,
  protoFull: false,
  samples: false,
  hex: true,
});

// Context a scene always carries, merged over the user's selection for that one request.
const FORCED_CONTEXT: Readonly<Record<string, Partial<ContextSelection>>> = Object.freeze({
  protocol: { protocol: true, protoFull: true, hex: true },
  explainBytes: { protocol: true, protoFull: true, hex: true },
  docTemplate: { protocol: true, protoFull: true, hex: false },
  interpret: { conn: true, protocol: true, protoFull: true, samples: true, hex: false },
  report: { conn: true, protocol: true, protoFull: true, samples: true, hex: false },
  analyzeCurve: { protocol: true, protoFull: true, samples: true },
  diagnose: { conn: true, protocol: true, protoFull: true },
});

const ALL_NEED_MARKERS_RE = /\[\[\s*need\s*:\s*[a-z]+\s*\]\]/gi;

/** The base address without quotes, backquotes or white space anywhere, and without trailing slashes. */
export function cleanBaseUrl(url: string): string {
  return String(url ?? '')
    .replace(/[`"'\s]/g, '')
    .replace(/\/+$/, '');
}

/** A rejection's text without a leading "Error:" and the blanks after it. */
export function rejectionText(e: unknown): string {
  const s = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
  return s.replace(/^Error:\s*/, '');
}

function countOf(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

function permissionsOf(s: AppSettings) {
  return { enabled: s.aiCreativity, send: s.aiWidgetSend, script: s.aiScript };
}

function lastOf<T>(list: readonly T[]): T | undefined {
  return list[list.length - 1];
}

interface ChunkEvent {
  reqId?: unknown;
  delta?: unknown;
  reasoning?: unknown;
}
interface DoneEvent {
  reqId?: unknown;
  aborted?: unknown;
  truncated?: unknown;
  usage?: { prompt?: unknown; completion?: unknown } | null;
}
interface ErrorEvent {
  reqId?: unknown;
  msg?: unknown;
}

function isStoredSession(v: unknown): v is ChatSession {
  return !!v && typeof v === 'object' && typeof (v as ChatSession).id === 'string';
}

function repairSession(s: ChatSession): ChatSession {
  if (!Array.isArray(s.messages)) s.messages = [];
  s.messages = s.messages.filter((m) => !!m && typeof m === 'object' && typeof m.id === 'string');
  for (const m of s.messages) if (typeof m.content !== 'string') m.content = String(m.content ?? '');
  if (typeof s.title !== 'string') s.title = '';
  const u = s.usage as Partial<TokenUsage> | undefined;
  s.usage = { prompt: countOf(u?.prompt), completion: countOf(u?.completion) };
  return s;
}

export interface ChatEngineOptions {
  sources: AssistantSources;
  /** the page's display-frame callback (tests hand in their own) */
  requestFrame?: (cb: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

export function createChatEngine(opts: ChatEngineOptions) {
  const { sources } = opts;
  const requestFrame = opts.requestFrame ?? ((cb: () => void) => requestAnimationFrame(cb));
  const cancelFrame = opts.cancelFrame ?? ((h: number) => cancelAnimationFrame(h));
  const now = () => Date.now();

  let started = false;
  let floatOpen = false;
  let wasVisible = false;
  let answerBuf = '';
  let reasoningBuf = '';
  let frameHandle: number | null = null;
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  const askQueue: string[] = [];
  let running: { msgId: string; sessionId: string } | null = null;
  // the current request: when the service was last heard from (its start counts), and whether it sent answer text
  let heardAt = 0;
  let heardAnswer = false;

  function emptySession(): ChatSession {
    const t = now();
    return { id: randomId(), title: '', messages: [], createdAt: t, updatedAt: t, usage: { prompt: 0, completion: 0 } };
  }

  function loadTotals(): TokenUsage {
    const text = readText(USAGE_KEY);
    if (text === null) return { prompt: 0, completion: 0 };
    try {
      const v = JSON.parse(text) as { prompt?: unknown; completion?: unknown } | null;
      if (!v || typeof v !== 'object') return { prompt: 0, completion: 0 };
      return {
        prompt: typeof v.prompt === 'number' && Number.isFinite(v.prompt) ? v.prompt : 0,
        completion: typeof v.completion === 'number' && Number.isFinite(v.completion) ? v.completion : 0,
      };
    } catch {
      return { prompt: 0, completion: 0 }; // left in storage until the next write
    }
  }

  function loadSessions(): { sessions: ChatSession[]; activeId: string | null } {
    const text = readText(SESSIONS_KEY);
    if (text === null) return { sessions: [], activeId: null };
    let v: unknown;
    try {
      v = JSON.parse(text);
    } catch {
      removeKey(SESSIONS_KEY);
      return { sessions: [], activeId: null };
    }
    if (v === null) {
      removeKey(SESSIONS_KEY);
      return { sessions: [], activeId: null };
    }
    const o = v as { sessions?: unknown; activeId?: unknown };
    if (typeof o !== 'object' || !Array.isArray(o.sessions) || o.sessions.length === 0) return { sessions: [], activeId: null };
    // entries too broken to show are dropped rather than crash the panel
    const sessions = (o.sessions as unknown[]).filter(isStoredSession).map(repairSession);
    if (sessions.length === 0) return { sessions: [], activeId: null };
    const activeId =
      typeof o.activeId === 'string' && sessions.some((s) => s && s.id === o.activeId) ? o.activeId : (sessions[0]?.id ?? null);
    return { sessions, activeId };
  }

  const totals = loadTotals();
  const loaded = loadSessions();
  let state: ChatState;
  {
    const sessions = loaded.sessions;
    let activeId = loaded.activeId;
    if (sessions.length === 0 || activeId === null) {
      const s = emptySession();
      sessions.unshift(s);
      activeId = s.id;
    }
    state = { sessions, activeId, streaming: false, reqId: null, contextSel: { ...DEFAULT_CONTEXT_SELECTION }, pendingScene: null };
  }
  const store = createStore<ChatState>(state);

  function notify(): void {
    state = { ...state };
    store.set(state);
  }

  function activeSession(): ChatSession {
    let s = state.sessions.find((x) => x.id === state.activeId);
    if (!s) {
      s = emptySession();
      state.sessions.unshift(s);
      state.activeId = s.id;
    }
    return s;
  }

  function runningReply(): { session: ChatSession; msg: ChatMessage } | null {
    if (!running) return null;
    const session = state.sessions.find((s) => s.id === running!.sessionId);
    const msg = session?.messages.find((m) => m.id === running!.msgId);
    return session && msg ? { session, msg } : null;
  }

  // ---- saving ----

  function storedCopy(list: readonly ChatSession[], perSession: number): ChatSession[] {
    return list.map((s) => (s.messages.length > perSession ? { ...s, messages: s.messages.slice(-perSession) } : s));
  }

  function saveChatSessions(): void {
    let list = storedCopy(state.sessions.slice(0, MAX_STORED_SESSIONS), MAX_STORED_MESSAGES);
    let perSession = MAX_STORED_MESSAGES;
    // Too big for the storage: keep halving what is written (sessions first,
    // then the messages of the one left) until it fits. Memory keeps everything.
    for (;;) {
      if (writeJson(SESSIONS_KEY, { sessions: list, activeId: state.activeId })) return;
      if (list.length > 1) list = list.slice(0, Math.max(1, Math.floor(list.length / 2)));
      else if (perSession > 1) {
        perSession = Math.floor(perSession / 2);
        list = storedCopy(list, perSession);
      } else return;
    }
  }

  function scheduleSessionSave(): void {
    if (saveTimer !== null) return;
    saveTimer = setTimeout(() => {
      saveTimer = null;
      saveChatSessions();
    }, DEFERRED_SAVE_MS);
  }

  function writeTotals(): void {
    writeJson(USAGE_KEY, { prompt: totals.prompt, completion: totals.completion });
  }

  // ---- requests ----

  function buildRequestMessages(text: string, scene: string, blocks: readonly ContextBlock[], preloaded: readonly FormatKind[]) {
    const settings = getSettings();
    const out: { role: string; content: string }[] = [
      { role: 'system', content: buildSystemPrompt(scene, templatesFullText(sources), permissionsOf(settings), preloaded) },
    ];
    const msgs = activeSession().messages;
    const history = text ? msgs.slice(0, -1).slice(-HISTORY_MESSAGES) : msgs.slice(-HISTORY_MESSAGES);
    for (const m of history) if (!m.error) out.push({ role: m.role, content: m.content });
    out.push({ role: 'user', content: text + appendContextBlocks(blocks) });
    return out;
  }

  function streamRequest(messages: { role: string; content: string }[]): Promise<void> {
    const s = getSettings();
    activeSession().updatedAt = now();
    const reqId = randomId();
    state.streaming = true;
    state.reqId = reqId;
    heardAt = now();
    heardAnswer = false;
    notify();
    return invoke<unknown>('ai_chat', {
      reqId,
      baseUrl: cleanBaseUrl(s.aiBaseUrl),
      apiKey: s.aiApiKey,
      model: s.aiModel,
      temperature: s.aiTemperature,
      format: s.aiFormat,
      proxy: s.aiProxy,
      noProxy: s.aiNoProxy,
      messages,
    }).then(
      () => undefined,
      (e) => {
        if (state.reqId !== reqId) return;
        const reply = runningReply();
        if (reply) reply.msg.error = rejectionText(e);
        state.streaming = false;
        state.reqId = null;
        saveChatSessions();
        notify();
        drainAskQueue();
      },
    );
  }

  function startAssistantReply(text: string, scene: string, blocks: readonly ContextBlock[], preloaded: readonly FormatKind[]) {
    const messages = buildRequestMessages(text, scene, blocks, preloaded);
    const session = activeSession();
    const reply: ChatMessage = {
      id: randomId(),
      role: 'assistant',
      content: '',
      ts: now(),
      scene,
      contextTitles: blocks.map((b) => b.title),
    };
    session.messages.push(reply);
    if (!session.title) session.title = text.replace(/\s+/g, ' ').slice(0, AUTO_TITLE_CHARS) || pick('新对话', 'New chat');
    running = { msgId: reply.id, sessionId: session.id };
    saveChatSessions();
    return streamRequest(messages);
  }

  function appendUser(content: string, scene: string): void {
    activeSession().messages.push({ id: randomId(), role: 'user', content, ts: now(), scene });
    notify();
  }

  function sendText(text: string, scene = 'qa'): Promise<void> {
    const t = String(text ?? '').trim();
    if (!t || state.streaming) return Promise.resolve();
    appendUser(t, scene);
    const preloaded = scene === 'qa' ? matchFormatTriggers(t).slice(0, 3) : [];
    return startAssistantReply(t, scene, buildContextBlocks(sources, state.contextSel), preloaded);
  }

  function runScene(scene: string, payload?: unknown): Promise<void> {
    if (state.streaming) return Promise.resolve();
    const sel: ContextSelection = { ...state.contextSel, ...(FORCED_CONTEXT[scene] ?? {}) };
    let p = payload;
    if (scene === 'analyzeCurve') {
      const stats = curveStatsText(sources);
      p = p && typeof p === 'object' ? { ...(p as Record<string, unknown>), stats } : { stats };
    }
    const text = sceneUserText(scene, p);
    if (!text || !text.trim()) return Promise.resolve();
    appendUser(text, scene);
    return startAssistantReply(text, scene, buildContextBlocks(sources, sel), []);
  }

  function regenerate(): Promise<void> {
    if (state.streaming) return Promise.resolve();
    const msgs = activeSession().messages;
    let i = msgs.length - 1;
    while (i >= 0 && msgs[i].role !== 'user') i--;
    if (i < 0) return Promise.resolve();
    const user = msgs[i];
    msgs.splice(i + 1);
    notify();
    return startAssistantReply(user.content, user.scene || 'qa', buildContextBlocks(sources, state.contextSel), []);
  }

  function editResend(id: string, text: string): Promise<void> {
    const t = String(text ?? '').trim();
    if (state.streaming || !t) return Promise.resolve();
    const msgs = activeSession().messages;
    const i = msgs.findIndex((m) => m.id === id);
    if (i < 0 || msgs[i].role !== 'user') return Promise.resolve();
    const copy: ChatMessage = { ...msgs[i], id: randomId(), content: t, ts: now() };
    msgs.splice(i);
    msgs.push(copy);
    notify();
    return startAssistantReply(t, copy.scene || 'qa', buildContextBlocks(sources, state.contextSel), []);
  }

  // ---- streamed events ----

  function flushStreamBuffers(): void {
    if (frameHandle !== null) {
      cancelFrame(frameHandle);
      frameHandle = null;
    }
    if (!answerBuf && !reasoningBuf) return;
    const reply = runningReply();
    if (!reply) {
      answerBuf = '';
      reasoningBuf = '';
      return;
    }
    const m = reply.msg;
    const rounds = (m.rounds ??= []);
    const t = now();
    if (reasoningBuf) {
      m.reasoning = (m.reasoning ?? '') + reasoningBuf;
      const last = lastOf(rounds);
      if (!last || last.c) {
        if (last && last.ms === 0) last.ms = last.t0 === undefined ? 0 : Math.max(0, t - last.t0);
        rounds.push({ r: reasoningBuf, c: '', ms: 0, t0: t });
      } else last.r += reasoningBuf;
      reasoningBuf = '';
    }
    if (answerBuf) {
      m.content += answerBuf;
      const last = lastOf(rounds);
      if (last) {
        if (!last.c && last.ms === 0) last.ms = Math.max(1, t - (last.t0 ?? t));
        last.c += answerBuf;
      } else rounds.push({ r: '', c: answerBuf, ms: 0 });
      answerBuf = '';
    }
    notify();
  }

  function onChunk(p: ChunkEvent): void {
    if (!p || !state.reqId || p.reqId !== state.reqId) return;
    heardAt = now();
    if (typeof p.delta === 'string' && p.delta) heardAnswer = true;
    if (typeof p.delta === 'string') answerBuf += p.delta;
    if (typeof p.reasoning === 'string') reasoningBuf += p.reasoning;
    if (frameHandle === null && (answerBuf || reasoningBuf)) {
      frameHandle = requestFrame(() => {
        frameHandle = null;
        flushStreamBuffers();
      });
    }
  }

  function onError(p: ErrorEvent): void {
    if (!p || !state.reqId || p.reqId !== state.reqId) return;
    flushStreamBuffers();
    const reply = runningReply();
    if (reply) {
      reply.msg.error = typeof p.msg === 'string' ? p.msg : String(p.msg ?? '');
      reply.session.updatedAt = now();
    }
    state.streaming = false;
    state.reqId = null;
    saveChatSessions();
    notify();
    drainAskQueue();
  }

  function onDone(p: DoneEvent): void {
    if (!p || !state.reqId || p.reqId !== state.reqId) return;
    flushStreamBuffers();
    const aborted = p.aborted === true;
    const reply = runningReply();
    if (reply && aborted) reply.msg.aborted = true;
    // a request that ended without answer text (reasoning alone, or an empty continuation) would look like a finished reply
    if (reply && !aborted && !heardAnswer && !reply.msg.error) {
      reply.msg.error = pick('服务未返回内容', 'The service returned no content');
    }
    if (reply && !aborted && p.truncated === true) reply.msg.truncated = true;
    state.streaming = false;
    state.reqId = null;
    if (p.usage && typeof p.usage === 'object') {
      const prompt = countOf(p.usage.prompt);
      const completion = countOf(p.usage.completion);
      if (prompt > 0 || completion > 0) {
        if (reply) {
          reply.session.usage.prompt += prompt;
          reply.session.usage.completion += completion;
        }
        totals.prompt += prompt;
        totals.completion += completion;
        writeTotals();
      }
    }
    if (reply) reply.session.updatedAt = now();
    saveChatSessions();
    notify();
    if (aborted || !continueNeedMarkers()) drainAskQueue();
  }

  /** Starts a continuation when the reply that just ended asks for format rules; true when one started. */
  function continueNeedMarkers(): boolean {
    try {
      const last = lastOf(activeSession().messages);
      if (!last || !running || last.id !== running.msgId || last.error || (last.conts ?? 0) >= MAX_CONTINUATIONS) return false;
      const kinds = parseNeedMarkers(last.content);
      if (kinds.length === 0) return false;
      const at = last.content.lastIndexOf('[[');
      if (at >= 0 && last.content.slice(at).includes('```')) return false;
      const supplement = needSupplementText(kinds, permissionsOf(getSettings()));
      last.content = last.content.replace(ALL_NEED_MARKERS_RE, '').replace(/\s+$/, '');
      last.conts = (last.conts ?? 0) + 1;
      const messages = buildRequestMessages('', last.scene || 'qa', [], []);
      messages[messages.length - 1] = { role: 'user', content: supplement };
      scheduleSessionSave();
      void streamRequest(messages);
      return true;
    } catch (e) {
      console.error('assistant: continuation failed', e);
      return false;
    }
  }

  // ---- ask queue ----

  function requestAsk(text: string): AskResult {
    const t = String(text ?? '')
      .trim()
      .slice(0, ASK_MAX_CHARS);
    if (!t) return { ok: false, queued: false, err: pick('提问内容为空', 'The question is empty') };
    if (state.streaming) {
      if (askQueue.length >= ASK_QUEUE_LIMIT)
        return {
          ok: false,
          queued: false,
          err: pick(`提问队列已满（${ASK_QUEUE_LIMIT} 条），稍后再试`, `The question queue is full (${ASK_QUEUE_LIMIT}); try again later`),
        };
      askQueue.push(t);
      return { ok: true, queued: true };
    }
    sendText(t, 'qa').catch(() => undefined);
    return { ok: true, queued: false };
  }

  function drainAskQueue(): void {
    if (state.streaming || askQueue.length === 0) return;
    const next = askQueue.shift()!;
    sendText(next, 'qa').catch(() => undefined);
  }

  // ---- stopping ----

  function abort(): void {
    if (!state.reqId) return;
    invoke('ai_abort', { reqId: state.reqId }).catch(() => undefined);
  }

  function abortIfRunning(): void {
    if (state.streaming) abort();
  }

  // A reply is stopped when the assistant goes out of sight (the floating
  // window closes and no dock panel holds it). Other changes of the panels or
  // the settings leave a running reply alone, so a widget's question that
  // started while nothing showed the assistant runs to its end.
  function abortIfHidden(): void {
    const visible = floatOpen || isPanelOpen('ai');
    const hid = wasVisible && !visible;
    wasVisible = visible;
    if (hid && state.reqId) abort();
  }

  // ---- session operations ----

  function newSession(): void {
    abortIfRunning();
    const empty = state.sessions.find((s) => s.messages.length === 0);
    if (empty) state.activeId = empty.id;
    else {
      const s = emptySession();
      state.sessions.unshift(s);
      state.activeId = s.id;
    }
    saveChatSessions();
    notify();
  }

  function switchSession(id: string): void {
    if (!state.sessions.some((s) => s.id === id)) return;
    abortIfRunning();
    state.activeId = id;
    saveChatSessions();
    notify();
  }

  function renameSession(id: string, text: string): void {
    const s = state.sessions.find((x) => x.id === id);
    if (!s) return;
    s.title = String(text ?? '')
      .trim()
      .slice(0, RENAME_MAX_CHARS);
    saveChatSessions();
    notify();
  }

  function deleteSession(id: string): void {
    const i = state.sessions.findIndex((s) => s.id === id);
    if (i < 0) return;
    const wasActive = state.activeId === id;
    if (wasActive) abortIfRunning();
    state.sessions.splice(i, 1);
    if (state.sessions.length === 0) {
      const s = emptySession();
      state.sessions.push(s);
      state.activeId = s.id;
    } else if (wasActive) state.activeId = state.sessions[Math.max(0, i - 1)].id;
    saveChatSessions();
    notify();
  }

  function deleteMsg(id: string): void {
    const msgs = activeSession().messages;
    const i = msgs.findIndex((m) => m.id === id);
    if (i < 0) return;
    if (state.streaming && i === msgs.length - 1) abort();
    msgs.splice(i, 1);
    scheduleSessionSave();
    notify();
  }

  function clearChat(): void {
    abortIfRunning();
    const s = activeSession();
    s.messages.length = 0;
    s.title = '';
    s.usage = { prompt: 0, completion: 0 };
    saveChatSessions();
    notify();
  }

  function searchSessions(query: string): SearchHit[] {
    const q = String(query ?? '')
      .trim()
      .toLowerCase();
    const hits: SearchHit[] = [];
    if (!q) return hits;
    for (const s of state.sessions) {
      for (const m of s.messages) {
        if (!String(m.content ?? '').toLowerCase().includes(q)) continue;
        hits.push({ sessionId: s.id, title: s.title || pick('未命名', 'Untitled'), msg: m });
        if (hits.length >= SEARCH_MAX_HITS) return hits;
      }
    }
    return hits;
  }

  function exportSessionMd(): string {
    const s = activeSession();
    const lines = [
      pick('# Velkor+ 对话记录', '# Velkor+ conversation'),
      '',
      pick('- 导出时间：', '- Exported: ') + new Date(now()).toLocaleString(),
      pick('- 会话：', '- Session: ') + (s.title || pick('未命名', 'Untitled')),
      pick('- 消息数：', '- Messages: ') + s.messages.length,
      '',
    ];
    for (const m of s.messages) {
      const who = m.role === 'user' ? pick('用户', 'User') : 'AI';
      lines.push(`## ${who} · ${new Date(m.ts).toLocaleTimeString()}`, '');
      const body = m.error ? pick('> 出错：', '> Error: ') + m.error : m.content || pick('（空）', '(empty)');
      lines.push(body, '');
    }
    return lines.join('\n');
  }

  // ---- the rest ----

  async function init(): Promise<void> {
    if (started) return;
    started = true;
    await listen<ChunkEvent>('ai:chunk', onChunk);
    await listen<ErrorEvent>('ai:error', onError);
    await listen<DoneEvent>('ai:done', onDone);
    wasVisible = floatOpen || isPanelOpen('ai');
    subscribePanelPresence(abortIfHidden);
    subscribeSettings(abortIfHidden);
  }

  function setContextSel(sel: ContextSelection): void {
    state.contextSel = { ...sel };
    notify();
  }

  function setFloatOpen(open: boolean): void {
    floatOpen = !!open;
    abortIfHidden();
  }

  function pushScene(scene: string, payload: unknown): void {
    state.pendingScene = { scene, payload };
    notify();
  }

  function consumeScene(): PendingScene | null {
    const p = state.pendingScene;
    if (p) {
      state.pendingScene = null;
      notify();
    }
    return p;
  }

  return {
    init,
    getSnapshot: (): ChatState => state,
    /** While a request runs: when its service was last heard from (its start, else its latest event); null while idle. */
    lastHeardAt: (): number | null => (state.streaming ? heardAt : null),
    subscribe: (l: () => void) => store.subscribe(l),
    sendText,
    runScene,
    regenerate,
    editResend,
    requestAsk,
    clearAskQueue: () => {
      askQueue.length = 0;
    },
    abort,
    newSession,
    switchSession,
    renameSession,
    deleteSession,
    deleteMsg,
    clearChat,
    searchSessions,
    exportSessionMd,
    usageTotals: (): TokenUsage => ({ prompt: totals.prompt, completion: totals.completion }),
    setContextSel,
    setFloatOpen,
    pushScene,
    consumeScene,
    updateChatFeedBridge: (arg: ChatFeedInput): void => {
      updateChatFeed(arg);
    },
  };
}

export type ChatEngine = ReturnType<typeof createChatEngine>;

/** The main window's engine over the page's own stores. */
export const aiChatEngine: ChatEngine = createChatEngine({ sources: liveAssistantSources });

export function useChatState(): ChatState {
  return useStore(aiChatEngine);
}

export function usePendingScene(): PendingScene | null {
  return useChatState().pendingScene;
}

export const setFloatOpen = aiChatEngine.setFloatOpen;
export const pushScene = aiChatEngine.pushScene;
