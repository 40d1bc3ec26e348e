// A fresh page for the tests of the template modules: the rule pushes answered,
// the demo stopped, and the small template, the stored rules and the pushes
// those tests look at.
import type { FrameTemplate } from '../views/templates/ruleModel';
import { freshPage } from './freshPage';

type Mock = (typeof import('./ipcMock'))['ipcMock'];

export async function rulesPage(): Promise<Mock> {
  const ipc = await freshPage();
  ipc.handle('parser_set_rules', () => null);
  ipc.handle('demo_running', () => false);
  return ipc;
}

/** An enabled fixed-length template of 12 bytes with the header AA, without checksum or fields. */
export function tpl(id: string, name = id, extra: Partial<FrameTemplate> = {}): FrameTemplate {
  return {
    id,
    name,
    color: '#4e9cef',
    enabled: true,
    boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 12, maxLength: 64 },
    checksum: null,
    fields: [],
    ...extra,
  };
}

/** The rules as stored under "vs.rules". */
export const stored = () => JSON.parse(localStorage.getItem('vs.rules') ?? 'null');

export const pushesOf = (ipc: Mock) => ipc.calls.filter((c) => c.cmd === 'parser_set_rules');

/** Lets pending promise callbacks run (fake timers do not touch them). */
export const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
