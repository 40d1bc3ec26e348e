// What runs inside a script extension's worker: the script compiled with `api`
// as its one parameter. Every member of `api` works on copies the page posts
// (variables, the info snapshot, the assistant feed, frame batches) or asks the
// page by message (send, ask, app actions, toast); the page decides the gates.
import { errorText } from '../../shell/ipc/errors';
import type { ChatFeed } from '../chat/chatFeed';

export type FieldValue = number | string;

/** The data snapshot `getInfo` returns. */
export interface ScriptInfo {
  status: string;
  port: string;
  fields: Record<string, FieldValue>;
}

export interface VariableCopy {
  names: string[];
  values: Record<string, FieldValue>;
}

export type CallOp =
  { op: 'send'; mode: unknown; text: unknown } | { op: 'ask'; text: unknown } | { op: 'app'; kind: string; args: unknown };

/** Page → worker. */
export type ToExtWorker =
  | { t: 'start'; code: string; kinds: string[]; vars: VariableCopy; info: ScriptInfo; feed: ChatFeed }
  | { t: 'vars'; vars: VariableCopy; info: ScriptInfo }
  | { t: 'info'; info: ScriptInfo }
  | { t: 'chat'; feed: ChatFeed }
  | { t: 'frame'; fields: Record<string, FieldValue> }
  | { t: 'reply'; id: number; ok: boolean; value?: unknown; error?: string }
  | { t: 'stop' };

/** Worker → page. */
export type FromExtWorker =
  | { t: 'started' }
  | { t: 'failed'; error: string }
  | { t: 'watchFrames'; on: boolean }
  | ({ t: 'call'; id: number } & CallOp)
  | { t: 'toast'; msg: string }
  | { t: 'stopped' };

type Listener<T> = (value: T) => void;

const chatKey = (f: ChatFeed) => `${f.phase}|${f.reasoningTail}|${f.textTail}`;

/** The worker's message handler; `post` sends to the page, `log` reports a listener's exception. */
export function createExtensionSandbox(post: (m: FromExtWorker) => void, log: (e: unknown) => void = () => {}): (m: ToExtWorker) => void {
  let vars: VariableCopy = { names: [], values: {} };
  let info: ScriptInfo = { status: 'disconnected', port: '', fields: {} };
  let feed: ChatFeed | null = null;
  let cleanup: (() => unknown) | null = null;
  let nextId = 1;
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  const frameListeners = new Set<Listener<Record<string, FieldValue>>>();
  const chatListeners = new Map<Listener<ChatFeed>, { last: string }>();

  const call = (op: CallOp) =>
    new Promise<unknown>((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      post({ t: 'call', id, ...op });
    });

  const guarded = <T>(fn: Listener<T>, value: T) => {
    try {
      fn(value);
    } catch (e) {
      log(e);
    }
  };

  function buildApi(kinds: string[]) {
    const app: Record<string, (args?: unknown) => Promise<unknown>> = {};
    for (const kind of kinds) app[kind] = (args?: unknown) => call({ op: 'app', kind, args: args ?? {} });
    return {
      getField(name: unknown): FieldValue | undefined {
        const key = String(name);
        return Object.prototype.hasOwnProperty.call(vars.values, key) ? vars.values[key] : undefined;
      },
      listFields(): string[] {
        return [...vars.names];
      },
      onFrame(cb: Listener<Record<string, FieldValue>>): () => void {
        if (typeof cb !== 'function') throw new TypeError('onFrame: callback must be a function');
        const fn: Listener<Record<string, FieldValue>> = (v) => cb(v);
        frameListeners.add(fn);
        if (frameListeners.size === 1) post({ t: 'watchFrames', on: true });
        return () => {
          if (frameListeners.delete(fn) && frameListeners.size === 0) post({ t: 'watchFrames', on: false });
        };
      },
      send(mode: unknown, text: unknown): Promise<void> {
        return call({ op: 'send', mode, text }).then(() => undefined);
      },
      toast(msg: unknown): void {
        post({ t: 'toast', msg: String(msg) });
      },
      getInfo(): ScriptInfo {
        return structuredClone(info);
      },
      onChat(cb: Listener<ChatFeed>): () => void {
        if (typeof cb !== 'function') throw new TypeError('onChat: callback must be a function');
        const fn: Listener<ChatFeed> = (v) => cb(v);
        const current = feed ?? { phase: 'idle', reasoningTail: '', textTail: '', ts: 0 };
        chatListeners.set(fn, { last: chatKey(current) });
        guarded(fn, { ...current });
        return () => {
          chatListeners.delete(fn);
        };
      },
      ask(text: unknown): Promise<void> {
        return call({ op: 'ask', text }).then(() => undefined);
      },
      app,
    };
  }

  function start(m: Extract<ToExtWorker, { t: 'start' }>): void {
    vars = m.vars;
    info = m.info;
    feed = m.feed;
    try {
      // The code is untrusted (the assistant, share packs): it is compiled only here, in a worker
      // whose globals were removed first and whose file is served with a policy that forbids
      // imports and connections.
      const fn = new Function('api', `"use strict";\n${m.code}`) as (api: unknown) => unknown;
      const result = fn(buildApi(m.kinds));
      cleanup = typeof result === 'function' ? (result as () => unknown) : null;
      post({ t: 'started' });
    } catch (e) {
      post({ t: 'failed', error: errorText(e, { kind: true }) });
    }
  }

  return (m) => {
    switch (m.t) {
      case 'start':
        start(m);
        break;
      case 'vars':
        vars = m.vars;
        info = m.info;
        break;
      case 'info':
        info = m.info;
        break;
      case 'chat': {
        feed = m.feed;
        const key = chatKey(m.feed);
        for (const [fn, seen] of [...chatListeners]) {
          if (seen.last === key) continue;
          seen.last = key;
          guarded(fn, { ...m.feed });
        }
        break;
      }
      case 'frame':
        for (const fn of [...frameListeners]) guarded(fn, { ...m.fields });
        break;
      case 'reply': {
        const w = waiting.get(m.id);
        waiting.delete(m.id);
        if (w) {
          if (m.ok) w.resolve(m.value);
          else w.reject(new Error(m.error ?? ''));
        }
        break;
      }
      case 'stop':
        try {
          cleanup?.();
        } catch {
          /* a cleanup that throws still ends the script */
        }
        cleanup = null;
        post({ t: 'stopped' });
        break;
    }
  };
}
