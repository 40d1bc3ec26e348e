import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ messages: true, updates: true }));

type EI = typeof import('./exportImport');
type Shell = typeof import('../../tests/ipcMock');

let ei: EI;
let sh: Shell;
let ruleStore: typeof import('../../views/templates/rulesStore');
let controls: typeof import('../../controls/cards/controlPages');
let commands: typeof import('../../controls/commands/commandLibrary');
let settings: typeof import('../settings/appSettings');
const files = new Map<string, string>();

beforeEach(async () => {
  localStorage.clear();
  // an empty command library instead of the default one, so imports show alone
  localStorage.setItem('vs.commands', JSON.stringify({ groups: [] }));
  vi.resetModules();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  sh = await import('../../tests/ipcMock');
  sh.ipcMock.reset();
  sh.dialogs.reset();
  files.clear();
  sh.ipcMock.handle('shell:credential_get', () => ({ key: '' }));
  sh.ipcMock.handle('shell:credential_set', () => ({}));
  sh.ipcMock.handle('parser_set_rules', () => null);
  // the parser's answer for the two faults these files carry
  sh.ipcMock.handle('parser_check_rules', (a) =>
    (a.rules as { templates: Record<string, unknown>[] }).templates.flatMap((t, i) => {
      const b = t.boundary as Record<string, unknown> | undefined;
      if (!b) return [{ code: 'missing_field', template: i, key: 'boundary', text: 'missing field `boundary`', expected: '' }];
      if (typeof b.maxLength === 'string')
        return [{ code: 'invalid_type', template: i, key: 'boundary.maxLength', text: 'invalid type', expected: 'u64' }];
      return [];
    }),
  );
  sh.ipcMock.handle('demo_running', () => false);
  sh.ipcMock.handle('save_text_file', (a) => void files.set(String(a.path), String(a.content)));
  sh.ipcMock.handle('read_text_file', (a) => {
    const t = files.get(String(a.path));
    if (t === undefined) throw '文件不存在';
    return t;
  });
  ruleStore = await import('../../views/templates/rulesStore');
  controls = await import('../../controls/cards/controlPages');
  commands = await import('../../controls/commands/commandLibrary');
  settings = await import('../settings/appSettings');
  ei = await import('./exportImport');
  (await import('../../app/exportSections')).registerExportSections();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const choose = (path: string | null) => {
  sh.ipcMock.handle('shell:dialog_save', () => ({ path, reason: null }));
  sh.ipcMock.handle('shell:dialog_open', () => ({ path, reason: null }));
};
const env = (kind: unknown, data?: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ kind, version: 1, ...(data === undefined ? {} : { data }), ...extra });

describe('export', () => {
  it('names the file by kind and UTC time to the second', () => {
    expect(ei.exportFileName('velkor-full', new Date(Date.UTC(2026, 2, 1, 8, 5, 9, 870)))).toBe('velkor-full-2026-03-01-08-05-09.json');
  });

  it('writes the envelope with two-space indentation', async () => {
    choose('/tmp/t.json');
    expect(await ei.exportEnvelope('velkor-commands', [{ name: 'g', items: [] }])).toBe(true);
    const text = files.get('/tmp/t.json')!;
    expect(text).toBe(JSON.stringify({ kind: 'velkor-commands', version: 1, data: [{ name: 'g', items: [] }] }, null, 2));
    const save = sh.ipcMock.calls.find((c) => c.cmd === 'shell:dialog_save')!;
    expect(save.args).toMatchObject({
      title: '导出',
      defaultPath: expect.stringMatching(/^velkor-commands-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.json$/),
      filters: [{ name: 'Velkor+ JSON', extensions: ['json'] }],
    });
  });

  it('writes nothing when the save dialog is cancelled, and rejects a failed write', async () => {
    choose(null);
    expect(await ei.exportEnvelope('velkor-full', {})).toBe(false);
    expect(sh.ipcMock.count('save_text_file')).toBe(0);
    choose('/ro/x.json');
    sh.ipcMock.handle('save_text_file', () => {
      throw '无法写入文件：权限不足';
    });
    await expect(ei.exportEnvelope('velkor-full', {})).rejects.toBe('无法写入文件：权限不足');
  });

  it('a full backup holds every part as its own export writes it, in the order templates, controls, commands, settings', () => {
    const full = ei.exportData('velkor-full') as Record<string, unknown>;
    expect(Object.keys(full)).toEqual(['templates', 'controls', 'commands', 'settings']);
    expect(full.templates).toEqual(ei.exportData('velkor-templates'));
    expect(full.controls).toEqual(ei.exportData('velkor-controls'));
    expect(full.commands).toEqual(ei.exportData('velkor-commands'));
  });

  it("a part registered again takes the old one's place, not a new one at the end", () => {
    ei.registerExportSection({ key: 'templates', kind: 'velkor-templates', collect: () => 'again', restore: async () => ({ count: 0 }) });
    const full = ei.exportData('velkor-full') as Record<string, unknown>;
    expect(Object.keys(full)).toEqual(['templates', 'controls', 'commands', 'settings']);
    expect(full.templates).toBe('again');
  });

  it('never carries the API key', async () => {
    settings.updateSettings({ aiApiKey: 'sk-very-secret', theme: 'ocean' });
    choose('/tmp/full.json');
    await ei.exportEnvelope('velkor-full', ei.exportData('velkor-full'));
    const text = files.get('/tmp/full.json')!;
    expect(text).not.toContain('sk-very-secret');
    expect(text).not.toContain('aiApiKey');
    expect(JSON.parse(text).data.settings.theme).toBe('ocean');
  });
});

describe('importEnvelope refuses what is not an accepted envelope, in place of a blocking message', () => {
  const rows: { what: string; text?: string; message: string | RegExp | null; data?: unknown }[] = [
    { what: 'unreadable file', message: '读取失败: 文件不存在' },
    { what: 'not JSON', text: '{"kind": ', message: /^JSON 解析失败: / },
    { what: 'no kind', text: JSON.stringify({ data: [] }), message: ei_refused() },
    { what: 'another kind', text: env('velkor-templates', { templates: [] }), message: ei_refused() },
    { what: 'no data', text: env('velkor-commands'), message: ei_refused() },
    { what: 'an array', text: '[1]', message: ei_refused() },
    { what: 'version 7 is read like 1', text: env('velkor-commands', [1], { version: 7 }), message: null, data: [1] },
  ];
  for (const r of rows) {
    it(r.what, async () => {
      choose('/tmp/in.json');
      if (r.text !== undefined) files.set('/tmp/in.json', r.text);
      const got = ei.importEnvelope(['velkor-commands']);
      if (r.message === null) expect(await got).toEqual(r.data);
      else await expect(got).rejects.toThrow(r.message);
      expect(sh.dialogs.messages).toEqual([]);
    });
  }

  it('does nothing when no file is chosen', async () => {
    choose(null);
    expect(await ei.importEnvelope(['velkor-full'])).toBeUndefined();
    expect(sh.dialogs.messages).toEqual([]);
    expect(sh.ipcMock.count('read_text_file')).toBe(0);
  });
});

function ei_refused(): string {
  return '文件格式不正确：kind 不匹配或缺少 data';
}

const tpl = (id: string, name: string) => ({ id, name, boundary: { mode: 'footer', headerBytes: [], footerBytes: [10] }, fields: [] });
const page = (name: string, cards = 0) => ({
  name,
  cols: 8,
  rows: 8,
  cards: Array.from({ length: cards }, (_, i) => ({ type: 'button', x: i, y: 0, w: 1, h: 1 })),
});

describe('importByKind', () => {
  const rows: {
    what: string;
    kind: string;
    data: unknown;
    result?: string;
    error?: string;
    templates?: string[];
    pages?: string[];
    groups?: string[];
  }[] = [
    {
      what: 'templates with cluster names',
      kind: 'velkor-templates',
      data: { templates: [tpl('a', 'T'), tpl('b', 'U')], groups: { ano: { name: 'ANO' } } },
      result: '已导入 2 个协议模板（副本）',
      templates: ['T', 'U'],
    },
    {
      what: 'templates of which one has no boundary',
      kind: 'velkor-templates',
      data: { templates: [{ id: 'x', name: 'X', fields: [] }, tpl('b', 'U')] },
      result: '已导入 1 个，跳过 1 个：模板「X」的 boundary：缺少此项',
      templates: ['U'],
    },
    {
      what: 'templates of which the parser refuses every one',
      kind: 'velkor-templates',
      data: { templates: [{ ...tpl('a', 'T'), boundary: { mode: 'footer', footerBytes: [10], maxLength: 'abc' } }] },
      error: '没有可导入的协议模板：模板「T」的 maxLength：类型不对，应为非负整数',
    },
    { what: 'templates without any', kind: 'velkor-templates', data: { templates: [] }, error: '文件中没有协议模板数据' },
    { what: 'templates not an object', kind: 'velkor-templates', data: [tpl('a', 'T')], error: '文件中没有协议模板数据' },
    {
      what: 'controls: every page of the list',
      kind: 'velkor-controls',
      data: [page('P1', 3), page('P2'), page('P3', 1)],
      result: '已导入 3 个新控制页（4 卡片）',
      pages: ['P1', 'P2', 'P3'],
    },
    {
      what: 'controls: entries that are no page are skipped and counted',
      kind: 'velkor-controls',
      data: [page('P1', 2), { name: 'no cards' }, 'x'],
      result: '已导入为新控制页（2 卡片）；跳过 2 项：不是控制页（没有卡片列表）',
      pages: ['P1'],
    },
    {
      what: 'controls: one page object',
      kind: 'velkor-controls',
      data: page('Solo', 1),
      result: '已导入为新控制页（1 卡片）',
      pages: ['Solo'],
    },
    { what: 'controls: no page', kind: 'velkor-controls', data: [], error: '文件中没有控制页数据' },
    { what: 'controls: nothing that is a page', kind: 'velkor-controls', data: [{ name: 'no cards' }], error: '文件中没有控制页数据' },
    {
      what: 'commands merged',
      kind: 'velkor-commands',
      data: [{ id: 'x', name: 'G', items: [] }],
      result: '命令库已合并导入',
      groups: ['G'],
    },
    { what: 'commands empty', kind: 'velkor-commands', data: [], error: '文件中没有命令库数据' },
    { what: 'commands not an array', kind: 'velkor-commands', data: { name: 'G' }, error: '文件中没有命令库数据' },
    {
      what: 'full backup: every part, every page',
      kind: 'velkor-full',
      data: {
        templates: { templates: [tpl('a', 'T')], groups: {} },
        controls: [page('P1'), page('P2'), page('P3')],
        commands: [
          { name: 'G', items: [] },
          { name: 'H', items: [] },
        ],
      },
      result: '全部配置已恢复（6 项）',
      templates: ['T'],
      pages: ['P1', 'P2', 'P3'],
      groups: ['G', 'H'],
    },
    { what: 'full backup, empty', kind: 'velkor-full', data: {}, result: '全部配置已恢复（0 项）' },
    { what: 'extension packs belong elsewhere', kind: 'velkor-extensions', data: [], error: '未知文件类型：velkor-extensions' },
    { what: 'anything else', kind: 'weird', data: {}, error: '未知文件类型：weird' },
  ];
  for (const r of rows) {
    it(r.what, async () => {
      const run = ei.importByKind(r.kind, r.data);
      if (r.error) {
        await expect(run).rejects.toThrow(new Error(r.error));
      } else expect(await run).toBe(r.result);
      expect(ruleStore.getTemplates().map((t) => t.name)).toEqual(r.templates ?? []);
      // the default page stays first
      expect(controls.getControls().pages.map((p) => p.name)).toEqual(['控制页 1', ...(r.pages ?? [])]);
      expect(commands.exportCommandGroups().map((g) => g.name)).toEqual(r.groups ?? []);
    });
  }

  it('imports copies: a second import renames templates and groups', async () => {
    const data = { templates: [tpl('a', 'T')] };
    await ei.importByKind('velkor-templates', data);
    await ei.importByKind('velkor-templates', data);
    expect(ruleStore.getTemplates().map((t) => t.name)).toEqual(['T', 'T (2)']);
    await ei.importByKind('velkor-commands', [{ name: 'G', items: [] }]);
    await ei.importByKind('velkor-commands', [{ name: 'G', items: [] }]);
    expect(commands.exportCommandGroups().map((g) => g.name)).toEqual(['G', 'G (2)']);
  });

  it('unwraps a file wrapped twice', () => {
    expect(ei.unwrapTwice('velkor-controls', { kind: 'velkor-templates', data: { templates: [] } })).toEqual({
      kind: 'velkor-templates',
      data: { templates: [] },
    });
    expect(ei.unwrapTwice('velkor-commands', [1])).toEqual({ kind: 'velkor-commands', data: [1] });
  });
});

describe('import texts follow the interface language', () => {
  const rows: { what: string; run: () => Promise<unknown>; text: string }[] = [
    { what: 'an unknown kind', run: () => ei.importByKind('weird', {}), text: 'Unknown file type: weird' },
    { what: 'no commands', run: () => ei.importByKind('velkor-commands', []), text: 'The file holds no command library' },
    {
      what: 'commands merged',
      run: () => ei.importByKind('velkor-commands', [{ name: 'G', items: [] }]),
      text: 'Command library merged in',
    },
    { what: 'a full backup', run: () => ei.importByKind('velkor-full', {}), text: 'All settings restored (0 items)' },
    {
      what: 'a refused envelope',
      run: () => (choose('/tmp/in.json'), files.set('/tmp/in.json', '[1]'), ei.importEnvelope(['velkor-commands'])),
      text: 'The file is not in the right format: its kind does not match or it has no data',
    },
  ];
  for (const r of rows) {
    it(r.what, async () => {
      settings.updateSettings({ locale: 'en' });
      const got = await r.run().then(
        (v) => v,
        (e: unknown) => (e as Error).message,
      );
      expect(got).toBe(r.text);
    });
  }

  it('the question before a changed route', async () => {
    settings.updateSettings({ locale: 'en' });
    sh.dialogs.answer = false;
    await ei.importByKind('velkor-full', { settings: { aiProxy: 'http://p:1' } });
    expect(sh.dialogs.questions[0]?.split('\n').slice(0, 2)).toEqual([
      'The imported settings change how the AI service is reached:',
      'Proxy: http://p:1',
    ]);
  });
});

describe('settings from a full backup', () => {
  const full = (s: Record<string, unknown>) => ({ settings: s });

  it('runs the load checks and keeps the key and the permission gates', async () => {
    settings.updateSettings({ aiApiKey: 'mine' });
    await ei.importByKind(
      'velkor-full',
      full({
        theme: 'glaze',
        zoom: 333,
        decimals: 3.6,
        aiTemperature: 5,
        workspace: 'nowhere',
        aiApiKey: 'theirs',
        aiCreativity: true,
        aiWidgetSend: true,
        aiScript: true,
        stranger: 1,
      }),
    );
    const s = settings.getSettings();
    expect(s).toMatchObject({
      theme: 'glaze',
      zoom: 100,
      decimals: 4,
      aiTemperature: 0.3,
      workspace: 'proto',
      aiApiKey: 'mine',
      aiCreativity: false,
      aiWidgetSend: false,
      aiScript: false,
    });
    expect('stranger' in s).toBe(false);
    expect(sh.dialogs.questions).toEqual([]);
  });

  it('asks before changing where the assistant sends requests', async () => {
    sh.dialogs.answer = false;
    await ei.importByKind('velkor-full', full({ theme: 'navy', aiBaseUrl: 'https://elsewhere.example/v1', aiProxy: 'http://p:1' }));
    expect(sh.dialogs.questions).toHaveLength(1);
    expect(sh.dialogs.questions[0]).toContain('https://elsewhere.example/v1');
    expect(sh.dialogs.questions[0]).toContain('http://p:1');
    expect(settings.getSettings()).toMatchObject({ theme: 'navy', aiBaseUrl: 'https://api.deepseek.com', aiProxy: '' });

    sh.dialogs.answer = true;
    await ei.importByKind('velkor-full', full({ aiBaseUrl: 'https://elsewhere.example/v1', aiProxy: 'http://p:1' }));
    expect(settings.getSettings()).toMatchObject({ aiBaseUrl: 'https://elsewhere.example/v1', aiProxy: 'http://p:1' });
  });

  it('does not ask when the address stays the same', async () => {
    await ei.importByKind('velkor-full', full({ aiBaseUrl: settings.getSettings().aiBaseUrl, aiModel: 'm2' }));
    expect(sh.dialogs.questions).toEqual([]);
    expect(settings.getSettings().aiModel).toBe('m2');
  });
});
