import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';
import { freshPage } from '../../tests/freshPage';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

type Install = typeof import('./rulesInstall');
let sync: typeof import('./rulesSync');
let install: Install;
let note: typeof import('./RulesInstallNote');
let ipc: Awaited<ReturnType<typeof freshPage>>;
let m: Mounted | null = null;

// The parser's answers, handed out by the test.
let answers: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];

beforeEach(async () => {
  ipc = await freshPage();
  answers = [];
  ipc.handle('parser_set_rules', () => new Promise((resolve, reject) => answers.push({ resolve, reject })));
  ipc.handle('parser_check_rules', () => []);
  sync = await import('./rulesSync');
  install = await import('./rulesInstall');
  note = await import('./RulesInstallNote');
  m = mount(<note.RulesInstallNote />);
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

const shown = () => m!.host.querySelector('[data-testid="tpl-rules-install"]')?.textContent ?? null;
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe('rules that are not in force', () => {
  it('an install answered soon says nothing', async () => {
    const done = sync.syncRulesNow();
    await settle();
    answers[0].resolve(null);
    await act(async () => void (await done));
    await wait(install.INSTALL_WAIT_NOTE_MS * 2);
    expect(shown()).toBeNull();
  });

  it('an install left unanswered says the rules are waiting, until it is answered', async () => {
    const done = sync.syncRulesNow();
    await wait(install.INSTALL_WAIT_NOTE_MS);
    expect(shown()).toBe('解析规则等待生效：列表中的模板在规则装入解析器之前不参与解码');
    answers[0].resolve(null);
    await act(async () => void (await done));
    expect(shown()).toBeNull();
  });

  it('a refused install says so again, in the chosen language, until an install is taken', async () => {
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    const done = sync.syncRulesNow();
    await wait(install.INSTALL_WAIT_NOTE_MS);
    expect(shown()).toMatch(/^Rules waiting to take effect/);
    answers[0].reject('命令 parser_set_rules 未执行：调用内容传送过慢，未能在限定时间内收完，请重试。');
    await act(async () => void (await done));
    expect(shown()).toBe('Rules not in force: the parser did not take the listed templates, frames decode by the rules before');
    expect(sync.getRulesSync().syncError).toContain('传送过慢');
    const again = sync.syncRulesNow();
    await settle();
    answers[1].resolve(null);
    await act(async () => void (await again));
    expect(shown()).toBeNull();
  });

  it('a slow older install answered after a newer one does not speak for it', async () => {
    const older = sync.syncRulesNow();
    await settle();
    const newer = sync.syncRulesNow();
    await settle();
    answers[1].resolve(null);
    await act(async () => void (await newer));
    answers[0].reject('refused late');
    await act(async () => void (await older));
    await wait(install.INSTALL_WAIT_NOTE_MS);
    expect(shown()).toBeNull();
    expect(install.getRulesInstall()).toEqual({ phase: 'installed' });
  });
});
