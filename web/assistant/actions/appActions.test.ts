import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ipcMock } from '../../tests/ipcMock';
import { emptyStores } from '../../tests/emptyStores';
import { COMMANDS_KEY, getCommands, reloadCommandsForTest, type Command } from '../../controls/commands/commandLibrary';
import { activePage, addCard, getControls, updateCard } from '../../controls/cards/controlPages';
import { connectionStore } from '../../shell/connection/connectionStore';
import { updateSettings } from '../../shell/settings/appSettings';
import { shellRequests, type ShellRequest } from '../../shell/common/shellRequests';
import { clearPlotChannels, getPlotSnapshot } from '../../views/plot/plotStore';
import { getTemplates } from '../../views/templates/rulesStore';
import { addTemplates } from '../../views/templates/templateFactories';
import { parseActionBlock, runActionBlock } from '../cards/actionBlocks';
import { APP_ACTION_KINDS, DESTRUCTIVE_ACTIONS, HIGH_PRIVILEGE_ACTIONS, runAppAction } from './appActions';
import { addExtension, getExtensionsSnapshot, resetExtensions, setWidgetOpen } from '../common/extensions';
import { formatRulesFor } from '../prompt/formatRules';

const HIGH = { highPriv: true };
const LOW = { highPriv: false };
const requests: ShellRequest[] = [];
let offRequests = () => {};

beforeEach(() => {
  emptyStores();
  clearPlotChannels();
  resetExtensions();
  updateSettings({ aiWidgetSend: false });
  requests.length = 0;
  offRequests = shellRequests.subscribe((r) => requests.push(r));
  document.body.innerHTML = '';
});

afterEach(() => {
  offRequests();
  vi.restoreAllMocks();
});

const toasts = () => [...document.querySelectorAll('.ai-toast')].map((t) => t.textContent);

function twoCards(): void {
  const p = activePage();
  updateCard(p.id, addCard(p.id, 'button'), { name: 'b' });
  updateCard(p.id, addCard(p.id, 'led'), { name: 'l' });
}

describe('the kinds', () => {
  it('are the ones the action text lists, the deleting ones marked there, all of them high-privilege', () => {
    const lines = [...formatRulesFor('action').matchAll(/^- (\w+)[^：\n]*：(.*)$/gm)];
    expect(new Set(lines.map((m) => m[1]))).toEqual(new Set(APP_ACTION_KINDS));
    expect(new Set(lines.filter((m) => m[2].startsWith('【破坏性】')).map((m) => m[1]))).toEqual(DESTRUCTIVE_ACTIONS);
    for (const k of DESTRUCTIVE_ACTIONS) expect(HIGH_PRIVILEGE_ACTIONS.has(k)).toBe(true);
    expect(DESTRUCTIVE_ACTIONS).toEqual(
      new Set(['clearPage', 'removeCard', 'removeProtocol', 'removeCommand', 'removeCodec', 'removeWidget']),
    );
    expect(HIGH_PRIVILEGE_ACTIONS).toEqual(new Set([...DESTRUCTIVE_ACTIONS, 'patchCard', 'addPage', 'openPort', 'closePort']));
  });
});

describe('privilege', () => {
  it.each([
    ['bogus', HIGH, { ok: false, err: '未知动作：bogus' }],
    ['bogus', LOW, { ok: false, err: '未知动作：bogus' }],
    ['clearPage', LOW, { ok: false, err: '动作「clearPage」需要脚本高权限（小部件/卡片不可调用）' }],
    ['clearPage', HIGH, { ok: true, data: '控制页「控制页 1」已清空（2 张卡片）' }],
  ])('%s with %j', async (kind, opts, want: { ok: boolean; data?: string; err?: string }) => {
    twoCards();
    expect(await runAppAction(kind, {}, opts)).toEqual(want);
    expect(activePage().cards).toHaveLength(want.ok ? 0 : 2);
    expect(toasts()).toEqual(want.ok ? [want.data] : []);
  });

  it.each([
    ['openPort', LOW, true, '动作「openPort」需要脚本高权限（小部件/卡片不可调用）'],
    ['openPort', HIGH, false, '连接操作需要「小部件可发送数据」权限'],
    ['openPort', HIGH, true, '请先选择串口'],
    ['closePort', LOW, true, '动作「closePort」需要脚本高权限（小部件/卡片不可调用）'],
    ['closePort', HIGH, false, '连接操作需要「小部件可发送数据」权限'],
  ])('%s with %j and aiWidgetSend %s fails with "%s"', async (kind, opts, send, err) => {
    updateSettings({ aiWidgetSend: send });
    expect(await runAppAction(kind, {}, opts)).toEqual({ ok: false, err });
    expect(ipcMock.count('open_port') + ipcMock.count('close_port')).toBe(0);
  });

  it("opens and closes the link when allowed, passing the back end's error on", async () => {
    updateSettings({ aiWidgetSend: true });
    connectionStore.setConfig({ port: '/dev/ttyX' });
    ipcMock.handle('open_port', () => {
      throw new Error('Error: 设备忙');
    });
    ipcMock.handle('close_port', () => null);
    expect(await runAppAction('openPort', {}, HIGH)).toEqual({ ok: false, err: '设备忙' });
    expect(await runAppAction('closePort', {}, HIGH)).toEqual({ ok: true, data: '连接已断开' });
    connectionStore.setConfig({ port: '' });
  });

  it("stores a widget's command script switched off, a script extension's on", async () => {
    const json = '{"name":"s","script":"send(1)","scriptEnabled":true}';
    expect((await runAppAction('writeCommand', { json }, LOW)).ok).toBe(true);
    expect((await runAppAction('writeCommand', { json }, HIGH)).ok).toBe(true);
    const items = getCommands().groups[0].items as Command[];
    expect(items.map((c) => c.scriptEnabled)).toEqual([false, true]);
  });
});

describe('actions', () => {
  it.each([
    [
      'ext-panel-x',
      {
        ok: false,
        err: '未知面板：ext-panel-x（可选：hexview/console/templates/properties/controls/table/plot2d/view3d/framecanvas/video/ai）',
      },
    ],
    ['plot2d', { ok: true, data: '已打开面板「2D 曲线」' }],
  ])('openPanel %s', async (panel, want) => {
    expect(await runAppAction('openPanel', { panel }, LOW)).toEqual(want);
    expect(requests).toEqual(want.ok ? [{ kind: 'openPanel', panel }] : []);
  });

  it.each([
    ['applyPreset', { preset: 'grid' }, '未知预设：grid（可选：proto/analyze/attitude/console/video）'],
    ['setTheme', { theme: 'pink' }, '未知主题：pink（可选：light/dark/system/ocean/navy/matcha/amber/begonia/glaze）'],
    ['addChannel', { tpl: 'nope', field: 'x' }, '协议模板「nope」不存在'],
    ['patchCard', { name: 'nope' }, '卡片「nope」不存在'],
    ['removeCard', { name: 'nope' }, '卡片「nope」不存在'],
    ['removeProtocol', { name: 'nope' }, '协议模板「nope」不存在'],
    ['removeCommand', { name: 'nope' }, '命令「nope」不存在'],
    ['removeCodec', { name: 'nope' }, '自定义协议「nope」不存在'],
    ['openWidget', { name: 'nope' }, '挂件「nope」不存在（可先 listWidgets 查询）'],
    ['writeTemplate', { json: '{oops' }, 'JSON 解析失败：代码块内容不是合法 JSON'],
    ['writeCommand', { json: { name: 'x' } }, 'JSON 解析失败：代码块内容不是合法 JSON'],
  ])('%s %j fails with its text', async (kind, args, err) => {
    expect(await runAppAction(kind, args, HIGH)).toEqual({ ok: false, err });
  });

  it('switches the theme and the root element at once', async () => {
    expect(await runAppAction('setTheme', { theme: 'navy' }, LOW)).toEqual({ ok: true, data: '主题已切换为「navy」' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('navy');
  });

  it('adds a plot channel once and opens the plot the first time', async () => {
    addTemplates([
      {
        id: 't',
        name: 'IMU',
        color: '#fff',
        enabled: true,
        boundary: { mode: 'fixedLength', headerBytes: [1] },
        fields: [{ id: 'f', name: '温度', role: 'data', offset: 1, type: 'uint8', endian: 'little', color: '#fff' }],
      },
    ]);
    const tpl = getTemplates()[0];
    expect(await runAppAction('addChannel', { tpl: 'IMU', field: '温度' }, LOW)).toEqual({
      ok: true,
      data: '通道「温度」已加入 2D 曲线（面板已打开）',
    });
    expect(await runAppAction('addChannel', { tpl: tpl.id, field: '温度' }, LOW)).toEqual({ ok: true, data: '该通道已存在' });
    expect(await runAppAction('addChannel', { tpl: 'IMU', field: 'x' }, LOW)).toEqual({ ok: false, err: '字段「x」不存在（可用：温度）' });
    expect(getPlotSnapshot().channels).toHaveLength(1);
    expect(requests).toEqual([{ kind: 'openPanel', panel: 'plot2d' }]);
    expect(await runAppAction('listProtocols', {}, LOW)).toEqual({
      ok: true,
      data: [{ id: tpl.id, name: 'IMU', enabled: true, fields: ['温度'] }],
    });
  });

  it.each([
    ['a name of 30 characters', { name: ` ${'页'.repeat(30)} ` }, '页'.repeat(24)],
    ['no name', {}, '控制页 2'],
  ])('addPage with %s', async (_what, args, name) => {
    expect(await runAppAction('addPage', args, HIGH)).toEqual({ ok: true, data: `已新建控制页「${name}」` });
    expect(activePage().name).toBe(name);
    expect(getControls().pages).toHaveLength(2);
  });

  it('removes the first command of a name depth first and names its group', async () => {
    localStorage.setItem(
      COMMANDS_KEY,
      JSON.stringify({
        groups: [
          {
            id: 'A',
            name: 'A',
            items: [
              { id: 'S', name: 'S', items: [{ id: 'c1', name: 'dup' }] },
              { id: 'c2', name: 'dup' },
            ],
          },
          { id: 'B', name: '', items: [{ id: 'c3', name: 'solo' }] },
        ],
      }),
    );
    reloadCommandsForTest();
    expect(await runAppAction('removeCommand', { name: 'dup' }, HIGH)).toEqual({ ok: true, data: '命令「dup」已删除（原属分组：S）' });
    expect(await runAppAction('removeCommand', { name: 'solo' }, HIGH)).toEqual({ ok: true, data: '命令「solo」已删除' });
    expect(await runAppAction('listCommands', {}, LOW)).toEqual({ ok: true, data: [{ name: 'dup', template: '', group: 'A' }] });
    expect(toasts()).toEqual(['命令「dup」已删除', '命令「solo」已删除']);
  });

  it('shows the first 200 characters of a toast and answers with all of it', async () => {
    const msg = 'x'.repeat(300);
    expect(await runAppAction('toast', { msg }, LOW)).toEqual({ ok: true, data: msg });
    expect(await runAppAction('toast', {}, LOW)).toEqual({ ok: true, data: '（空通知）' });
    expect(toasts()).toEqual(['x'.repeat(200), '（空通知）']);
  });

  it('writes a default slider without json, and cuts long errors to 160 characters', async () => {
    expect(await runAppAction('writeCard', {}, LOW)).toMatchObject({ ok: true });
    expect(activePage().cards.at(-1)).toMatchObject({ type: 'slider' });
    const r = await runAppAction('removeCard', { name: 'n'.repeat(300) }, HIGH);
    expect(!r.ok && [...r.err].length).toBe(160);
  });

  it('patches a card by name and lists the pages', async () => {
    twoCards();
    expect(await runAppAction('patchCard', { name: 'b', patch: { name: 'go', w: 3 } }, HIGH)).toEqual({
      ok: true,
      data: '卡片「b」已更新',
    });
    expect(await runAppAction('listCards', {}, LOW)).toEqual({
      ok: true,
      data: [
        {
          page: '控制页 1',
          active: true,
          cards: [
            { name: 'go', type: 'button' },
            { name: 'l', type: 'led' },
          ],
        },
      ],
    });
  });
});

describe('widgets', () => {
  let opened: string[];
  beforeEach(() => {
    opened = [];
    // no window service here: the shell hands out the address the page opens itself
    ipcMock.handle('shell:window_create', (args) => ({
      opened: false,
      address: `/?window-code=c${String(args.url).slice(String(args.url).indexOf('#'))}`,
    }));
    vi.spyOn(window, 'open').mockImplementation((url) => {
      opened.push(String(url));
      return null;
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it('lists widgets, opens only enabled ones and pops out only enabled ones', async () => {
    const on = addExtension({ type: 'widget', name: 'on', html: '' });
    addExtension({ type: 'widget', name: 'off', html: '', chrome: 'none' }, false);
    addExtension({ type: 'style', name: 'on', css: '' });
    expect(await runAppAction('openWidget', { name: 'on' }, LOW)).toEqual({ ok: true, data: '挂件「on」浮窗已打开' });
    expect(await runAppAction('listWidgets', {}, LOW)).toEqual({
      ok: true,
      data: [
        { name: 'on', enabled: true, open: true, chrome: 'default' },
        { name: 'off', enabled: false, open: false, chrome: 'none' },
      ],
    });
    const refused = '挂件「off」未启用（请在设置→扩展管理启用）';
    expect(await runAppAction('openWidget', { name: 'off' }, LOW)).toEqual({ ok: false, err: refused });
    expect(await runAppAction('popWidget', { name: 'off' }, LOW)).toEqual({ ok: false, err: refused });
    expect(opened).toEqual([]);
    expect(await runAppAction('popWidget', { name: on }, LOW)).toEqual({ ok: true, data: '挂件「on」已弹出为桌面小窗' });
    await vi.waitFor(() => expect(opened).toEqual([`/?window-code=c#/aiwidget-desktop/${on}`]));
    expect(getExtensionsSnapshot().openIds).toEqual([]);
  });

  it('removes a widget and its open mark only with high privilege', async () => {
    const id = addExtension({ type: 'widget', name: 'w', html: '' });
    setWidgetOpen(id, true);
    expect((await runAppAction('removeWidget', { name: 'w' }, LOW)).ok).toBe(false);
    expect(await runAppAction('removeWidget', { name: 'w' }, HIGH)).toEqual({ ok: true, data: '挂件「w」已删除' });
    expect(getExtensionsSnapshot()).toEqual({ exts: [], openIds: [] });
    expect(toasts()).toEqual(['AI 挂件「w」已删除']);
  });
});

describe('action blocks', () => {
  const step = (kind: string, args?: unknown) => ({ kind, args });

  it.each([
    ['{', 'JSON 解析失败'],
    ['{"actions":[]}', '没有可执行的动作'],
    ['[1, {"kind":3}, {"args":{}}]', '没有可执行的动作'],
    ['"clearPage"', '没有可执行的动作'],
  ])('%s gives no steps: %s', (code, error) => {
    expect(parseActionBlock(code)).toEqual({ steps: [], error, destructive: false, needsConfirm: false });
  });

  it.each([
    [[step('toast'), step('openPanel', { panel: 'ai' })], false, false],
    [[step('toast'), step('addPage')], false, true],
    [[step('closePort')], false, true],
    [[step('removeCodec', { name: 'x' })], true, true],
  ])('%j: destructive %s, asks %s', (steps, destructive, needsConfirm) => {
    expect(parseActionBlock(JSON.stringify({ actions: steps }))).toMatchObject({ destructive, needsConfirm });
  });

  it('runs the first 16 of 20 steps in order; a failing step does not stop the next', async () => {
    addTemplates([
      { id: 't', name: 'IMU', color: '#fff', enabled: false, boundary: { mode: 'fixedLength', headerBytes: [1] }, fields: [] },
    ]);
    const steps = [
      step('listProtocols'),
      step('toast', { msg: 'a' }),
      step('removeCard', { name: 'nope' }),
      step('toast', { msg: 'b' }),
      ...Array.from({ length: 16 }, (_, i) => step('toast', { msg: `t${i}` })),
    ];
    const block = parseActionBlock(JSON.stringify(steps));
    expect(block.steps).toHaveLength(16);
    const confirm = vi.fn(async () => true);
    const run = await runActionBlock(block, { confirm });
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(run.ran).toBe(true);
    expect(run.results.slice(0, 4)).toEqual([
      JSON.stringify([{ id: getTemplates()[0].id, name: 'IMU', enabled: false, fields: [] }]),
      'a',
      '失败：卡片「nope」不存在',
      'b',
    ]);
    expect(run.results).toHaveLength(16);
    expect(toasts().at(-1)).toBe('t11');
  });

  it('shows the steps and runs nothing when the question is declined', async () => {
    twoCards();
    const block = parseActionBlock('{"actions":[{"kind":"clearPage"},{"kind":"toast","args":{"msg":"done"}}]}');
    const confirm = vi.fn(async (_text: string) => false);
    expect(await runActionBlock(block, { confirm })).toEqual({ ran: false, results: [] });
    expect(activePage().cards).toHaveLength(2);
    const text = confirm.mock.calls[0][0];
    expect(text).toContain('1. clearPage ⚠');
    expect(text).toContain('2. toast {"msg":"done"}');
  });

  it('asks nothing for a block that only reads and shows', async () => {
    const confirm = vi.fn(async () => false);
    const run = await runActionBlock(parseActionBlock('[{"kind":"clearChannels"},{"kind":"bogus"}]'), { confirm });
    expect(confirm).not.toHaveBeenCalled();
    expect(run.results).toEqual(['2D 曲线通道已清空', '失败：未知动作：bogus']);
  });
});
