// The widget hub: the one channel ("vs-aiwidget-hub") that joins the widget
// frames of every window. Only the main window has live stores, so its hub
// posts data snapshots, the assistant's feed and the theme to every frame
// host, and carries out what desktop widget windows ask of the main window
// (sends, questions, app actions), which reach it through widgetHubChannel.
import { connectionStore } from '../../shell/connection/connectionStore';
import { subscribeFrames, type FrameBatch } from '../../shell/ipc/channelClient';
import { getSettings, subscribeSettings } from '../../shell/settings/appSettings';
import { readThemeVars } from '../../shell/common/theme';
import { getRules } from '../../views/templates/rulesStore';
import { getVariable, listVariables, type VariableValue } from '../../views/templates/variables';
import { aiChatEngine, type AskResult, type ChatState } from '../chat/aiChatEngine';
import { getChatFeed, postChatFeed, type ChatFeedInput } from '../chat/chatFeed';
import { subscribeExtensions } from '../common/extensions';
import type { AppActionResult } from '../actions/appActions';
import { openHubPort, runWidgetActionHere, type HubPort } from './widgetHubChannel';

export { hubAppRequest, hubAskRequest, hubCall, hubSendRequest, openHubPort, type HubPort } from './widgetHubChannel';
import { errorText } from '../../shell/ipc/errors';
import { askEmpty, askRefused, sendRefused } from '../../shell/embeds/frameRefusals';
import { readHubMessage } from '../../shell/embeds/widgetMessageRead';
import { AIW, type HubAnswer, type HubMessage, type HubRequest, type MessageOf } from '../../shell/embeds/widgetMessages';

export const SNAPSHOT_MIN_MS = 500;
export const FEED_MIN_MS = 200;

export interface WidgetSnapshot {
  status: string;
  port: string;
  fields: Record<string, VariableValue>;
}

// ---- snapshot ----------------------------------------------------------------

/** What a snapshot is built from (the window's own stores by default). */
export interface SnapshotSources {
  getConnection(): {
    iface: string;
    status: string;
    config: { port: string; baud: number };
    portName: string | null;
  };
  getRulesState(): { rules: { templates: readonly { enabled?: boolean; fields?: readonly { name: string }[] }[] } };
  getVariable(name: string): VariableValue | undefined;
  listVariables(): readonly { name: string }[];
}

const liveSnapshotSources: SnapshotSources = {
  getConnection: () => connectionStore.getSnapshot(),
  getRulesState: () => ({ rules: getRules() }),
  getVariable,
  listVariables,
};

export function widgetSnapshot(src: SnapshotSources = liveSnapshotSources): WidgetSnapshot {
  const c = src.getConnection();
  const port = c.iface === 'serial' ? `${c.config.port} @ ${c.config.baud}` : (c.portName ?? '');
  const fields: Record<string, VariableValue> = {};
  const take = (name: string) => {
    if (Object.prototype.hasOwnProperty.call(fields, name)) return;
    const v = src.getVariable(name);
    if (v !== undefined) fields[name] = v;
  };
  for (const t of src.getRulesState().rules.templates) {
    if (!t.enabled) continue;
    for (const f of t.fields ?? []) take(f.name);
  }
  for (const v of src.listVariables()) take(v.name);
  return { status: c.status, port, fields };
}

// ---- chat watch --------------------------------------------------------------

/** The chat engine as the watch reads it. */
export interface WatchedEngine {
  getSnapshot(): ChatState;
  subscribe(listener: () => void): () => void;
  updateChatFeedBridge(arg: ChatFeedInput): void;
}

function feedInput(s: ChatState): ChatFeedInput {
  const session = s.sessions.find((x) => x.id === s.activeId);
  const last = session?.messages[session.messages.length - 1];
  if (!last) return { streaming: s.streaming };
  const rounds = last.rounds;
  return {
    streaming: s.streaming,
    lastMsg: {
      role: last.role,
      content: last.content,
      reasoning: rounds && rounds.length ? rounds[rounds.length - 1].r : last.reasoning,
      error: last.error,
    },
  };
}

/**
 * Keeps the chat feed current from the engine and calls push at once on a
 * change of phase, otherwise at most every 200 ms (one delayed push waiting).
 */
export function watchChatFeed(
  push: () => void,
  engine: WatchedEngine = aiChatEngine,
  readPhase: () => string = () => getChatFeed().phase,
): () => void {
  let lastPhase = '';
  let lastPush = 0;
  let delayed: ReturnType<typeof setTimeout> | null = null;
  const pushNow = () => {
    lastPush = Date.now();
    push();
  };
  const check = (force: boolean) => {
    const phase = readPhase();
    if (force || phase !== lastPhase) {
      lastPhase = phase;
      pushNow();
      return;
    }
    if (delayed) return;
    if (Date.now() - lastPush >= FEED_MIN_MS) {
      pushNow();
      return;
    }
    delayed = setTimeout(() => {
      delayed = null;
      pushNow();
    }, FEED_MIN_MS);
  };
  check(true);
  const off = engine.subscribe(() => {
    engine.updateChatFeedBridge(feedInput(engine.getSnapshot()));
    check(false);
  });
  return () => {
    if (delayed) clearTimeout(delayed);
    delayed = null;
    off();
  };
}

// ---- the main window's hub ---------------------------------------------------

export interface HubDeps {
  openPort(): HubPort;
  requestFrame(cb: () => void): void;
  subscribeFrames(handler: (batch: Pick<FrameBatch, 'rows'>) => void): () => void;
  subscribeThemeSources(listener: () => void): () => void;
  widgetSendAllowed(): boolean;
  requestAsk(text: string): AskResult;
  sendData(mode: 'ascii' | 'hex', text: string): Promise<unknown>;
  runAppAction(kind: string, args: unknown): Promise<AppActionResult>;
  snapshot(): WidgetSnapshot;
  readTheme(): { vars: Record<string, string>; theme: string };
  watchChat(push: () => void): () => void;
  postFeed(post: (msg: HubMessage) => void): void;
}

type Requests = { [T in HubRequest['type']]: (m: MessageOf<HubRequest, T>) => Promise<HubAnswer> };

/** The answer to each request a desktop widget window makes of the main window. */
function hubRequests(deps: HubDeps): Requests {
  return {
    [AIW.sendReq]: async ({ reqId, mode, text }) => {
      if (!deps.widgetSendAllowed()) return { type: AIW.sendRes, reqId, ok: false, err: sendRefused() };
      try {
        await deps.sendData(mode, text);
        return { type: AIW.sendRes, reqId, ok: true };
      } catch (e) {
        return { type: AIW.sendRes, reqId, ok: false, err: errorText(e) };
      }
    },
    [AIW.askReq]: async ({ reqId, text }) => {
      if (!deps.widgetSendAllowed()) return { type: AIW.askRes, reqId, ok: false, err: askRefused('ask') };
      if (!text.trim()) return { type: AIW.askRes, reqId, ok: false, err: askEmpty() };
      try {
        const r = deps.requestAsk(text);
        return { type: AIW.askRes, reqId, ok: r.ok, queued: r.queued, err: r.err };
      } catch (e) {
        return { type: AIW.askRes, reqId, ok: false, err: errorText(e) };
      }
    },
    // a desktop window's own stores are stale copies: its widget's actions run here
    [AIW.appReq]: async ({ reqId, kind, args }) => {
      let r: AppActionResult;
      try {
        r = await deps.runAppAction(kind, args);
      } catch (e) {
        r = { ok: false, err: errorText(e) };
      }
      return { type: AIW.appRes, reqId, ...r };
    },
  };
}

/** Starts a hub over the given parts; answers its stop function (tests), the page never stops it. */
export function createWidgetHub(deps: HubDeps): () => void {
  let port: HubPort | null = null;
  try {
    port = deps.openPort();
  } catch (e) {
    console.error('widget hub: no channel', e);
  }
  const post = (msg: HubMessage) => {
    try {
      port?.postMessage(msg);
    } catch {
      /* a lost post is replaced by the next one */
    }
  };

  let themePending = false;
  const scheduleTheme = () => {
    if (themePending) return;
    themePending = true;
    deps.requestFrame(() => {
      themePending = false;
      const { vars, theme } = deps.readTheme();
      post({ type: AIW.theme, vars, theme });
    });
  };

  const requests = hubRequests(deps);
  if (port) {
    port.onmessage = (ev: MessageEvent) => {
      const m = readHubMessage(ev.data);
      if (m?.type === AIW.themeReq) scheduleTheme();
      else if (m?.type === AIW.sendReq || m?.type === AIW.askReq || m?.type === AIW.appReq)
        void (requests[m.type] as (r: HubRequest) => Promise<HubAnswer>)(m).then(post);
    };
  }

  let lastSnap = 0;
  let pending: Record<string, VariableValue> | null = null;
  const offFrames = deps.subscribeFrames((batch) => {
    for (const row of batch.rows) {
      for (const f of row.fields) {
        pending ??= {};
        pending[f.name] = f.text !== null ? f.text : f.value;
      }
    }
    const now = Date.now();
    if (now - lastSnap < SNAPSHOT_MIN_MS) return;
    lastSnap = now;
    const snap = deps.snapshot();
    if (pending) Object.assign(snap.fields, pending);
    pending = null;
    post({ type: AIW.snap, snap });
  });

  const offChat = deps.watchChat(() => deps.postFeed(post));
  const offTheme = deps.subscribeThemeSources(scheduleTheme);

  return () => {
    offFrames();
    offChat();
    offTheme();
    try {
      port?.close();
    } catch {
      /* already closed */
    }
  };
}

let started = false;

/** Starts the main window's hub once; later calls do nothing. */
export function startWidgetHub(): void {
  if (started) return;
  started = true;
  createWidgetHub({
    openPort: openHubPort,
    requestFrame: (cb) => requestAnimationFrame(() => cb()),
    subscribeFrames: (h) => subscribeFrames(h),
    subscribeThemeSources: (l) => {
      const a = subscribeSettings(l);
      const b = subscribeExtensions(l);
      return () => {
        a();
        b();
      };
    },
    widgetSendAllowed: () => getSettings().aiWidgetSend,
    requestAsk: (t) => aiChatEngine.requestAsk(t),
    sendData: (mode, text) => connectionStore.sendData(mode, text),
    runAppAction: runWidgetActionHere,
    snapshot: () => widgetSnapshot(),
    readTheme: readThemeVars,
    watchChat: (push) => watchChatFeed(push),
    postFeed: (post) => postChatFeed(post),
  });
}
