// Stand-in for shell/ipc in unit tests: commands answer from a table, events
// and channel messages are pushed by the test. A test that needs more of the
// shell's services mocks shell/ipc with withShell(options).
import { BinaryChannel } from '../shell/ipc/binaryChannel';
import { SHELL_COMMANDS } from '../shell/ipc/shellCommands';

export { BinaryChannel } from '../shell/ipc/binaryChannel';

type Handler = (args: Record<string, unknown>) => unknown;

// the real modules' texts and names: errors.ts and shellCommands.ts are never
// mocked, ipc.ts is this module's stand-in
export { CONNECTION_LOST, errorText } from '../shell/ipc/errors';
export { SHELL_COMMANDS } from '../shell/ipc/shellCommands';

// One state for every copy of this module (tests reset the module registry).
interface MockState {
  handlers: Map<string, Handler>;
  listeners: Map<string, Set<(p: unknown) => void>>;
  mock: typeof mockApi;
}
const g = globalThis as unknown as { __ipcMockState?: MockState };

const mockApi = {
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  emitted: [] as { event: string; payload: unknown }[],
  channel: null as BinaryChannel<ArrayBuffer> | null,
  reset() {
    handlers.clear();
    listeners.clear();
    this.calls.length = 0;
    this.emitted.length = 0;
    this.channel = null;
  },
  /** Answer cmd with fn's result (a thrown value or rejected promise becomes the rejection). */
  handle(cmd: string, fn: Handler) {
    handlers.set(cmd, fn);
  },
  /** Push one binary message to the registered channel. */
  push(data: unknown) {
    this.channel?.onmessage?.(data as ArrayBuffer);
  },
  fire(event: string, payload: unknown) {
    for (const h of [...(listeners.get(event) ?? [])]) h(payload);
  },
  count(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  },
};

if (!g.__ipcMockState) g.__ipcMockState = { handlers: new Map(), listeners: new Map(), mock: mockApi };
const handlers = g.__ipcMockState.handlers;
const listeners = g.__ipcMockState.listeners;
export const ipcMock = g.__ipcMockState.mock;

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  ipcMock.calls.push({ cmd, args });
  if (cmd === 'ipc_subscribe' && args.channel && typeof args.channel === 'object')
    ipcMock.channel = args.channel as BinaryChannel<ArrayBuffer>;
  const h = handlers.get(cmd);
  if (!h) return Promise.reject(`Command ${cmd} not found`);
  try {
    return Promise.resolve(h(args) as T);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (p: T) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const h = handler as (p: unknown) => void;
  set.add(h);
  return () => {
    set!.delete(h);
  };
}

export function emit(event: string, payload?: unknown): void {
  ipcMock.emitted.push({ event, payload });
  ipcMock.fire(event, payload ?? null);
}

export function windowLabel(): string {
  return 'main';
}

export const shell = {
  async credentialGet(): Promise<string> {
    const v = (await invoke<unknown>(SHELL_COMMANDS.credentialGet)) as { key?: unknown } | null;
    return v && typeof v.key === 'string' ? v.key : '';
  },
  credentialSet(key: string): Promise<void> {
    return invoke<void>(SHELL_COMMANDS.credentialSet, { key });
  },
};

async function fileDialog(cmd: string, opts: Record<string, unknown>): Promise<string | null> {
  const v = (await invoke<unknown>(cmd, { ...opts })) as { path?: unknown } | string | null;
  if (typeof v === 'string') return v;
  return v && typeof v.path === 'string' && v.path ? v.path : null;
}

/** What shell.message and shell.confirm were given; confirm answers `answer`. */
const freshDialogs = {
  messages: [] as string[],
  questions: [] as string[],
  answer: true,
  reset() {
    this.messages.length = 0;
    this.questions.length = 0;
    this.answer = true;
  },
};
// one record for every copy of this module (tests reset the module registry)
const gd = globalThis as unknown as { __ipcMockDialogs?: typeof freshDialogs };
export const dialogs = (gd.__ipcMockDialogs ??= freshDialogs);

export interface ShellOptions {
  /** shell.capabilities() answers 'shell:capabilities' from the table. */
  capabilities?: boolean;
  /** shell.message() and shell.confirm() are recorded in `dialogs`. */
  messages?: boolean;
  /** shell.restart(), updateCheck() and updateInstall() answer from the table. */
  updates?: boolean;
}

/** The shell with the version and file dialogs answered from the table, plus what `opts` asks for. */
export function testShell(opts: ShellOptions = {}) {
  return {
    ...shell,
    version: async () => String(await invoke<unknown>(SHELL_COMMANDS.version)),
    saveDialog: (o: Record<string, unknown> = {}) => fileDialog(SHELL_COMMANDS.saveDialog, o),
    openDialog: (o: Record<string, unknown> = {}) => fileDialog(SHELL_COMMANDS.openDialog, o),
    ...(opts.capabilities && {
      capabilities: async () => ((await invoke<unknown>(SHELL_COMMANDS.capabilities)) ?? {}) as Record<string, unknown>,
    }),
    ...(opts.messages && {
      message(text: string) {
        dialogs.messages.push(text);
      },
      async confirm(text: string) {
        dialogs.questions.push(text);
        return dialogs.answer;
      },
    }),
    ...(opts.updates && {
      restart: () => invoke<unknown>(SHELL_COMMANDS.restart).then(() => undefined),
      updateCheck: () => invoke<unknown>(SHELL_COMMANDS.updateCheck),
      updateInstall: () => invoke<unknown>(SHELL_COMMANDS.updateInstall),
    }),
  };
}

/** This module with testShell(opts) as its shell, for vi.mock('<path of ipc>', () => withShell(opts)). */
export async function withShell(
  opts: ShellOptions,
): Promise<Omit<typeof import('./ipcMock'), 'shell'> & { shell: ReturnType<typeof testShell> }> {
  return { ...(await import('./ipcMock')), shell: testShell(opts) };
}
