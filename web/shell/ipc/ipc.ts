// The page's end of the shell: command calls, named events and the binary
// channel, all over one WebSocket at /ipc. Everything that talks to the back
// end goes through this module, so tests can replace it as a whole.

import { BinaryChannel } from './binaryChannel';
import { CONNECTION_LOST } from './errors';
import type { EventName, EventPayload, PageEvents } from './events';
import { SHELL_COMMANDS } from './shellCommands';
import { WIDGET_ROUTE, widgetIdFromHash, widgetWindowLabel } from '../common/widgetRoute';

export { BinaryChannel } from './binaryChannel';
/** The text shown for calls cut off by a lost connection; a rejection as the text to show. */
export { errorText } from './errors';

export type EventHandler<T = unknown> = (payload: T) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
  sent: boolean;
}

/**
 * Close code of a session the back end ended for good (its launch address was used a second
 * time): the page reloads and the back end answers with a page that says to restart.
 */
export const SESSION_ENDED_CLOSE_CODE = 4001;

/**
 * Close code of a page whose window holds no ticket (most often a second tab on the address
 * of an app that is already open): the page goes to the back end's page that says so.
 */
export const WINDOW_NOT_ADMITTED_CLOSE_CODE = 4003;
export const ALREADY_OPEN_PATH = '/already-open';

// The window's ticket lives in this window's session storage: a reload keeps it, another tab
// or window never sees it.
const TICKET_KEY = 'velkor.windowTicket';

/**
 * The ticket of this page's window. The back end hands it over once in the address it sends
 * the window to ("?ticket=…"); it is moved from there into session storage at once.
 */
export function windowTicket(): string {
  try {
    const params = new URLSearchParams(location.search);
    const fresh = params.get('ticket');
    if (fresh) {
      sessionStorage.setItem(TICKET_KEY, fresh);
      params.delete('ticket');
      const rest = params.toString();
      history.replaceState(history.state, '', `${location.pathname}${rest ? `?${rest}` : ''}${location.hash}`);
    }
    return sessionStorage.getItem(TICKET_KEY) ?? '';
  } catch {
    return '';
  }
}
// taken before anything else reads the address
if (typeof location !== 'undefined') windowTicket();

const RECONNECT_MIN_MS = 250;
const RECONNECT_MAX_MS = 4000;

let socket: WebSocket | null = null;
let isOpen = false;
let everOpened = false;
let reconnectDelay = RECONNECT_MIN_MS;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let nextCallId = 1;
const outbox: { id: number | null; text: string }[] = [];
const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<EventHandler>>();
// The back end keeps one channel per connection; binary frames belong to the
// channel most recently handed to ipc_subscribe.
let boundChannel: BinaryChannel<ArrayBuffer> | null = null;

/** The window label this page speaks for: "main", or its widget's window label in a desktop widget. */
export function windowLabel(): string {
  const hash = typeof location !== 'undefined' ? location.hash : '';
  return hash.startsWith(WIDGET_ROUTE) ? widgetWindowLabel(widgetIdFromHash(hash)) : 'main';
}

function socketUrl(): string {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const ticket = windowTicket();
  const base = `${scheme}://${location.host}/ipc?window=${encodeURIComponent(windowLabel())}`;
  return ticket ? `${base}&ticket=${encodeURIComponent(ticket)}` : base;
}

function ensureSocket(): void {
  if (socket || reconnectTimer) return;
  let ws: WebSocket;
  try {
    ws = new WebSocket(socketUrl());
  } catch (e) {
    console.error('ipc: cannot open the connection', e);
    scheduleReconnect();
    return;
  }
  ws.binaryType = 'arraybuffer';
  socket = ws;
  ws.onopen = () => {
    if (socket !== ws) return;
    isOpen = true;
    reconnectDelay = RECONNECT_MIN_MS;
    const reopened = everOpened;
    everOpened = true;
    if (reopened && boundChannel) rebindChannel(boundChannel);
    while (outbox.length && isOpen) {
      const item = outbox.shift()!;
      if (item.id !== null) {
        const p = pending.get(item.id);
        if (p) p.sent = true;
      }
      ws.send(item.text);
    }
  };
  ws.onmessage = (ev: MessageEvent) => {
    if (socket !== ws) return;
    if (typeof ev.data === 'string') handleText(ev.data);
    else handleBinary(ev.data);
  };
  ws.onclose = (ev?: CloseEvent) => {
    if (socket !== ws) return;
    socket = null;
    isOpen = false;
    if (ev?.code === SESSION_ENDED_CLOSE_CODE) {
      location.reload();
      return;
    }
    // Without a ticket the back end also refuses a browser that lacks the session (no code to read).
    if (ev?.code === WINDOW_NOT_ADMITTED_CLOSE_CODE || (!everOpened && !windowTicket())) {
      location.replace(ALREADY_OPEN_PATH);
      return;
    }
    // answers to calls already sent will never come on a new connection
    const cut: Pending[] = [];
    for (const [id, p] of pending) {
      if (p.sent) {
        pending.delete(id);
        cut.push(p);
      }
    }
    for (const p of cut) p.reject(CONNECTION_LOST);
    scheduleReconnect();
  };
  ws.onerror = () => {
    // onclose follows and does the work
  };
}

function scheduleReconnect(): void {
  if (reconnectTimer) return;
  const delay = reconnectDelay;
  reconnectDelay = Math.min(reconnectDelay * 2, RECONNECT_MAX_MS);
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    ensureSocket();
  }, delay);
}

function send(text: string, id: number | null): void {
  ensureSocket();
  if (isOpen && socket) {
    if (id !== null) pending.get(id)!.sent = true;
    socket.send(text);
  } else outbox.push({ id, text });
}

function rebindChannel(channel: BinaryChannel<ArrayBuffer>): void {
  const id = nextCallId++;
  pending.set(id, {
    resolve: () => {},
    reject: (e) => console.error('binbus 注册失败', e),
    sent: true,
  });
  socket!.send(JSON.stringify({ id, cmd: 'ipc_subscribe', args: { channel } }));
}

function handleText(text: string): void {
  let msg: unknown;
  try {
    msg = JSON.parse(text);
  } catch {
    console.error('ipc: unreadable message');
    return;
  }
  if (!msg || typeof msg !== 'object') return;
  const m = msg as Record<string, unknown>;
  if (typeof m.id === 'number') {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if ('err' in m) p.reject(m.err);
    else p.resolve(m.ok ?? null);
    return;
  }
  if (typeof m.event === 'string') dispatchEvent(m.event, m.payload);
}

function handleBinary(data: unknown): void {
  const ch = boundChannel;
  if (!ch || !ch.onmessage) return;
  ch.onmessage(data as ArrayBuffer);
}

function dispatchEvent(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.error(`ipc: handler of "${name}" failed`, e);
    }
  }
}

function findChannel(args: unknown): BinaryChannel<ArrayBuffer> | null {
  if (!args || typeof args !== 'object') return null;
  for (const v of Object.values(args as Record<string, unknown>)) {
    if (v instanceof BinaryChannel) return v as BinaryChannel<ArrayBuffer>;
  }
  return null;
}

/**
 * Calls a back-end command. Resolves with its result; rejects with the back
 * end's error text as it came (see errorText for display).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const id = nextCallId++;
  if (cmd === 'ipc_subscribe') {
    const ch = findChannel(args);
    if (ch) boundChannel = ch;
  }
  let text: string;
  try {
    text = JSON.stringify({ id, cmd, args });
  } catch (e) {
    return Promise.reject(e);
  }
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject, sent: false });
    send(text, id);
  });
}

/** Listens to a declared event (`events.ts`); returns the function that stops listening. */
export function listen<K extends EventName>(event: K, handler: EventHandler<EventPayload<K>>): () => void {
  ensureSocket();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  return () => {
    listeners.get(event)?.delete(h);
  };
}

/** Sends a page event (`events.ts`) to every window, this one included, through the back end. */
export function emit<K extends keyof PageEvents>(event: K, payload: PageEvents[K]): void {
  send(JSON.stringify({ emit: event, payload: payload ?? null }), null);
}

// ---- shell services -------------------------------------------------------

export interface FileFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  filters?: FileFilter[];
  defaultPath?: string;
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}
export interface ShellCapabilities {
  /** false when the window keeps the system frame, so the page's own window buttons do nothing */
  frameless?: boolean;
  windowControls?: boolean;
  startDragging?: boolean;
  alwaysOnTop?: boolean;
  nativeDialogs?: boolean;
  restart?: boolean;
  updater?: boolean;
  platform?: string;
  /** the window service: an X11 display, its window manager's name */
  x11?: boolean;
  windowManager?: string;
  clickThrough?: boolean;
  createWindow?: boolean;
  /** the calling page runs in the browser the program started with its own settings */
  ownBrowser?: boolean;
}
export interface CredentialAnswer {
  key: string;
  /** false when the key sits in a user-only file rather than the desktop's secret service */
  protected: boolean;
  store: string;
}
export interface UpdateCheckAnswer {
  available: boolean;
  version: string;
  current: string;
  notes?: string;
  date?: string;
}

/**
 * How questions, messages and path prompts reach the user inside the page: the browser's own
 * forms.
 */
export interface DialogHost {
  message(text: string, title?: string): void;
  confirm(text: string, title?: string): Promise<boolean>;
  promptPath(title: string, defaultPath: string, reason: string): Promise<string | null>;
}

const dialogHost: DialogHost = {
  message(text) {
    setTimeout(() => window.alert(text), 0);
  },
  confirm(text) {
    return new Promise((resolve) => setTimeout(() => resolve(window.confirm(text)), 0));
  },
  promptPath(title, defaultPath) {
    return new Promise((resolve) =>
      setTimeout(() => {
        const v = window.prompt(title, defaultPath);
        resolve(v && v.trim() ? v.trim() : null);
      }, 0),
    );
  },
};

async function fileDialog(cmd: string, opts: OpenDialogOptions | SaveDialogOptions): Promise<string | null> {
  const v = await invoke<unknown>(cmd, { ...opts });
  if (typeof v === 'string') return v;
  if (!v || typeof v !== 'object') return null;
  const a = v as { path?: unknown; reason?: unknown };
  if (typeof a.path === 'string' && a.path) return a.path;
  // no chooser on this machine: ask for the path in the page
  if (typeof a.reason === 'string' && a.reason) return dialogHost.promptPath(opts.title ?? '', opts.defaultPath ?? '', a.reason);
  return null;
}

export const shell = {
  /** The assistant's API key from the credential storage, "" when none is stored. */
  async credentialGet(): Promise<string> {
    return (await shell.credentialStatus()).key;
  },
  async credentialStatus(): Promise<CredentialAnswer> {
    const v = await invoke<unknown>(SHELL_COMMANDS.credentialGet);
    const a = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
    return {
      key: typeof a.key === 'string' ? a.key : typeof v === 'string' ? v : '',
      protected: a.protected !== false,
      store: typeof a.store === 'string' ? a.store : '',
    };
  },
  credentialSet(key: string): Promise<void> {
    return invoke<unknown>(SHELL_COMMANDS.credentialSet, { key }).then(() => undefined);
  },
  /** One chosen path, or null when the user cancelled. */
  openDialog(opts: OpenDialogOptions = {}): Promise<string | null> {
    return fileDialog(SHELL_COMMANDS.openDialog, opts);
  },
  saveDialog(opts: SaveDialogOptions = {}): Promise<string | null> {
    return fileDialog(SHELL_COMMANDS.saveDialog, opts);
  },
  /** Shows a message; does not wait for the user. */
  message(text: string, title?: string): void {
    dialogHost.message(text, title);
  },
  /** Asks a yes/no question; resolves true only on yes. */
  confirm(text: string, title?: string): Promise<boolean> {
    return dialogHost.confirm(text, title);
  },
  openUrl(url: string): Promise<void> {
    return invoke<unknown>(SHELL_COMMANDS.openUrl, { url }).then(() => undefined);
  },
  async version(): Promise<string> {
    return String(await invoke<unknown>(SHELL_COMMANDS.version));
  },
  restart(): Promise<void> {
    return invoke<unknown>(SHELL_COMMANDS.restart).then(() => undefined);
  },
  async capabilities(): Promise<ShellCapabilities> {
    const v = await invoke<unknown>(SHELL_COMMANDS.capabilities);
    return v && typeof v === 'object' ? (v as ShellCapabilities) : {};
  },
  updateCheck(): Promise<UpdateCheckAnswer> {
    return invoke<UpdateCheckAnswer>(SHELL_COMMANDS.updateCheck);
  },
  updateInstall(): Promise<{ updated: boolean; version: string }> {
    return invoke<{ updated: boolean; version: string }>(SHELL_COMMANDS.updateInstall);
  },
};
