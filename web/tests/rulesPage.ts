// A fresh page for the tests of the template modules: the rule pushes answered,
// the demo stopped, and the small template, the stored rules and the pushes
// those tests look at.
import type { FrameTemplate } from '../views/templates/ruleModel';
import { vi } from 'vitest';
import { freshPage } from './freshPage';
import { template } from './templateFixtures';

type Mock = (typeof import('./ipcMock'))['ipcMock'];

/** The command mock and the template modules of the new module graph. */
export async function rulesPage() {
  const ipc = await freshPage();
  ipc.handle('parser_set_rules', () => null);
  ipc.handle('demo_running', () => false);
  return {
    ipc,
    cells: await import('../views/templates/templateCells'),
    clipboard: await import('../views/templates/templateClipboard'),
    clusters: await import('../views/templates/clusterNames'),
    demo: await import('../views/templates/demoSource'),
    exporting: await import('../views/templates/templatesExport'),
    factories: await import('../views/templates/templateFactories'),
    history: await import('../views/templates/rulesHistory'),
    ruleStore: await import('../views/templates/rulesStore'),
    selection: await import('../views/templates/templateSelection'),
    sync: await import('../views/templates/rulesSync'),
    updates: await import('../views/templates/templateUpdates'),
  };
}

export type RulesPage = Awaited<ReturnType<typeof rulesPage>>;

/** Real timers and mocks back after each test. */
export function endRulesPage(): void {
  vi.useRealTimers();
  vi.restoreAllMocks();
}

/** An enabled fixed-length template of 12 bytes with the header AA, without checksum or fields. */
export function tpl(id: string, name = id, extra: Partial<FrameTemplate> = {}): FrameTemplate {
  return template(id, name, {
    boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 12, maxLength: 64 },
    ...extra,
  });
}

/** The rules as stored under "vs.rules". */
export const stored = () => JSON.parse(localStorage.getItem('vs.rules') ?? 'null');

export const pushesOf = (ipc: Mock) => ipc.calls.filter((c) => c.cmd === 'parser_set_rules');

/** Lets pending promise callbacks run (fake timers do not touch them). */
export const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
