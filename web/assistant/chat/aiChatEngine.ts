// The assistant's conversations in the main window: the engine's state and
// the operations panels, widgets and scripts call. Its parts: the kept
// conversations (chatHistory), the one streamed request at a time with its
// continuations (replyStream) and the ask queue of widgets and scripts
// (askQueue). It has no view; panels read it by subscribing.
import { listen } from '../../shell/ipc/ipc';
import { subscribeSettings } from '../../shell/settings/appSettings';
import { isPanelOpen, subscribePanelPresence } from '../../shell/common/panelPresence';
import { createStore, useStore } from '../../shell/store';
import { randomId } from '../../shell/uuid';
import { liveAssistantSources, type AssistantSources } from '../prompt/assistantSources';
import { updateChatFeed, type ChatFeedInput } from './chatFeed';
import { buildContextBlocks, sceneUserText, type ContextSelection } from '../prompt/contextText';
import { curveStatsText } from '../prompt/curveStats';
import { matchFormatTriggers } from '../prompt/promptFormats';
import {
  createDeferredSave,
  emptySession,
  exportSessionMd,
  loadTotals,
  searchSessions,
  type ChatSession,
  type TokenUsage,
} from './chatHistory';
import { createReplyStream, type ChunkEvent, type DoneEvent, type ErrorEvent } from './replyStream';
import { createAskQueue } from './askQueue';
import { createSessionWriter, loadSessions } from './sessionStorage';

export type { ChatMessage, ChatSession, ReplyRound, SearchHit, TokenUsage } from './chatHistory';
export { DEFERRED_SAVE_MS, MAX_STORED_MESSAGES, MAX_STORED_SESSIONS, SEARCH_MAX_HITS, SESSIONS_KEY, USAGE_KEY } from './chatHistory';
export { AUTO_TITLE_CHARS, cleanBaseUrl, HISTORY_MESSAGES, MAX_CONTINUATIONS } from './replyStream';
export { ASK_MAX_CHARS, ASK_QUEUE_LIMIT, type AskResult } from './askQueue';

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
  /** sessions whose current form local storage could not take: they would not survive a restart */
  unsavedIds: string[];
}

export const RENAME_MAX_CHARS = 40;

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

export interface ChatEngineOptions {
  sources: AssistantSources;
  /** the page's display-frame callback (tests hand in their own) */
  requestFrame?: (cb: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

export function createChatEngine(opts: ChatEngineOptions) {
  const { sources } = opts;
  const now = () => Date.now();

  let started = false;
  let floatOpen = false;
  let wasVisible = false;

  const totals: TokenUsage = loadTotals();
  let state: ChatState;
  const loaded = loadSessions();
  {
    const sessions = loaded.sessions;
    let activeId = loaded.activeId;
    if (sessions.length === 0 || activeId === null) {
      const s = emptySession(now());
      sessions.unshift(s);
      activeId = s.id;
    }
    state = {
      sessions,
      activeId,
      streaming: false,
      reqId: null,
      contextSel: { ...DEFAULT_CONTEXT_SELECTION },
      pendingScene: null,
      unsavedIds: [],
    };
  }
  const store = createStore<ChatState>(state);

  function notify(): void {
    state = { ...state };
    store.set(state);
  }

  function activeSession(): ChatSession {
    let s = state.sessions.find((x) => x.id === state.activeId);
    if (!s) {
      s = emptySession(now());
      state.sessions.unshift(s);
      state.activeId = s.id;
    }
    return s;
  }

  const writer = createSessionWriter(loaded.stored);
  // A save that leaves sessions out of storage says so at once (the callers notify after
  // saving; the deferred save has no caller to do it).
  const save = (): boolean => {
    const unsaved = writer.write(state.sessions, state.activeId);
    const same = unsaved.length === state.unsavedIds.length && unsaved.every((id, i) => id === state.unsavedIds[i]);
    if (!same) state.unsavedIds = unsaved;
    return !same;
  };
  const saveNow = (): void => {
    save();
  };
  const saveLater = createDeferredSave(() => {
    if (save()) notify();
  });
  let soon: ReturnType<typeof setTimeout> | null = null;
  const saveSoon = (): void => {
    if (soon !== null) return;
    soon = setTimeout(() => {
      soon = null;
      if (save()) notify();
    }, 0);
  };

  const stream = createReplyStream({
    sources,
    state: () => state,
    notify,
    activeSession,
    saveNow,
    saveSoon,
    saveLater,
    totals,
    onIdle: () => asks.drain(),
    requestFrame: opts.requestFrame ?? ((cb: () => void) => requestAnimationFrame(cb)),
    cancelFrame: opts.cancelFrame ?? ((h: number) => cancelAnimationFrame(h)),
    now,
  });
  const asks = createAskQueue({ streaming: () => state.streaming, send: (text) => sendText(text, 'qa') });

  // ---- asking ----

  function appendUser(content: string, scene: string): void {
    activeSession().messages.push({ id: randomId(), role: 'user', content, ts: now(), scene });
    notify();
  }

  function sendText(text: string, scene = 'qa'): Promise<void> {
    const t = String(text ?? '').trim();
    if (!t || state.streaming) return Promise.resolve();
    appendUser(t, scene);
    const preloaded = scene === 'qa' ? matchFormatTriggers(t).slice(0, 3) : [];
    return stream.start(t, scene, buildContextBlocks(sources, state.contextSel), preloaded);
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
    return stream.start(text, scene, buildContextBlocks(sources, sel), []);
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
    return stream.start(user.content, user.scene || 'qa', buildContextBlocks(sources, state.contextSel), []);
  }

  function editResend(id: string, text: string): Promise<void> {
    const t = String(text ?? '').trim();
    if (state.streaming || !t) return Promise.resolve();
    const msgs = activeSession().messages;
    const i = msgs.findIndex((m) => m.id === id);
    if (i < 0 || msgs[i].role !== 'user') return Promise.resolve();
    const copy = { ...msgs[i], id: randomId(), content: t, ts: now() };
    msgs.splice(i);
    msgs.push(copy);
    notify();
    return stream.start(t, copy.scene || 'qa', buildContextBlocks(sources, state.contextSel), []);
  }

  // ---- stopping ----

  function abortIfRunning(): void {
    if (state.streaming) stream.abort();
  }

  // A reply is stopped when the assistant goes out of sight (the floating
  // window closes and no dock panel holds it). Other changes of the panels or
  // the settings leave a running reply alone, so a widget's question that
  // started while nothing showed the assistant runs to its end.
  function abortIfHidden(): void {
    const visible = floatOpen || isPanelOpen('ai');
    const hid = wasVisible && !visible;
    wasVisible = visible;
    if (hid && state.reqId) stream.abort();
  }

  // ---- session operations ----

  function newSession(): void {
    abortIfRunning();
    const empty = state.sessions.find((s) => s.messages.length === 0);
    if (empty) state.activeId = empty.id;
    else {
      const s = emptySession(now());
      state.sessions.unshift(s);
      state.activeId = s.id;
    }
    saveNow();
    notify();
  }

  function switchSession(id: string): void {
    if (!state.sessions.some((s) => s.id === id)) return;
    abortIfRunning();
    state.activeId = id;
    saveNow();
    notify();
  }

  function renameSession(id: string, text: string): void {
    const s = state.sessions.find((x) => x.id === id);
    if (!s) return;
    s.title = String(text ?? '')
      .trim()
      .slice(0, RENAME_MAX_CHARS);
    saveNow();
    notify();
  }

  function deleteSession(id: string): void {
    const i = state.sessions.findIndex((s) => s.id === id);
    if (i < 0) return;
    const wasActive = state.activeId === id;
    if (wasActive) abortIfRunning();
    state.sessions.splice(i, 1);
    if (state.sessions.length === 0) {
      const s = emptySession(now());
      state.sessions.push(s);
      state.activeId = s.id;
    } else if (wasActive) state.activeId = state.sessions[Math.max(0, i - 1)].id;
    saveNow();
    notify();
  }

  function deleteMsg(id: string): void {
    const msgs = activeSession().messages;
    const i = msgs.findIndex((m) => m.id === id);
    if (i < 0) return;
    if (state.streaming && i === msgs.length - 1) stream.abort();
    msgs.splice(i, 1);
    saveLater();
    notify();
  }

  function clearChat(): void {
    abortIfRunning();
    const s = activeSession();
    s.messages.length = 0;
    s.title = '';
    s.usage = { prompt: 0, completion: 0 };
    saveNow();
    notify();
  }

  // ---- the rest ----

  async function init(): Promise<void> {
    if (started) return;
    started = true;
    await listen<ChunkEvent>('ai:chunk', stream.onChunk);
    await listen<ErrorEvent>('ai:error', stream.onError);
    await listen<DoneEvent>('ai:done', stream.onDone);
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
    subscribe: (l: () => void) => store.subscribe(l),
    lastHeardAt: stream.lastHeardAt,
    sendText,
    runScene,
    regenerate,
    editResend,
    requestAsk: asks.request,
    clearAskQueue: asks.clear,
    abort: stream.abort,
    newSession,
    switchSession,
    renameSession,
    deleteSession,
    deleteMsg,
    clearChat,
    searchSessions: (query: string) => searchSessions(state.sessions, query),
    exportSessionMd: () => exportSessionMd(activeSession(), now()),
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
