// The mock shell of the settings and import tests: every service answers
// through the mock's command table; messages and questions are recorded and
// questions are answered by the test.
import * as base from '../tests/ipcMock';

async function fileDialog(cmd: string, opts: Record<string, unknown>): Promise<string | null> {
  const v = (await base.invoke<unknown>(cmd, { ...opts })) as { path?: unknown } | string | null;
  if (typeof v === 'string') return v;
  return v && typeof v.path === 'string' && v.path ? v.path : null;
}

const fresh = {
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
const g = globalThis as unknown as { __dialogTestShell?: typeof fresh };
export const dialogs = (g.__dialogTestShell ??= fresh);

export * from '../tests/ipcMock';
export const shell = {
  ...base.shell,
  version: async () => String(await base.invoke<unknown>('shell:version')),
  saveDialog: (opts: Record<string, unknown> = {}) => fileDialog('shell:dialog_save', opts),
  openDialog: (opts: Record<string, unknown> = {}) => fileDialog('shell:dialog_open', opts),
  message(text: string) {
    dialogs.messages.push(text);
  },
  async confirm(text: string) {
    dialogs.questions.push(text);
    return dialogs.answer;
  },
  restart: () => base.invoke<unknown>('shell:restart').then(() => undefined),
  updateCheck: () => base.invoke<unknown>('shell:update_check'),
  updateInstall: () => base.invoke<unknown>('shell:update_install'),
};
