// What runs inside a script's worker: the script compiled with the entries and
// the nine functions as its only names. `send` waits for the page's answer;
// `beep`, `log`, `set` and `setControl` are posted to the page; `get` and
// `waitParse` read copies that the page posts whenever they change.
import { errorText } from '../../shell/ipc/errors';
import { SCRIPT_FUNCTIONS } from './scriptNames';

export type ScriptValue = number | string;

/** Page → worker. */
export type ToWorker =
  | {
      t: 'run';
      script: string;
      names: string[];
      values: unknown[];
      vars: Record<string, ScriptValue>;
      fields: Record<string, ScriptValue> | null;
      cards: string[];
    }
  | { t: 'vars'; vars: Record<string, ScriptValue> }
  | { t: 'fields'; fields: Record<string, ScriptValue> }
  | { t: 'cards'; cards: string[] }
  | { t: 'reply'; id: number; ok: boolean; error?: string };

/** Worker → page. */
export type FromWorker =
  | { t: 'send'; id: number; text: string; mode: string }
  | { t: 'beep'; freq: unknown; ms: unknown; gain: unknown }
  | { t: 'log'; text: string }
  | { t: 'set'; name: string; value: unknown }
  | { t: 'setControl'; name: string; value: unknown }
  | { t: 'watchFields' }
  | { t: 'done' }
  | { t: 'fail'; name: string; message: string };

export const WAIT_PARSE_POLL_MS = 50;
export const REPEAT_MAX = 100_000;

export const waitParseTimeoutText = (name: unknown, timeout: unknown) =>
  `waitParse: 等待字段「${String(name)}」超时（${String(timeout)}ms 内未解析到）`;
export const setControlMissingText = (name: unknown) => `setControl: 找不到控件「${String(name)}」`;

export interface SandboxTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  now(): number;
}

const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor as new (
  ...args: string[]
) => (...args: unknown[]) => Promise<unknown>;

/** The worker's message handler; `post` sends to the page. */
export function createSandbox(post: (m: FromWorker) => void, timers: SandboxTimers): (m: ToWorker) => void {
  let vars: Record<string, ScriptValue> = {};
  let fields: Record<string, ScriptValue> = {};
  let watching = false;
  let cards = new Set<string>();
  let nextId = 1;
  const waiting = new Map<number, { resolve: () => void; reject: (e: Error) => void }>();
  const sleep = (ms: number) => new Promise<void>((r) => timers.setTimeout(r, ms));

  const functions = {
    send(text: unknown, mode?: unknown): Promise<void> {
      const id = nextId++;
      return new Promise<void>((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        post({ t: 'send', id, text: String(text), mode: mode === undefined || mode === null ? 'ascii' : String(mode) });
      });
    },
    beep(freq: unknown, ms: unknown, gain?: unknown): void {
      post({ t: 'beep', freq, ms, gain });
    },
    delay_ms(ms: unknown): Promise<void> {
      return sleep(Math.max(0, Number(ms)) || 0);
    },
    get(name: unknown): ScriptValue | undefined {
      const key = String(name);
      return Object.prototype.hasOwnProperty.call(vars, key) ? vars[key] : undefined;
    },
    set(name: unknown, value: unknown): void {
      const key = String(name);
      vars = { ...vars, [key]: value as ScriptValue };
      post({ t: 'set', name: key, value });
    },
    log(text?: unknown): Promise<void> {
      post({ t: 'log', text: String(text) });
      return Promise.resolve();
    },
    async waitParse(name: unknown, timeout: unknown = 5000): Promise<ScriptValue> {
      if (!watching) {
        watching = true;
        post({ t: 'watchFields' });
      }
      const key = String(name);
      const deadline = timers.now() + Math.max(0, Number(timeout));
      for (;;) {
        if (Object.prototype.hasOwnProperty.call(fields, key)) return fields[key];
        // a timeout that is not a number gives no deadline to reach, as for a missing field
        if (!(timers.now() < deadline)) throw new Error(waitParseTimeoutText(name, timeout));
        await sleep(WAIT_PARSE_POLL_MS);
      }
    },
    setControl(name: unknown, value: unknown): void {
      const key = String(name);
      if (!cards.has(key)) throw new Error(setControlMissingText(name));
      post({ t: 'setControl', name: key, value });
    },
    async repeat(count: unknown, fn: unknown): Promise<void> {
      const n = Math.round(Number(count));
      const rounds = Number.isNaN(n) ? 0 : Math.min(REPEAT_MAX, Math.max(0, n));
      for (let i = 0; i < rounds; i++) await (fn as (i: number) => unknown)(i);
    },
  };
  const functionValues = SCRIPT_FUNCTIONS.map((name) => functions[name]);

  async function run(m: Extract<ToWorker, { t: 'run' }>): Promise<void> {
    vars = m.vars;
    fields = m.fields ?? {};
    cards = new Set(m.cards);
    try {
      // Script text is untrusted (imports, the assistant): it is compiled only here, inside its
      // own Worker, whose globals were removed first and whose file is served with a policy that
      // forbids imports and connections; the page itself never compiles it.
      const fn = new AsyncFunction(...m.names, ...SCRIPT_FUNCTIONS, `"use strict";\n${m.script}`);
      await fn(...m.values, ...functionValues);
      post({ t: 'done' });
    } catch (e) {
      const err = e instanceof Error ? e : null;
      post({ t: 'fail', name: err ? err.name : '', message: err ? err.message : errorText(e) });
    }
  }

  return (m) => {
    switch (m.t) {
      case 'run':
        void run(m);
        break;
      case 'vars':
        // what the script set itself stays until the page's copy catches up
        vars = { ...vars, ...m.vars };
        break;
      case 'fields':
        fields = m.fields;
        break;
      case 'cards':
        cards = new Set(m.cards);
        break;
      case 'reply': {
        const w = waiting.get(m.id);
        waiting.delete(m.id);
        if (w) {
          if (m.ok) w.resolve();
          else w.reject(new Error(m.error ?? ''));
        }
        break;
      }
    }
  };
}
