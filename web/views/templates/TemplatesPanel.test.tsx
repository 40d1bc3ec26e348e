import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, typeInto, unmount, type Mounted } from '../../tests/render';
import { field, template } from '../../tests/templateFixtures';
import type { FrameTemplate } from './ruleModel';
import { readSplit } from './useTemplateSplit';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

// the statistics as the frame statistics store publishes them
const fakeStats = vi.hoisted(() => ({
  value: { stats: { total: 0, errors: 0 }, tplStats: {}, latest: {} } as Record<string, unknown>,
}));
vi.mock('../frames/frameStats', () => ({
  getFrameStats: () => fakeStats.value,
  subscribeFrameStats: () => () => {},
  useFrameStats: () => fakeStats.value,
  initFrameStats: () => {},
}));

let locate: typeof import('../common/locateRequests');
let history: typeof import('./rulesHistory');
let ruleStore: typeof import('./rulesStore');
let sync: typeof import('./rulesSync');
let factories: typeof import('./templateFactories');
let selection: typeof import('./templateSelection');
let updates: typeof import('./templateUpdates');
let panel: typeof import('./TemplatesPanel');
let ipc: (typeof import('../../tests/ipcMock'))['ipcMock'];
let m: Mounted | null = null;
const files = new Map<string, string>();

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  fakeStats.value = { stats: { total: 0, errors: 0 }, tplStats: {}, latest: {} };
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  files.clear();
  ipc.handle('parser_set_rules', () => null);
  ipc.handle('shell:credential_get', () => ({ key: '' }));
  ipc.handle('save_text_file', (a) => void files.set(String(a.path), String(a.content)));
  locate = await import('../common/locateRequests');
  history = await import('./rulesHistory');
  ruleStore = await import('./rulesStore');
  sync = await import('./rulesSync');
  factories = await import('./templateFactories');
  selection = await import('./templateSelection');
  updates = await import('./templateUpdates');
  panel = await import('./TemplatesPanel');
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

const tpl = template;

const show = () => (m = mount(<panel.TemplatesPanel />));
const all = (id: string) => [...m!.host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const one = (id: string) => all(id)[0] ?? null;
const click = (el: Element | null) => act(() => void (el as HTMLElement).click());
const names = () => ruleStore.getTemplates().map((t) => t.name);
const rightClick = (el: Element) =>
  act(() => void el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 20 })));
const menuLabels = () => [...one('tpl-menu')!.querySelectorAll('button')].map((b) => b.textContent);

describe('group list', () => {
  it('shows the empty state without templates', () => {
    show();
    expect(m!.host.querySelector('.empty-title')!.textContent).toBe('尚无协议模板');
    expect([...m!.host.querySelectorAll('.empty-hint')].map((e) => e.textContent)).toEqual([
      '点「＋ 新建」创建空白协议/协议簇',
      '或「＋ 预设」导入已有协议',
    ]);
  });

  it('a disabled cluster of three shows its count and an unchecked box; enabling one marks it partial', () => {
    factories.createCluster('C', 3, 8);
    fakeStats.value = {
      ...fakeStats.value,
      tplStats: Object.fromEntries(ruleStore.getTemplates().map((t, i) => [t.id, { ok: 2, err: i }])),
    };
    show();
    expect(one('tpl-group-name')!.textContent).toBe('C 3 帧型');
    expect(one('tpl-count')!.textContent).toBe('6 / 错3');
    const box = one('tpl-group-check') as HTMLInputElement;
    expect(box.checked).toBe(false);
    expect(box.title).toBe('整组停用（点击启用全部）');
    click(one('tpl-chevron'));
    expect(all('tpl-member')).toHaveLength(3);
    click(all('tpl-member-check')[1]);
    expect(one('tpl-group-name')!.textContent).toBe('C 3 帧型·部分解析');
    expect(box.indeterminate).toBe(true);
    expect(selection.getSelection()).toMatchObject({ templateId: ruleStore.getTemplates()[1].id });
  });

  it('the group box switches every member and selects the first that was enabled', () => {
    factories.createCluster('C', 3, 8);
    const ids = ruleStore.getTemplates().map((t) => t.id);
    updates.updateTemplate(ids[2], { enabled: true });
    show();
    click(one('tpl-group-check'));
    expect(ruleStore.getTemplates().every((t) => t.enabled)).toBe(true);
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: ids[2] });
  });

  it('"×" deletes the whole group at once and keeps the others', () => {
    updates.setTemplates([tpl('solo', 'Solo')]);
    factories.createCluster('C', 2, 8);
    show();
    expect(all('tpl-group')).toHaveLength(2);
    click(all('tpl-group-delete')[1]);
    expect(names()).toEqual(['Solo']);
    act(() => history.undoRules());
    expect(names()).toHaveLength(3);
  });

  it('a single copy is listed without its copy mark, titled by its full name, with the member menu', () => {
    updates.setTemplates([tpl('a', '温度 (副本)')]);
    show();
    expect(one('tpl-group-name')!.textContent).toBe('温度');
    expect(one('tpl-group-row')!.title).toBe('温度 (副本)');
    rightClick(one('tpl-group-row')!);
    expect(menuLabels()).toEqual(['温度 (副本)', '复制帧型', '粘贴帧型…', '重命名帧型…', '删除帧型']);
  });

  it('the context menu closes on Escape', () => {
    updates.setTemplates([tpl('a', 'A')]);
    show();
    rightClick(one('tpl-group-row')!);
    expect(one('tpl-menu')).not.toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(one('tpl-menu')).toBeNull();
  });

  it('marks a template the parser refused with its reason', async () => {
    ipc.handle('parser_set_rules', (a) => {
      if ((a.rules as { templates: unknown[] }).templates.length > 1) throw 'refused';
      return null;
    });
    ipc.handle('parser_check_rules', () => [{ code: 'invalid_type', template: 0, key: 'boundary.maxLength', text: '', expected: 'u64' }]);
    updates.setTemplates([tpl('a', 'A'), tpl('b', 'B')]);
    show();
    expect(all('tpl-refused')).toHaveLength(0);
    await act(async () => void (await sync.syncRulesNow()));
    expect(all('tpl-refused')).toHaveLength(1);
    expect(one('tpl-refused')!.title).toBe('解析器拒绝此模板，未参与解码：模板「A」的 maxLength：类型不对，应为非负整数');
    expect(all('tpl-group')[0].contains(one('tpl-refused'))).toBe(true);
  });

  it('pasting onto a plain template makes a cluster of the two, titled by the first name', () => {
    updates.setTemplates([tpl('a', 'Motor (2)')]);
    show();
    rightClick(one('tpl-group-row')!);
    click([...one('tpl-menu')!.querySelectorAll('button')][1]);
    rightClick(one('tpl-group-row')!);
    click([...one('tpl-menu')!.querySelectorAll('button')][2]);
    expect(all('tpl-group')).toHaveLength(1);
    expect(one('tpl-group-name')!.textContent).toBe('Motor 2 帧型');
  });

  it('a preset cluster cannot be renamed; a user cluster renames its members', () => {
    factories.addTemplates([tpl('p1', 'P1'), tpl('p2', 'P2')], 'wit-imu');
    factories.createCluster('Old', 2, 8);
    show();
    rightClick(all('tpl-group-row')[0]);
    expect(one('tpl-menu')!.querySelector('button')!.disabled).toBe(true);
    act(() => void one('tpl-menu')!.previousElementSibling!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    rightClick(all('tpl-group-row')[1]);
    click(one('tpl-menu')!.querySelector('button'));
    typeInto(one('rename-input') as HTMLInputElement, 'Y');
    click(one('rename-ok'));
    expect(names().slice(2)).toEqual(['Y·帧型1', 'Y·帧型2']);
    expect(all('tpl-group-name')[1].textContent).toBe('Y 2 帧型');
  });
});

describe('legend', () => {
  it('the eye cycles off → on → hidden → on', () => {
    updates.setTemplates([tpl('t', 'T', { fields: [field('f', 1)] })]);
    show();
    const states: (string | null)[] = [one('tpl-eye')!.dataset.state ?? null];
    for (let i = 0; i < 3; i++) {
      click(one('tpl-eye'));
      states.push(one('tpl-eye')!.dataset.state ?? null);
    }
    expect(states).toEqual(['off', 'on', 'hidden', 'on']);
    expect(selection.getSelection()).toBeNull();
  });

  it('shows live values with unit and decimals, locates on click, lists csv channels up to the first gap', () => {
    updates.setTemplates([
      tpl('t', 'T', {
        fields: [
          field('h', 0, { role: 'header' }),
          field('v', 1, { unit: '°C' }),
          field('s', 2, { type: 'ascii' }),
          field('c', 3, { type: 'csv', name: 'ch' }),
        ],
      }),
    ]);
    const at = (value: number, text: string | null = null) => ({ value, text, ts: 1, seq: 0x40, valid: true });
    fakeStats.value = {
      ...fakeStats.value,
      latest: { v: at(21.456), 'c#1': at(1), 'c#2': at(2), 'c#3': at(3), 'c#5': at(5) },
    };
    show();
    expect(all('tpl-legend-item').map((e) => e.dataset.field)).toEqual(['v', 's', 'c']);
    expect(all('tpl-value').map((e) => e.textContent)).toEqual(['21.46 °C', '--', '--']);
    expect(all('tpl-legend-channel')).toHaveLength(3);
    expect(all('tpl-legend-item')[1].title).toBe('点击定位到 Hex 区 0x');
    click(all('tpl-legend-item')[1]);
    expect(locate.getLocateRequest()).toBeNull();
    expect(selection.getSelection()).toEqual({ kind: 'field', templateId: 't', fieldId: 's' });
    click(all('tpl-legend-item')[0]);
    expect(locate.getLocateRequest()?.seq).toBe(0x40);
    // a shorter newest line: the channels it did not carry show "--", not an older line's values
    fakeStats.value = {
      ...fakeStats.value,
      latest: { c: { ...at(0, '7'), seq: 0x80 }, 'c#1': { ...at(7), seq: 0x80 }, 'c#2': at(2), 'c#3': at(3) },
    };
    unmount(m!);
    show();
    expect(all('tpl-legend-channel').map((e) => e.querySelector('.tpl-value')!.textContent)).toEqual(['7.00', '--', '--']);
  });

  it('the decimals button steps through 0..6 and wraps from 6 to 0', async () => {
    const { updateSettings, getSettings } = await import('../../shell/settings/appSettings');
    updateSettings({ decimals: 6 });
    show();
    expect(one('tpl-decimals')!.textContent).toBe('6位');
    click(one('tpl-decimals'));
    expect(getSettings().decimals).toBe(0);
  });
});

describe('split and export', () => {
  it.each([
    ['0.5', 0.5],
    ['0.12', 0.12],
    ['0.05', null],
    ['0.9', null],
    ['abc', null],
    ['', null],
    [null, null],
  ])('stored %j reads as %j', (text, v) => {
    expect(readSplit(text)).toBe(v);
  });

  it('a drag far down stops at 0.85 and is stored', () => {
    updates.setTemplates([tpl('t', 'T')]);
    show();
    const sp = one('tpl-splitter')!;
    act(() => void sp.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientY: 100 })));
    act(() => void window.dispatchEvent(new MouseEvent('mousemove', { clientY: 5000 })));
    act(() => void window.dispatchEvent(new MouseEvent('mouseup', {})));
    expect(localStorage.getItem('vs.tplSplitPct')).toBe('0.85');
    expect(document.body.style.cursor).toBe('');
  });

  it('exports a cluster through the save dialog and reads back as copies', async () => {
    factories.createCluster('A', 2, 8);
    ipc.handle('shell:dialog_save', (a) => {
      expect(a).toMatchObject({
        title: '导出协议簇 JSON',
        defaultPath: 'A.json',
        filters: [{ name: 'Velkor+ 协议', extensions: ['json'] }],
      });
      return '/tmp/A.json';
    });
    show();
    rightClick(one('tpl-group-row')!);
    await act(async () => {
      [...one('tpl-menu')!.querySelectorAll('button')].find((b) => b.textContent === '导出此簇 JSON…')!.click();
      await new Promise((r) => setTimeout(r, 0));
    });
    const env = JSON.parse(files.get('/tmp/A.json')!);
    expect(env.kind).toBe('velkor-templates');
    expect(env.version).toBe(1);
    expect(env.data.templates.map((t: FrameTemplate) => t.name)).toEqual(['A·帧型1', 'A·帧型2']);
    expect(Object.values(env.data.groups)).toEqual([{ name: 'A' }]);
    expect(one('tpl-note')!.textContent).toBe('已导出「A」（2 个帧型）');
    const { importByKind, registerExportSection } = await import('../../shell/common/exportImport');
    registerExportSection((await import('./templatesExport')).templatesSection);
    await act(async () => void (await importByKind(env.kind, env.data)));
    expect(names()).toEqual(['A·帧型1', 'A·帧型2', 'A·帧型1 (2)', 'A·帧型2 (2)']);
  });

  it('a failed write shows its text; a cancelled dialog shows nothing', async () => {
    factories.createCluster('A', 2, 8);
    let answer: string | null = null;
    ipc.handle('shell:dialog_save', () => answer);
    ipc.handle('save_text_file', () => {
      throw '创建文件失败: denied';
    });
    show();
    const exportNow = async () => {
      rightClick(one('tpl-group-row')!);
      await act(async () => {
        [...one('tpl-menu')!.querySelectorAll('button')].find((b) => b.textContent === '导出此簇 JSON…')!.click();
        await new Promise((r) => setTimeout(r, 0));
      });
    };
    await exportNow();
    expect(one('tpl-note')).toBeNull();
    answer = '/x.json';
    await exportNow();
    expect(one('tpl-note')!.textContent).toBe('导出失败：创建文件失败: denied');
  });
});

describe('new-protocol dialog', () => {
  const openDialog = () => {
    show();
    click(one('tpl-new'));
  };
  const mode = (k: string) => click(m!.host.querySelector(`[data-mode="${k}"]`));
  const create = () => one('npd-create') as HTMLButtonElement;

  it('a bad frame length typed in the single form keeps a cluster from being created', () => {
    openDialog();
    typeInto(one('npd-len') as HTMLInputElement, '1');
    expect(create().disabled).toBe(true);
    mode('cluster');
    expect(create().textContent).toBe('创建协议簇');
    expect(create().disabled).toBe(true);
    mode('single');
    typeInto(one('npd-len') as HTMLInputElement, '20');
    mode('cluster');
    typeInto(one('npd-count') as HTMLInputElement, '65');
    expect(create().disabled).toBe(true);
    typeInto(one('npd-count') as HTMLInputElement, '3');
    click(create());
    expect(one('new-protocol')).toBeNull();
    const list = ruleStore.getTemplates();
    expect(list.map((t) => t.name)).toEqual(['协议簇 1·帧型1', '协议簇 1·帧型2', '协议簇 1·帧型3']);
    expect(list[0].boundary.fixedLength).toBe(20);
  });

  it('creates an adaptive text frame and a single blank protocol', () => {
    openDialog();
    mode('csv');
    typeInto(one('npd-delim') as HTMLInputElement, '');
    expect(create().disabled).toBe(true);
    typeInto(one('npd-delim') as HTMLInputElement, ';');
    click(create());
    const csv = ruleStore.getTemplates()[0];
    expect(csv.fields[0]).toMatchObject({ type: 'csv', csvDelim: ';', csvType: 'float32' });
    expect(csv.boundary.footerBytes).toEqual([10]);
    click(one('tpl-new'));
    click(create());
    expect(ruleStore.getTemplates()[1].boundary.fixedLength).toBe(16);
  });
});
