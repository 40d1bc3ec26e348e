// The mock shell of the unit tests with the services the console and the
// title bar use, answered through the mock's command table.
import * as base from '../tests/ipcMock';

async function fileDialog(cmd: string, opts: Record<string, unknown>): Promise<string | null> {
  const v = (await base.invoke<unknown>(cmd, { ...opts })) as { path?: unknown } | string | null;
  if (typeof v === 'string') return v;
  return v && typeof v.path === 'string' && v.path ? v.path : null;
}

export * from '../tests/ipcMock';
export const shell = {
  ...base.shell,
  version: async () => String(await base.invoke<unknown>('shell:version')),
  capabilities: async () => ((await base.invoke<unknown>('shell:capabilities')) ?? {}) as Record<string, unknown>,
  saveDialog: (opts: Record<string, unknown> = {}) => fileDialog('shell:dialog_save', opts),
  openDialog: (opts: Record<string, unknown> = {}) => fileDialog('shell:dialog_open', opts),
};
