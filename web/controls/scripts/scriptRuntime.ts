// Runs card and command scripts, each in its own worker that sees only the
// nine script functions. The page performs what the worker asks (send, beep,
// log, set, setControl) and keeps the worker's copies of the variables, the
// card names and the latest parsed fields current. Runs can be stopped one by
// one or all at once; a script that came from outside asks before its first run.
import { subscribeFrames, type FrameBatch } from '../../shell/ipc/channelClient';
import { pick } from '../../shell/i18n';
import { createWindowChannel } from '../../shell/channel';
import { emit, shell } from '../../shell/ipc/ipc';
import { createStore, useStore } from '../../shell/store';
import { getVariable, listVariables, setVariable, subscribeVariables, type VariableValue } from '../../views/templates/variables';
import { beep } from '../beep';
import { cardNames, findCardByName, subscribeControls } from '../cards/controlPages';
import { markScriptReviewed, needsReview, scriptFingerprint } from './scriptReview';
import { scriptParameters, type ScriptEntry } from './scriptNames';
import type { FromWorker, ScriptValue, ToWorker } from './scriptSandbox';

export { isScriptEntryName, SCRIPT_FUNCTIONS, type ScriptEntry } from './scriptNames';

export const CONTROL_TRIGGER_EVENT = 'vs-control-trigger';
/** `setControl` of a script: the card of that id acts as if operated, with the value (read by the control canvas). */
export const controlTriggers = createWindowChannel<unknown>(
  CONTROL_TRIGGER_EVENT,
  (d) => d,
  (v) => v,
);
export const SCRIPT_LOG_EVENT = 'script:log';

/** The functions the caller supplies; `delay_ms` and `get` are the worker's own (a timer, the variables). */
export interface ScriptFunctions {
  send(text: string, mode: string): Promise<unknown>;
  beep?(freq: unknown, ms: unknown, gain?: unknown): void;
}

export interface RunOptions {
  /** Shown with the run in the panels' list of running scripts. */
  label?: string;
  /** Who started it (a card or command id), for stopping its runs. */
  owner?: string;
  /** Where it was started ("quick-bar"), so that place can list its runs with a stop. */
  origin?: string;
  /** Asked before the first run of a script from outside; default: the shell's question. */
  confirm?: (script: string) => Promise<boolean>;
}

export interface ScriptRunInfo {
  id: number;
  label: string;
  owner: string | null;
  origin: string | null;
  startedAt: number;
}

export interface WorkerLike {
  postMessage(m: ToWorker): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<FromWorker>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

export const stoppedText = () => pick('脚本已停止', 'Script stopped');
export const declinedText = () => pick('脚本未运行：未获确认', 'Script not run: not confirmed');

let makeWorker: () => WorkerLike = () =>
  new Worker(new URL('./scriptWorker.ts', import.meta.url), { type: 'module', name: 'velkor-script' }) as WorkerLike;

/** Tests: runs scripts in a stand-in for the worker. */
export function setScriptWorkerFactory(factory: () => WorkerLike): void {
  makeWorker = factory;
}

interface LiveRun {
  info: ScriptRunInfo;
  worker: WorkerLike;
  watchingFields: boolean;
  finish(error: unknown | null): void;
}

const live = new Map<number, LiveRun>();
const runsStore = createStore<readonly ScriptRunInfo[]>([]);
let nextRunId = 1;
const scriptSetNames = new Set<string>();
const latestFields = new Map<string, ScriptValue>();
let fieldsListening = false;
let feedsStarted = false;

function publishRuns(): void {
  runsStore.set([...live.values()].map((r) => r.info));
}

function broadcast(m: ToWorker, only?: (r: LiveRun) => boolean): void {
  for (const r of live.values()) if (!only || only(r)) r.worker.postMessage(m);
}

/** The variables as the worker's `get` sees them, with what scripts set under other names. */
function variableCopy(): Record<string, ScriptValue> {
  const out: Record<string, ScriptValue> = {};
  for (const name of [...listVariables().map((v) => v.name), ...scriptSetNames]) {
    const v = getVariable(name);
    if (v !== undefined) out[name] = v;
  }
  return out;
}

function fieldCopy(): Record<string, ScriptValue> {
  return Object.fromEntries(latestFields);
}

function takeFields(batch: FrameBatch): void {
  let changed = false;
  for (const row of batch.rows) {
    if (!row.valid) continue;
    for (const f of row.fields) {
      const value = f.text ?? f.value;
      if (!Object.is(latestFields.get(f.name), value)) {
        latestFields.set(f.name, value);
        changed = true;
      }
    }
  }
  if (changed) broadcast({ t: 'fields', fields: fieldCopy() }, (r) => r.watchingFields);
}

/** The latest-field table of waitParse: started by the first call, kept for the page's life. */
function startFieldListener(): void {
  if (fieldsListening) return;
  fieldsListening = true;
  subscribeFrames(takeFields);
}

function startFeeds(): void {
  if (feedsStarted) return;
  feedsStarted = true;
  subscribeVariables(() => live.size && broadcast({ t: 'vars', vars: variableCopy() }));
  subscribeControls(() => live.size && broadcast({ t: 'cards', cards: cardNames() }));
}

function perform(run: LiveRun, m: FromWorker, fns: ScriptFunctions): void {
  switch (m.t) {
    case 'send':
      // called at once, so sends leave in the order the script made them
      new Promise((resolve) => resolve(fns.send(m.text, m.mode))).then(
        () => run.worker.postMessage({ t: 'reply', id: m.id, ok: true }),
        (e: unknown) => run.worker.postMessage({ t: 'reply', id: m.id, ok: false, error: String(e) }),
      );
      break;
    case 'beep':
      (fns.beep ?? beep)(m.freq, m.ms, m.gain);
      break;
    case 'log':
      emit(SCRIPT_LOG_EVENT, { text: m.text });
      break;
    case 'set':
      scriptSetNames.add(m.name);
      setVariable(m.name, m.value as VariableValue);
      break;
    case 'setControl': {
      const hit = findCardByName(m.name);
      if (hit) controlTriggers.emit({ cardId: hit.card.id, value: m.value });
      break;
    }
    case 'watchFields':
      startFieldListener();
      run.watchingFields = true;
      run.worker.postMessage({ t: 'fields', fields: fieldCopy() });
      break;
    case 'done':
      run.finish(null);
      break;
    case 'fail': {
      if (!m.name) run.finish(m.message);
      else {
        const e = new Error(m.message);
        e.name = m.name;
        run.finish(e);
      }
      break;
    }
  }
}

const asking = new Map<string, Promise<boolean>>();

function askFirstRun(script: string): Promise<boolean> {
  const text =
    pick(
      '这段脚本来自导入的文件或 AI 助手，尚未运行过。它会以你的名义收发数据。确定运行？\n\n',
      'This script came from an imported file or the AI assistant and has not run before. It sends and receives data in your name. Run it?\n\n',
    ) + script;
  return shell.confirm(text, pick('运行脚本', 'Run script'));
}

/** True when the script may run: it needs no review, or the user accepted it. */
async function cleared(script: string, confirm: RunOptions['confirm']): Promise<boolean> {
  if (!needsReview(script)) return true;
  const key = scriptFingerprint(script);
  let question = asking.get(key);
  if (!question) {
    question = (confirm ?? askFirstRun)(script).catch(() => false);
    asking.set(key, question);
    void question.finally(() => asking.delete(key));
  }
  const yes = await question;
  if (yes) markScriptReviewed(script);
  return yes;
}

/** Starts a run; `done` completes when the script ends and fails with its error. */
export function startScript(
  script: string,
  fns: ScriptFunctions,
  entries: readonly ScriptEntry[],
  opts: RunOptions = {},
): { id: number; done: Promise<void> } {
  const id = nextRunId++;
  const done = (async () => {
    if (!(await cleared(String(script), opts.confirm))) throw new Error(declinedText());
    const { names, values } = scriptParameters(entries);
    startFeeds();
    await new Promise<void>((resolve, reject) => {
      const worker = makeWorker();
      const run: LiveRun = {
        info: { id, label: opts.label ?? '', owner: opts.owner ?? null, origin: opts.origin ?? null, startedAt: Date.now() },
        worker,
        watchingFields: false,
        finish(error) {
          if (!live.has(id)) return;
          live.delete(id);
          worker.terminate();
          publishRuns();
          if (error === null) resolve();
          else reject(error);
        },
      };
      live.set(id, run);
      publishRuns();
      worker.onmessage = (e) => perform(run, e.data, fns);
      worker.onerror = (e) => {
        e.preventDefault?.();
        run.finish(new Error(e.message || pick('脚本环境无法启动', 'The script environment could not start')));
      };
      worker.postMessage({
        t: 'run',
        script: String(script),
        names,
        values,
        vars: variableCopy(),
        fields: fieldsListening ? fieldCopy() : null,
        cards: cardNames(),
      });
    });
  })();
  return { id, done };
}

/** Runs a script to its end (see startScript). */
export function runScript(script: string, fns: ScriptFunctions, entries: readonly ScriptEntry[], opts: RunOptions = {}): Promise<void> {
  return startScript(script, fns, entries, opts).done;
}

/** Stops one run; its promise fails with "脚本已停止". */
export function stopScript(id: number): void {
  live.get(id)?.finish(new Error(stoppedText()));
}

export function stopScriptsOf(owner: string): void {
  for (const r of [...live.values()]) if (r.info.owner === owner) r.finish(new Error(stoppedText()));
}

export function stopAllScripts(): void {
  for (const r of [...live.values()]) r.finish(new Error(stoppedText()));
}

export function getScriptRuns(): readonly ScriptRunInfo[] {
  return runsStore.getSnapshot();
}

export function subscribeScriptRuns(listener: () => void): () => void {
  return runsStore.subscribe(listener);
}

export function useScriptRuns(): readonly ScriptRunInfo[] {
  return useStore(runsStore);
}
