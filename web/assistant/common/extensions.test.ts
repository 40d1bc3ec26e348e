import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Store = typeof import('./extensions');

const KEY = 'vs.aiExts';
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');

/** The store as a window starts it, over what local storage holds now. */
async function start(): Promise<Store> {
  vi.resetModules();
  return import('./extensions');
}

function spyWrites(): () => number {
  const spy = vi.spyOn(Storage.prototype, 'setItem');
  return () => spy.mock.calls.filter(([k]) => k === KEY).length;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  vi.doUnmock('../shell/ipc');
});

const rec = (over: Record<string, unknown>) => ({
  id: 'id-1',
  type: 'widget',
  name: 'W',
  desc: '',
  version: '0.1.0',
  perms: ['read', 'send'],
  enabled: true,
  createdAt: 5,
  html: '<p>w</p>',
  ...over,
});

describe('loading and migration', () => {
  it('takes two old widgets and an old theme over once, and starts the same again', async () => {
    localStorage.setItem(
      'vs.aiWidgets',
      JSON.stringify({
        widgets: [
          { id: 'w1', name: 'A', createdAt: 7, html: '<p>a</p>' },
          { id: 'w2', name: 'B', createdAt: 0, html: '' },
        ],
      }),
    );
    localStorage.setItem('vs.aiTheme', JSON.stringify({ '--accent': '#f00' }));
    const s = await start();
    const exts = s.getExtensionsSnapshot().exts;
    expect(exts.map((e) => [e.id, e.type, e.name, e.desc, e.enabled])).toEqual([
      ['w1', 'widget', 'A', '由旧版小部件迁移', true],
      ['w2', 'widget', 'B', '由旧版小部件迁移', true],
      [exts[2].id, 'theme', 'AI 自定义主题', '由旧版主题迁移', true],
    ]);
    expect(exts[0]).toMatchObject({ createdAt: 7, perms: ['read', 'send'], version: '0.1.0', html: '<p>a</p>' });
    expect(exts[1].createdAt).toBeGreaterThan(0);
    expect(exts[2]).toMatchObject({ perms: ['css'], vars: { '--accent': '#f00' } });
    expect(localStorage.getItem('vs.aiWidgets')).toBeNull();
    expect(localStorage.getItem('vs.aiTheme')).toBeNull();
    expect(stored()).toEqual({ exts, openIds: [] });
    expect((await start()).getExtensionsSnapshot().exts).toEqual(exts);
  });

  it.each([
    ['an empty old theme', { 'vs.aiTheme': '{}' }, { 'vs.aiTheme': '{}' }],
    ['text that is no JSON', { [KEY]: '{oops', 'vs.aiTheme': '{"--a":"1"}' }, { [KEY]: null, 'vs.aiTheme': '{"--a":"1"}' }],
    ['the value null', { [KEY]: 'null' }, { [KEY]: null }],
  ])('%s: the list is empty', async (_what, before, after) => {
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);
    const s = await start();
    expect(s.getExtensionsSnapshot()).toEqual({ exts: [], openIds: [] });
    for (const [k, v] of Object.entries(after)) expect(localStorage.getItem(k)).toBe(v);
  });

  it('reads stored records into their shape, dropping entries without an id or a known type', async () => {
    localStorage.setItem(
      KEY,
      JSON.stringify({
        exts: [rec({ name: 5, vars: { '--a': 1, x: {} }, html: 3 }), rec({ id: '' }), rec({ id: 'x', type: 'plugin' }), 7],
        openIds: ['id-1', 2],
      }),
    );
    const { exts, openIds } = (await start()).getExtensionsSnapshot();
    expect(exts).toHaveLength(1);
    expect(exts[0]).toMatchObject({ id: 'id-1', name: '小部件', vars: { '--a': '1' } });
    expect(exts[0].html).toBeUndefined();
    expect(openIds).toEqual(['id-1']);
  });
});

describe('changes', () => {
  it('names a new record after its type and writes the state whole', async () => {
    const s = await start();
    const id = s.addExtension({ type: 'style', css: 'a{}' });
    expect(s.getExtension(id)).toMatchObject({
      type: 'style',
      name: '样式',
      desc: '',
      version: '0.1.0',
      perms: ['css'],
      enabled: true,
      css: 'a{}',
    });
    expect(stored()).toEqual(s.getExtensionsSnapshot());
  });

  it('commits only real changes, and removing an open widget drops its mark in the same change', async () => {
    const s = await start();
    const id = s.addExtension({ type: 'widget', html: '' });
    const writes = spyWrites();
    const heard = vi.fn();
    s.subscribeExtensions(heard);
    s.setWidgetOpen(id, true);
    s.setWidgetOpen(id, true);
    s.setExtensionEnabled(id, true);
    expect([writes(), heard.mock.calls.length]).toEqual([1, 1]);
    expect(s.getExtensionsSnapshot().openIds).toEqual([id]);
    s.removeExtension(id);
    expect(stored()).toEqual({ exts: [], openIds: [] });
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it('replaces a changed record and the list, never editing them in place', async () => {
    const s = await start();
    const id = s.addExtension({ type: 'theme', vars: {} });
    const before = s.getExtensionsSnapshot();
    const rec0 = before.exts[0];
    s.setExtensionEnabled(id, false);
    const after = s.getExtensionsSnapshot();
    expect([after === before, after.exts === before.exts, after.exts[0] === rec0, rec0.enabled]).toEqual([false, false, false, true]);
  });

  it.each([
    ['<meta name="velkor:chrome" content="none">', 'none'],
    ["<META  NAME='velkor:chrome'\ncontent='NONE'>", 'none'],
    ['<meta content="none" name="velkor:chrome">', undefined],
    ['<p>plain</p>', undefined],
  ])('detectWidgetChrome(%j) is %j', async (html, want) => {
    expect((await start()).detectWidgetChrome(html)).toBe(want);
  });
});

describe('share packs', () => {
  it('refuses to import a pack exported from the same store, writing nothing', async () => {
    const s = await start();
    s.addExtension({ type: 'theme', vars: { '--a': '1' } });
    const pack = s.exportExtensionPack();
    expect(JSON.parse(pack)).toEqual({ kind: 'velkor-extensions', version: 1, data: s.getExtensionsSnapshot().exts });
    expect(pack).toContain('\n  "kind"');
    const writes = spyWrites();
    expect(s.importExtensionPack(pack)).toEqual({
      ok: false,
      msg: '没有可导入的扩展（为空或全部重复）；跳过 1 个：已有相同 id 的扩展（「主题」）',
    });
    expect(writes()).toBe(0);
  });

  it('finds what is already stored by id alone: a pack again and a later version are skipped, a copy under a new id comes in', async () => {
    const s = await start();
    const pack = (data: unknown[]) => JSON.stringify({ kind: 'velkor-extensions', version: 1, data });
    const first = [rec({ id: 'a', vars: { '--x': '1' }, type: 'theme', html: undefined }), rec({ id: 'b' }), rec({ id: 'c', name: 'W2' })];
    expect(s.importExtensionPack(pack(first)).ok).toBe(true);
    expect(s.getExtensionsSnapshot().exts.map((e) => e.id)).toEqual(['a', 'b', 'c']);
    expect(s.importExtensionPack(pack(first))).toEqual({
      ok: false,
      msg: '没有可导入的扩展（为空或全部重复）；跳过 3 个：已有相同 id 的扩展（「W」、「W」、「W2」）',
    });
    const later = [
      rec({ id: 'b', html: '<p>version 2</p>', version: '0.2.0' }),
      rec({ id: 'b-copy' }),
      rec({ id: 'd', type: 'panel' }),
      rec({ id: 'd', type: 'panel', name: 'second of one id' }),
    ];
    expect(s.importExtensionPack(pack(later))).toEqual({
      ok: true,
      msg: '已导入 2 个扩展（默认停用，请在列表中启用）；跳过 2 个：已有相同 id 的扩展（「W」、「second of one id」）',
    });
    expect(s.getExtensionsSnapshot().exts.map((e) => `${e.id}:${e.type}:${e.name}:${e.html ?? ''}`)).toEqual([
      'a:theme:W:',
      'b:widget:W:<p>w</p>',
      'c:widget:W2:<p>w</p>',
      'b-copy:widget:W:<p>w</p>',
      'd:panel:W:<p>w</p>',
    ]);
  });

  it.each([
    ['no JSON', '{', 'JSON 解析失败'],
    ['another kind', '{"kind":"velkor-templates","data":[]}', '文件格式不正确（需要 velkor-extensions 分享包）'],
    ['data not a list', '{"kind":"velkor-extensions","data":{}}', '文件格式不正确（需要 velkor-extensions 分享包）'],
    ['an empty list', '{"kind":"velkor-extensions","data":[]}', '没有可导入的扩展（为空或全部重复）'],
  ])('refuses %s', async (_what, text, msg) => {
    expect((await start()).importExtensionPack(text)).toEqual({ ok: false, msg });
  });

  it("takes one record of a mixed pack, disabled, with its own id and its type's permissions, and none when it comes again", async () => {
    localStorage.setItem(KEY, JSON.stringify({ exts: [rec({ id: 'have' })], openIds: [] }));
    const s = await start();
    const data = [
      'x',
      rec({ id: undefined }),
      rec({ id: 'p1', type: 'plugin' }),
      rec({ id: 'have' }),
      // an id that would reach a window label or an address as it stands
      rec({ id: '../../evil', name: 'path' }),
      rec({ id: 'a b', name: 'blank' }),
      rec({ id: 'x'.repeat(65), name: 'long' }),
      rec({ id: 'S-1_a', type: 'style', name: 'S', version: '2.0.0', perms: ['read'], createdAt: 42, css: 'b{}', enabled: true }),
      rec({ id: 'S-1_a', name: 'again' }),
    ];
    const unreadable = '；跳过 6 个无法识别的条目（缺少可用的 id 或类型未知）';
    expect(s.importExtensionPack(JSON.stringify({ kind: 'velkor-extensions', version: 9, data }))).toEqual({
      ok: true,
      msg: '已导入 1 个扩展（默认停用，请在列表中启用）；跳过 2 个：已有相同 id 的扩展（「W」、「again」）' + unreadable,
    });
    const added = s.getExtensionsSnapshot().exts[1];
    expect(added).toMatchObject({
      id: 'S-1_a',
      type: 'style',
      name: 'S',
      version: '2.0.0',
      createdAt: 42,
      css: 'b{}',
      enabled: false,
      perms: ['css'],
    });
    expect(s.getExtensionsSnapshot().exts).toHaveLength(2);
    expect(stored().exts).toHaveLength(2);
    // imported again, the later record of an id stays out as the first time
    expect(s.importExtensionPack(JSON.stringify({ kind: 'velkor-extensions', version: 9, data }))).toEqual({
      ok: false,
      msg: '没有可导入的扩展（为空或全部重复）；跳过 3 个：已有相同 id 的扩展（「W」、「S」、「again」）' + unreadable,
    });
    expect(s.getExtensionsSnapshot().exts.map((e) => e.name)).toEqual(['W', 'S']);
  });
});

describe('share pack messages', () => {
  const pack = (ids: string[]) =>
    JSON.stringify({ kind: 'velkor-extensions', version: 1, data: ids.map((id) => rec({ id, name: `n${id}` })) });
  it.each([
    ['zh', '已导入 1 个扩展（默认停用，请在列表中启用）；跳过 6 个：已有相同 id 的扩展'],
    ['en', 'Imported 1 extensions (disabled; enable them in the list); skipped 6: an extension with the same id is already here'],
  ])('count the records left out for an id already here, without naming them when many (%s)', async (locale, msg) => {
    const s = await start();
    const ids = ['a', 'b', 'c', 'd', 'e', 'f'];
    expect(s.importExtensionPack(pack(ids)).ok).toBe(true);
    localStorage.setItem('vs.settings', JSON.stringify({ locale }));
    try {
      expect(s.importExtensionPack(pack([...ids, 'g']))).toEqual({ ok: true, msg });
    } finally {
      localStorage.removeItem('vs.settings');
    }
  });
});

describe('windows', () => {
  it("takes another window's write on a storage event and tells the style layer", async () => {
    const s = await start();
    const reloaded = vi.fn();
    s.onExtensionsReloaded(reloaded);
    localStorage.setItem(KEY, JSON.stringify({ exts: [rec({})], openIds: ['id-1'] }));
    window.dispatchEvent(new StorageEvent('storage', { key: KEY }));
    expect(s.getExtensionsSnapshot()).toMatchObject({ exts: [{ id: 'id-1' }], openIds: ['id-1'] });
    expect(reloaded).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new StorageEvent('storage', { key: 'vs.other' }));
    expect(reloaded).toHaveBeenCalledTimes(1);
  });

  it('never writes its copy from a desktop widget window', async () => {
    localStorage.setItem('vs.aiTheme', '{"--a":"1"}');
    vi.doMock('../../shell/ipc/ipc', async () => ({ ...(await import('../../tests/ipcMock')), windowLabel: () => 'aiwidget-12345678' }));
    const s = await start();
    expect(s.getExtensionsSnapshot().exts).toHaveLength(1);
    s.addExtension({ type: 'style', css: '' });
    expect(s.getExtensionsSnapshot().exts).toHaveLength(2);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(localStorage.getItem('vs.aiTheme')).toBe('{"--a":"1"}');
  });
});
