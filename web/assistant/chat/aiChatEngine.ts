// The assistant's conversations in the main window: the engine's state and
// the operations panels, widgets and scripts call. Its parts: the kept
// conversations (chatHistory) and when they are written (chatSaves), the asking
// (asking), the one streamed request at a time with its continuations
// (replyStream), the session operations (sessionOps) and the ask queue of
// widgets and scripts (askQueue). It has no view; panels read it by subscribing.
import { listen } from '../../shell/ipc/ipc';
import { subscribeSettings } from '../../shell/settings/appSettings';
import { isPanelOpen, subscribePanelPresence } from '../../shell/common/panelPresence';
import { createStore, useStore } from '../../shell/store';
import { liveAssistantSources, type AssistantSources } from '../prompt/assistantSources';
import { updateChatFeed, type ChatFeedInput } from './chatFeed';
import type { ContextSelection } from '../prompt/contextText';
import { emptySession, exportSessionMd, loadTotals, searchSessions, type ChatSession, type TokenUsage } from './chatHistory';
import { createReplyStream } from './replyStream';
import { createAskQueue } from './askQueue';
import { createAsking } from './asking';
import { createChatSaves } from './chatSaves';
import type { ChatState, EngineCore, PendingScene } from './engineCore';
import { createSessionOps } from './sessionOps';
import { loadSessions, type LoadedSessions } from './sessionStorage';

export type { ChatMessage, ChatSession, ReplyRound, SearchHit, TokenUsage } from './chatHistory';
export type { ChatState, PendingScene } from './engineCore';
export { DEFERRED_SAVE_MS, MAX_STORED_MESSAGES, MAX_STORED_SESSIONS, SEARCH_MAX_HITS, SESSIONS_KEY, USAGE_KEY } from './chatHistory';
export { AUTO_TITLE_CHARS, MAX_CONTINUATIONS } from './replyStream';
export { cleanBaseUrl, HISTORY_MESSAGES } from './replyRequest';
export { ASK_MAX_CHARS, ASK_QUEUE_LIMIT, type AskResult } from './askQueue';
export { RENAME_MAX_CHARS } from './sessionOps';

export const DEFAULT_CONTEXT_SELECTION: Readonly<ContextSelection> = Object.freeze({
  conn: false,
  protocol: true,
  protoFull: false,
  samples: false,
  hex: true,
});

export interface ChatEngineOptions {
  sources: AssistantSources;
  /** the page's display-frame callback (tests hand in their own) */
  requestFrame?: (cb: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

/** The engine's first snapshot: the stored sessions, with an empty one active when none is. */
function firstState(loaded: LoadedSessions, now: number): ChatState {
  const sessions = loaded.sessions;
  let activeId = loaded.activeId;
  if (sessions.length === 0 || activeId === null) {
    const s = emptySession(now);
    sessions.unshift(s);
    activeId = s.id;
  }
  return {
    sessions,
    activeId,
    streaming: false,
    reqId: null,
    contextSel: { ...DEFAULT_CONTEXT_SELECTION },
    pendingScene: null,
    unsavedIds: [],
  };
}

/**
 * Stops a reply when the assistant goes out of sight (the floating window closes and no dock
 * panel holds it). Other changes of the panels or the settings leave a running reply alone, so
 * a widget's question that started while nothing showed the assistant runs to its end.
 */
function createSightWatch(abort: () => void) {
  let floatOpen = false;
  let wasVisible = false;
  const check = (): void => {
    const visible = floatOpen || isPanelOpen('ai');
    const hid = wasVisible && !visible;
    wasVisible = visible;
    if (hid) abort();
  };
  return {
    start(): void {
      wasVisible = floatOpen || isPanelOpen('ai');
      subscribePanelPresence(check);
      subscribeSettings(check);
    },
    setFloatOpen(open: boolean): void {
      floatOpen = !!open;
      check();
    },
  };
}

export function createChatEngine(opts: ChatEngineOptions) {
  const { sources } = opts;
  const now = () => Date.now();
  const totals: TokenUsage = loadTotals();
  const loaded = loadSessions();
  let state = firstState(loaded, now());
  const store = createStore<ChatState>(state);

  const core: EngineCore = {
    state: () => state,
    notify(): void {
      state = { ...state };
      store.set(state);
    },
    activeSession(): ChatSession {
      let s = state.sessions.find((x) => x.id === state.activeId);
      if (!s) {
        s = emptySession(now());
        state.sessions.unshift(s);
        state.activeId = s.id;
      }
      return s;
    },
    now,
  };
  const saves = createChatSaves(core, loaded.stored);
  const stream = createReplyStream({
    sources,
    state: core.state,
    notify: core.notify,
    activeSession: core.activeSession,
    saveNow: saves.now,
    saveSoon: saves.soon,
    saveLater: saves.later,
    totals,
    onIdle: () => asks.drain(),
    requestFrame: opts.requestFrame ?? ((cb: () => void) => requestAnimationFrame(cb)),
    cancelFrame: opts.cancelFrame ?? ((h: number) => cancelAnimationFrame(h)),
    now,
  });
  const asking = createAsking({ core, sources, start: stream.start });
  const asks = createAskQueue({ streaming: () => state.streaming, send: (text) => asking.sendText(text, 'qa') });
  const sessions = createSessionOps({
    core,
    saves,
    abortIfRunning: () => {
      if (state.streaming) stream.abort();
    },
    abortReply: stream.abort,
  });
  const sight = createSightWatch(() => {
    if (state.reqId) stream.abort();
  });

  let started = false;
  async function init(): Promise<void> {
    if (started) return;
    started = true;
    await listen('ai:chunk', stream.onChunk);
    await listen('ai:error', stream.onError);
    await listen('ai:done', stream.onDone);
    sight.start();
  }

  return {
    init,
    getSnapshot: (): ChatState => state,
    subscribe: (l: () => void) => store.subscribe(l),
    lastHeardAt: stream.lastHeardAt,
    ...asking,
    requestAsk: asks.request,
    clearAskQueue: asks.clear,
    abort: stream.abort,
    ...sessions,
    searchSessions: (query: string) => searchSessions(state.sessions, query),
    exportSessionMd: () => exportSessionMd(core.activeSession(), now()),
    usageTotals: (): TokenUsage => ({ prompt: totals.prompt, completion: totals.completion }),
    setContextSel(sel: ContextSelection): void {
      state.contextSel = { ...sel };
      core.notify();
    },
    setFloatOpen: sight.setFloatOpen,
    pushScene(scene: string, payload: unknown): void {
      state.pendingScene = { scene, payload };
      core.notify();
    },
    consumeScene(): PendingScene | null {
      const p = state.pendingScene;
      if (p) {
        state.pendingScene = null;
        core.notify();
      }
      return p;
    },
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
