// The start of the main window's extensions: the style layer once, again when
// another window changed the list, then the enabled script extensions. Each
// script runs in its own locked-down worker; its `api` reaches the page only by
// message, and the page applies the gates (`aiWidgetSend` for send and ask) and
// keeps the worker's copies of the variables, the info snapshot and the
// assistant feed current. In safe mode nothing is applied and no script starts.
import { pick } from '../../shell/i18n';
import { isSafeMode } from '../../shell/common/safeMode';
import { showToast } from '../../shell/ui/toast';
import { createStore, useStore } from '../../shell/store';
import { errorText } from '../../shell/ipc/ipc';
import { subscribeFrames, type FrameBatch } from '../../shell/ipc/channelClient';
import { connectionStore } from '../../shell/connection/connectionStore';
import { getSettings } from '../../shell/settings/appSettings';
import { getVariable, listVariables, subscribeVariables } from '../../views/templates/variables';
import { aiChatEngine, type AskResult } from '../chat/aiChatEngine';
import { APP_ACTION_KINDS } from '../actions/appActions';
import { runAppAction } from '../actions/appActions';
import { getChatFeed, subscribeChatFeed, type ChatFeed } from '../chat/chatFeed';
import { applyExtensionStyles } from '../common/extensionStyles';
import { getExtensionsSnapshot, onExtensionsReloaded, type Extension } from '../common/extensions';
import type { CallOp, FieldValue, FromExtWorker, ScriptInfo, ToExtWorker, VariableCopy } from './extensionSandbox';

export const START_ERROR_CHARS = 120;
/** How long a stopped script's worker may take for its cleanup before it is ended. */
export const CLEANUP_GRACE_MS = 1000;

export const sendRefusedText = () =>
  pick('发送权限未开启（设置 → AI 服务 → 小部件可发送数据）', 'Sending is off (Settings → AI service → Widgets may send data)');
export const askFailedText = () => pick('提交失败', 'Submission failed');
export const startFailedText = (name: string, error: string) =>
  pick(`脚本「${name}」启动失败：${error}`, `Script "${name}" failed to start: ${error}`);

export function safeModeNotice(): string {
  return pick(
    '安全模式：未加载任何扩展的样式、主题与脚本，可在 设置 → 扩展 中修复或删除',
    'Safe mode: no extension styles, themes or scripts were loaded; repair or delete them under Settings → Extensions',
  );
}

export interface ExtWorkerLike {
  postMessage(m: ToExtWorker): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<FromExtWorker>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

/** What the scripts' host reads and calls in the page. */
export interface ScriptHostSources {
  makeWorker(): ExtWorkerLike;
  sendData(mode: string, text: string): Promise<unknown>;
  requestAsk(text: string): AskResult;
  info(): ScriptInfo;
}

/** The info snapshot of this window's stores: the link and the variables. */
export function scriptInfo(): ScriptInfo {
  const c = connectionStore.getSnapshot();
  const port = c.iface === 'serial' ? `${c.config.port} @ ${c.config.baud}` : (c.portName ?? '');
  return { status: c.status, port, fields: variableCopy().values };
}

const liveSources: ScriptHostSources = {
  makeWorker: () =>
    new Worker(new URL('./extensionWorker.ts', import.meta.url), { type: 'module', name: 'velkor-extension' }) as ExtWorkerLike,
  sendData: (mode, text) => connectionStore.sendData(mode as 'ascii' | 'hex', text),
  requestAsk: (text) => aiChatEngine.requestAsk(text),
  info: scriptInfo,
};
let sources = liveSources;

/** Tests: replaces parts of the host (a worker stand-in, a chat engine of their own). */
export function setScriptHostForTest(part: Partial<ScriptHostSources> | null): void {
  sources = part ? { ...liveSources, ...part } : liveSources;
}

function variableCopy(): VariableCopy {
  const names: string[] = [];
  const values: Record<string, FieldValue> = {};
  for (const v of listVariables()) {
    names.push(v.name);
    const value = getVariable(v.name);
    if (value !== undefined) values[v.name] = value;
  }
  return { names, values };
}

/** One object per batch: every field of every valid row, a later row's value winning. */
export function batchFields(batch: FrameBatch): Record<string, FieldValue> {
  const out: Record<string, FieldValue> = {};
  for (const row of batch.rows) {
    if (!row.valid) continue;
    for (const f of row.fields) out[f.name] = f.text ?? f.value;
  }
  return out;
}

interface LiveScript {
  worker: ExtWorkerLike;
  name: string;
  watchingFrames: boolean;
  started: boolean;
}

const live = new Map<string, LiveScript>();
const runningStore = createStore<readonly string[]>([]);
let feedsOff: (() => void) | null = null;
let started = false;

function publishRunning(): void {
  runningStore.set([...live].filter(([, s]) => s.started).map(([id]) => id));
}

/** The ids of the scripts that started and still run. */
export function getRunningScripts(): readonly string[] {
  return runningStore.getSnapshot();
}

export function useRunningScripts(): readonly string[] {
  return useStore(runningStore);
}

function broadcast(m: ToExtWorker, only?: (s: LiveScript) => boolean): void {
  for (const s of live.values()) if (!only || only(s)) s.worker.postMessage(m);
}

/** The page's feeds into the workers: on while any script lives. */
function startFeeds(): void {
  if (feedsOff) return;
  const offs = [
    subscribeVariables(() => broadcast({ t: 'vars', vars: variableCopy(), info: sources.info() })),
    connectionStore.subscribe(() => broadcast({ t: 'info', info: sources.info() })),
    subscribeChatFeed(() => broadcast({ t: 'chat', feed: getChatFeed() })),
    subscribeFrames((batch) => {
      if ([...live.values()].some((s) => s.watchingFrames)) broadcast({ t: 'frame', fields: batchFields(batch) }, (s) => s.watchingFrames);
    }),
  ];
  feedsOff = () => offs.forEach((off) => off());
}

function stopFeedsWhenIdle(): void {
  if (live.size > 0 || !feedsOff) return;
  feedsOff();
  feedsOff = null;
}

async function perform(op: CallOp): Promise<unknown> {
  switch (op.op) {
    case 'send':
      if (!getSettings().aiWidgetSend) throw new Error(sendRefusedText());
      return sources.sendData(op.mode as string, op.text as string).then(() => undefined);
    case 'ask': {
      if (!getSettings().aiWidgetSend) throw new Error(sendRefusedText());
      const r = sources.requestAsk(String(op.text ?? ''));
      if (!r.ok) throw new Error(r.err || askFailedText());
      return undefined;
    }
    case 'app':
      return runAppAction(op.kind, op.args, { highPriv: true });
  }
}

function handle(id: string, s: LiveScript, m: FromExtWorker): void {
  if (live.get(id) !== s) return; // a stopped script's late messages
  switch (m.t) {
    case 'started':
      s.started = true;
      publishRunning();
      break;
    case 'failed':
      fail(id, s, m.error);
      break;
    case 'watchFrames':
      s.watchingFrames = m.on;
      break;
    case 'toast':
      showToast(m.msg);
      break;
    case 'call':
      perform(m).then(
        (value) => live.get(id) === s && s.worker.postMessage({ t: 'reply', id: m.id, ok: true, value }),
        (e) => live.get(id) === s && s.worker.postMessage({ t: 'reply', id: m.id, ok: false, error: errorText(e) }),
      );
      break;
    case 'stopped':
      break;
  }
}

function fail(id: string, s: LiveScript, error: string): void {
  live.delete(id);
  s.worker.terminate();
  showToast(startFailedText(s.name, error.slice(0, START_ERROR_CHARS)));
  publishRunning();
  stopFeedsWhenIdle();
}

/** Starts the script of a record in a fresh worker; a running instance of it is stopped first. */
export function startScriptExtension(ext: Pick<Extension, 'id' | 'name' | 'code'>): void {
  stopScriptExtension(ext.id);
  if (isSafeMode()) return;
  let worker: ExtWorkerLike;
  try {
    worker = sources.makeWorker();
  } catch (e) {
    showToast(startFailedText(ext.name, errorText(e).slice(0, START_ERROR_CHARS)));
    return;
  }
  const s: LiveScript = { worker, name: ext.name, watchingFrames: false, started: false };
  live.set(ext.id, s);
  startFeeds();
  worker.onmessage = (e) => handle(ext.id, s, e.data);
  worker.onerror = (e) => {
    // before the start: the worker could not load; later: the script's own timers or promises
    if (!s.started && live.get(ext.id) === s) fail(ext.id, s, e.message || 'Error');
    else console.error(`script extension ${ext.name}:`, e.message);
  };
  worker.postMessage({
    t: 'start',
    code: ext.code ?? '',
    kinds: [...APP_ACTION_KINDS],
    vars: variableCopy(),
    info: sources.info(),
    feed: getChatFeed() as ChatFeed,
  });
}

/** Stops the script with that id when it runs: its cleanup runs in the worker, then the worker ends. */
export function stopScriptExtension(id: string): void {
  const s = live.get(id);
  if (!s) return;
  live.delete(id);
  publishRunning();
  stopFeedsWhenIdle();
  const end = setTimeout(() => s.worker.terminate(), CLEANUP_GRACE_MS);
  // the cleanup may still say goodbye; anything else it asks for is dropped
  s.worker.onmessage = (e) => {
    if (e.data.t === 'toast') showToast(e.data.msg);
    if (e.data.t !== 'stopped') return;
    clearTimeout(end);
    s.worker.terminate();
  };
  s.worker.postMessage({ t: 'stop' });
}

export function startScriptExtensions(): void {
  if (started) return;
  started = true;
  applyExtensionStyles();
  onExtensionsReloaded(applyExtensionStyles);
  if (isSafeMode()) {
    showToast(safeModeNotice());
    return;
  }
  const { aiCreativity, aiScript } = getSettings();
  if (!aiCreativity || !aiScript) return;
  for (const ext of getExtensionsSnapshot().exts) {
    if (ext.type === 'script' && ext.enabled) startScriptExtension(ext);
  }
}

/** Tests: every script ended at once, the start-up flag cleared. */
export function resetScriptExtensionsForTest(): void {
  for (const s of live.values()) s.worker.terminate();
  live.clear();
  publishRunning();
  stopFeedsWhenIdle();
  started = false;
}
