// The rules from storage to the parser: start-up, pushes, refusals, the demo flag.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { field } from '../../tests/templateFixtures';
import { endRulesPage, pushesOf, type RulesPage, rulesPage, settle, stored, tpl } from '../../tests/rulesPage';
import type { FrameTemplate } from './ruleModel';

let ipc: RulesPage['ipc'];
let demo: RulesPage['demo'];
let factories: RulesPage['factories'];
let history: RulesPage['history'];
let ruleStore: RulesPage['ruleStore'];
let sync: RulesPage['sync'];
let updates: RulesPage['updates'];

beforeEach(async () => {
  ({ ipc, demo, factories, history, ruleStore, sync, updates } = await rulesPage());
});

afterEach(endRulesPage);

const templates = () => ruleStore.getTemplates();
const pushes = () => pushesOf(ipc);

describe('start-up', () => {
  it('normalises stored rules, learns the demo flag and pushes once 250 ms later', async () => {
    localStorage.setItem(
      'vs.rules',
      JSON.stringify({
        templates: [
          {
            ...tpl('a'),
            boundary: { mode: 'footer', footerBytes: [10] },
            fields: [field('x', 2, { scale: null }), { ...field('y', 2), name: 'x' }, field('z', 3)],
            extraKey: 1,
          },
        ],
        other: true,
      }),
    );
    ipc.handle('demo_running', () => true);
    const heard = vi.fn();
    ruleStore.subscribeRules(heard);
    await sync.initRules();
    await sync.initRules();
    expect(ipc.count('demo_running')).toBe(1);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(demo.getDemoRunning()).toBe(true);
    const t = templates()[0];
    expect(t.boundary).toEqual({ mode: 'footer', footerBytes: [10], headerBytes: [], maxLength: 512, discs: [] });
    // the second field repeats the first (scale absent and null count as equal)
    expect(t.fields.map((f) => f.id)).toEqual(['x', 'z']);
    expect(t.extraKey).toBe(1);
    expect(Object.keys(ruleStore.getRules())).toEqual(['templates']);
    expect(history.getRulesHistory().undoStack).toEqual([]);
    vi.advanceTimersByTime(249);
    expect(pushes()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(pushes()).toHaveLength(1);
  });

  it.each([
    { what: 'a stored null', text: 'null' },
    { what: 'unreadable JSON', text: '{templates' },
  ])('removes $what and stores the empty list with the first push', async ({ text }) => {
    localStorage.setItem('vs.rules', text);
    await sync.initRules();
    expect(localStorage.getItem('vs.rules')).toBeNull();
    expect(templates()).toEqual([]);
    vi.advanceTimersByTime(250);
    expect(localStorage.getItem('vs.rules')).toBe('{"templates":[]}');
  });

  it('drops only the stored templates it cannot read and keeps the rest', async () => {
    const good = tpl('good');
    localStorage.setItem('vs.rules', JSON.stringify({ templates: [{ id: 'a', name: 'A' }, good, { ...tpl('b'), fields: 'x' }, 7] }));
    await sync.initRules();
    expect(templates().map((t) => t.id)).toEqual(['good']);
    vi.advanceTimersByTime(250);
    expect(stored().templates.map((t: FrameTemplate) => t.id)).toEqual(['good']);
  });

  it('counts the demo as stopped when the back end cannot say', async () => {
    ipc.handle('demo_running', () => {
      throw 'down';
    });
    await sync.initRules();
    expect(demo.getDemoRunning()).toBe(false);
  });

  it('drops keys that would reach a prototype from stored templates', async () => {
    localStorage.setItem(
      'vs.rules',
      '{"templates":[{"id":"a","name":"A","color":"c","enabled":true,"__proto__":{"polluted":1},"boundary":{"mode":"footer","footerBytes":[10]}}]}',
    );
    await sync.initRules();
    expect(Object.keys(templates()[0])).not.toContain('__proto__');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe('push', () => {
  it('folds a burst of edits into one push, after the rules were stored', async () => {
    let storedAtPush: unknown = null;
    ipc.handle('parser_set_rules', (a) => {
      storedAtPush = stored();
      expect(storedAtPush).toEqual(a.rules);
      return null;
    });
    factories.addTemplates([tpl('a')]);
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(200);
      updates.updateTemplate('a', { name: `A${i}` });
    }
    vi.advanceTimersByTime(249);
    expect(pushes()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(pushes()).toHaveLength(1);
    expect((storedAtPush as { templates: FrameTemplate[] }).templates[0].name).toBe('A4');
  });

  it('installs the templates the parser accepts, marks the refused one with its name and key, and clears both after a success', async () => {
    const bad = (rules: unknown) => (rules as { templates: FrameTemplate[] }).templates.findIndex((t) => t.boundary.fixedLength === 600);
    ipc.handle('parser_set_rules', (a) => {
      if (bad(a.rules) >= 0) throw 'invalid args `rules` for command `parser_set_rules`: whatever the wording';
      return null;
    });
    ipc.handle('parser_check_rules', (a) => {
      const i = bad(a.rules);
      return i < 0
        ? []
        : [
            {
              code: 'fixed_length',
              template: i,
              key: 'boundary.fixedLength',
              text: '固定帧长不合法（需≥帧头长度且≤最大帧长）',
              expected: '',
            },
          ];
    });
    factories.addTemplates([tpl('a', 'A'), tpl('b', 'B')]);
    updates.updateBoundary('a', { fixedLength: 600 });
    expect(await sync.syncRulesNow()).toBe(false);
    const reason = '模板「A」的 fixedLength：固定帧长不合法（需≥帧头长度且≤最大帧长）';
    expect(sync.getRulesSync().syncError).toBe(reason);
    expect(sync.getRulesSync().refusals).toEqual({ a: reason });
    // the last push holds the others only; the store keeps the refused one for the user to mend
    expect((pushes().at(-1)!.args.rules as { templates: FrameTemplate[] }).templates.map((t) => t.id)).toEqual(['b']);
    expect(stored().templates.map((t: FrameTemplate) => t.id)).toEqual(['a', 'b']);
    updates.updateBoundary('a', { fixedLength: 12 });
    expect(await sync.syncRulesNow()).toBe(true);
    expect(sync.getRulesSync().syncError).toBeNull();
    expect(sync.getRulesSync().refusals).toEqual({});
  });

  it('shows the rejection as it is when the parser cannot say which template it refuses', async () => {
    ipc.handle('parser_set_rules', () => {
      throw '解析引擎锁中毒';
    });
    factories.addTemplates([tpl('a')]);
    expect(await sync.syncRulesNow()).toBe(false);
    expect(sync.getRulesSync().syncError).toBe('解析引擎锁中毒');
    expect(sync.getRulesSync().refusals).toEqual({});
  });

  it('lets only the newest push set the error, whatever order the answers come in', async () => {
    const answers: { resolve: () => void; reject: (e: string) => void }[] = [];
    ipc.handle('parser_set_rules', () => new Promise<null>((resolve, reject) => answers.push({ resolve: () => resolve(null), reject })));
    factories.addTemplates([tpl('a')]);
    const older = sync.syncRulesNow();
    const newer = sync.syncRulesNow();
    answers[1].resolve();
    await newer;
    answers[0].reject('模板[a]缺少帧尾字节');
    expect(await older).toBe(false);
    expect(sync.getRulesSync().syncError).toBeNull();

    const third = sync.syncRulesNow();
    const fourth = sync.syncRulesNow();
    answers[3].reject('模板[a]缺少帧尾字节');
    await fourth;
    answers[2].resolve();
    expect(await third).toBe(true);
    expect(sync.getRulesSync().syncError).toBe('模板[a]缺少帧尾字节');
  });

  it('still hands the rules to the parser when storage refuses them, and says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    factories.addTemplates([tpl('a')]);
    expect(await sync.syncRulesNow()).toBe(true);
    expect(pushes()).toHaveLength(1);
    expect(sync.getRulesSync().syncError).toBe(sync.STORAGE_FAILED());
  });

  it('stores an edit of the last 250 ms when the page goes away', async () => {
    await sync.initRules();
    vi.advanceTimersByTime(250);
    factories.addTemplates([tpl('late')]);
    window.dispatchEvent(new Event('pagehide'));
    expect(stored().templates.map((t: FrameTemplate) => t.id)).toEqual(['late']);
    vi.advanceTimersByTime(1000);
    expect(pushes()).toHaveLength(1); // the start-up push only
  });

  it('normalises before storing and pushing', async () => {
    updates.setTemplates([{ ...tpl('a'), boundary: { mode: 'footer', footerBytes: [10] } as FrameTemplate['boundary'] }]);
    await sync.syncRulesNow();
    expect(pushes()[0].args.rules).toEqual(stored());
    expect(stored().templates[0].boundary.discs).toEqual([]);
    expect(templates()[0].boundary.maxLength).toBe(512);
  });
});

describe('demo source', () => {
  it('starts and stops, and leaves the flag when the back end refuses', async () => {
    ipc.handle('demo_start', () => null);
    ipc.handle('demo_stop', () => null);
    await demo.toggleDemo();
    expect(demo.getDemoRunning()).toBe(true);
    await demo.toggleDemo();
    expect(demo.getDemoRunning()).toBe(false);
    ipc.handle('demo_start', () => {
      throw '演示数据源已在运行';
    });
    await expect(demo.toggleDemo()).rejects.toBe('演示数据源已在运行');
    expect(demo.getDemoRunning()).toBe(false);
  });
});
