import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dialogs, ipcMock } from '../../tests/ipcMock';
import { emptyStores } from '../../tests/emptyStores';
import { InProcessExtensionWorker } from '../../tests/inProcessWorker';
import { mount, unmount, type Mounted } from '../../tests/render';
import { updateSettings } from '../../shell/settings/appSettings';
import { ExtensionManager, enableScriptQuestion } from './ExtensionManager';
import { ExtensionPanelHost } from './ExtensionPanelHost';
import { addExtension, getExtension, getExtensionsSnapshot, resetExtensions, setExtensionEnabled } from '../common/extensions';
import { getRunningScripts, resetScriptExtensionsForTest, setScriptHostForTest } from './scriptExtensions';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ messages: true }));

let m: Mounted;
let said: string[];
const asked = dialogs.questions;

beforeEach(() => {
  emptyStores();
  ipcMock.handle('ipc_subscribe', () => null);
  resetExtensions();
  resetScriptExtensionsForTest();
  InProcessExtensionWorker.all = [];
  setScriptHostForTest({ makeWorker: () => new InProcessExtensionWorker() });
  updateSettings({ aiCreativity: true, aiScript: true, locale: 'zh' });
  said = [];
  dialogs.reset();
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('style');
});

afterEach(() => {
  if (m?.host.isConnected) unmount(m);
  resetScriptExtensionsForTest();
  setScriptHostForTest(null);
});

const show = () => {
  m = mount(<ExtensionManager onMessage={(t) => said.push(t)} />);
};
const q = <T extends Element = HTMLElement>(sel: string) => m.host.querySelector<T>(sel);
const rows = () => [...m.host.querySelectorAll<HTMLElement>('.ext-row')];
const rowOf = (id: string) => m.host.querySelector<HTMLElement>(`.ext-row[data-ext-id="${id}"]`)!;
const button = (root: ParentNode, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text)!;
const chips = () =>
  [...m.host.querySelectorAll('.ext-chips button')].map((b) => [
    b.firstChild!.textContent,
    b.querySelector('em')!.textContent,
    b.className,
  ]);
const click = async (el: Element) => {
  await act(async () => {
    (el as HTMLElement).click();
    await new Promise((r) => setTimeout(r, 0));
  });
};
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe('the list', () => {
  it('shows the empty notice, the creative-mode warning, and the chips counting the whole list', async () => {
    updateSettings({ aiCreativity: false });
    show();
    expect(q('.ext-empty')!.textContent).toMatch(/^暂无扩展。开启创造模式后/);
    expect(q('.ext-warn')!.textContent).toBe('创造模式未开启：无法安装新扩展（已装扩展仍可使用）。到「AI 服务」页开启创造模式。');
    expect(button(m.host, '全部启用').disabled).toBe(true);
    unmount(m);

    addExtension({ type: 'theme', name: 'Dark', vars: { '--bg': '#000' } });
    addExtension({ type: 'widget', name: 'Gauge', html: '<p>x</p>' }, false);
    show();
    expect(chips()).toEqual([
      ['全部', '2', 'on'],
      ['主题', '1', ''],
      ['样式', '0', ''],
      ['小部件', '1', ''],
      ['面板', '0', ''],
      ['脚本', '0', ''],
    ]);
    await click(q('.ext-chips [data-filter="script"]')!);
    expect(q('.ext-empty')!.textContent).toBe('该类型下暂无扩展');
    expect(chips()[5]).toEqual(['脚本', '0', 'on']);
    await click(q('.ext-chips [data-filter="widget"]')!);
    expect(rows().map((r) => r.querySelector('.ext-name')!.textContent)).toEqual(['Gauge']);
  });

  it('gives the permission chips short texts in the language of the page', () => {
    const script = addExtension({ type: 'script', name: 'Logger', code: '' }, false);
    updateSettings({ locale: 'en' });
    show();
    expect([...rowOf(script).querySelectorAll('.ext-perm')].map((c) => c.textContent)).toEqual(['Read', 'Send', 'JS']);
  });

  it('draws a row with its badge, version, marks, permission chips and buttons', async () => {
    const script = addExtension({ type: 'script', name: 'Logger', desc: 'logs frames', code: '' }, false);
    const widget = addExtension({ type: 'widget', name: 'Gauge', html: '' });
    const panel = addExtension({ type: 'panel', name: 'Board', html: '' });
    show();
    const s = rowOf(script);
    expect([s.className, s.title]).toEqual(['ext-row', 'logs frames']);
    expect(s.querySelector('.ext-name-line')!.textContent).toBe('脚本Loggerv0.1.0高权限');
    expect([...s.querySelectorAll('.ext-perm')].map((c) => c.textContent)).toEqual(['读', '发', 'JS']);
    expect(s.querySelector('.ext-perms')!.getAttribute('title')).toBe(
      '权限：读取数据快照；发送串口数据（另受全局发送权限限制）；在主界面执行 JS 脚本（高权限）',
    );
    expect(s.querySelector('.set-switch')!.getAttribute('title')).toBe('启用');
    expect([...s.querySelectorAll('.ai-widget-ops button')].map((b) => b.textContent)).toEqual(['删除']);
    expect(rowOf(widget).title).toBe('Gauge');
    expect(rowOf(widget).className).toBe('ext-row on');
    expect([...rowOf(widget).querySelectorAll('.ai-widget-ops button')].map((b) => b.textContent)).toEqual(['打开', '桌面', '删除']);
    await click(button(rowOf(widget), '打开'));
    expect(getExtensionsSnapshot().openIds).toEqual([widget]);
    expect(button(rowOf(widget), '收起')).toBeTruthy();
    expect([...rowOf(panel).querySelectorAll('.ai-widget-ops button')].map((b) => b.textContent)).toEqual(['加入工作区', '删除']);
  });
});

describe('scripts', () => {
  it('asks before enabling, says what the script can do, and marks only a script that started', async () => {
    const good = addExtension({ type: 'script', name: 'Good', code: '' }, false);
    const bad = addExtension({ type: 'script', name: 'Bad', code: 'throw new Error("boom")' }, false);
    show();
    dialogs.answer = false;
    await click(rowOf(good).querySelector('.set-switch')!);
    expect(asked).toEqual([enableScriptQuestion('Good')]);
    expect(asked[0]).toContain('执行全部应用操作');
    expect(getExtension(good)!.enabled).toBe(false);

    dialogs.answer = true;
    await click(rowOf(good).querySelector('.set-switch')!);
    await click(rowOf(bad).querySelector('.set-switch')!);
    await vi.waitFor(() => expect(getRunningScripts()).toEqual([good]));
    await settle();
    expect(rowOf(good).querySelector('.ai-ext-running')!.textContent).toBe('运行中');
    expect(rowOf(bad).querySelector('.ai-ext-running')).toBeNull();
    expect(getExtension(bad)!.enabled).toBe(true);
    expect(document.querySelector('.ai-toast')!.textContent).toBe('脚本「Bad」启动失败：Error: boom');
  });

  it('refuses to enable a script without the two settings, asking nothing', async () => {
    updateSettings({ aiScript: false });
    const id = addExtension({ type: 'script', name: 'S', code: '' }, false);
    show();
    await click(rowOf(id).querySelector('.set-switch')!);
    expect(said).toEqual(['启用脚本需要：AI 服务 → 创造模式 + 允许行为脚本']);
    expect([asked, getExtension(id)!.enabled, InProcessExtensionWorker.all]).toEqual([[], false, []]);
  });

  it('enable all leaves scripts alone; disable all stops a running script once', async () => {
    const theme = addExtension({ type: 'theme', name: 'T', vars: { '--bg': '#123456' } }, false);
    const s1 = addExtension({ type: 'script', name: 'S1', code: 'return () => api.toast("bye")' }, false);
    addExtension({ type: 'script', name: 'S2', code: '' }, false);
    show();
    await click(button(m.host, '全部启用'));
    expect(said).toEqual(['已启用全部非脚本扩展']);
    expect(getExtensionsSnapshot().exts.map((e) => e.enabled)).toEqual([true, false, false]);
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('#123456');

    await click(rowOf(s1).querySelector('.set-switch')!);
    await vi.waitFor(() => expect(getRunningScripts()).toEqual([s1]));
    await click(button(m.host, '全部停用'));
    expect(said[1]).toBe('已停用全部扩展');
    expect(getRunningScripts()).toEqual([]);
    await vi.waitFor(() => expect(InProcessExtensionWorker.all[0].terminated).toBe(true));
    expect([...document.querySelectorAll('.ai-toast')].map((t) => t.textContent)).toEqual(['bye']);
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('');
    expect(rowOf(s1).querySelector('.ai-ext-running')).toBeNull();
    await click(button(m.host, '全部启用'));
    expect(getRunningScripts()).toEqual([]);
    expect(getExtension(theme)!.enabled).toBe(true);
  });

  it('deleting a running script stops it before the record goes; clear all stops every script', async () => {
    const a = addExtension({ type: 'script', name: 'A', code: '' }, false);
    const b = addExtension({ type: 'script', name: 'B', code: '' }, false);
    show();
    await click(rowOf(a).querySelector('.set-switch')!);
    await click(rowOf(b).querySelector('.set-switch')!);
    await vi.waitFor(() => expect(getRunningScripts()).toEqual([a, b]));
    await click(button(rowOf(a), '删除'));
    expect(asked.at(-1)).toBe('删除扩展「A」？不可恢复。');
    expect([getRunningScripts(), getExtension(a)]).toEqual([[b], undefined]);
    await click(button(m.host, '清空全部扩展'));
    expect(asked.at(-1)).toBe('清空全部扩展？（主题/样式/挂件/面板/脚本；协议/画布/命令不受影响）');
    expect([getRunningScripts(), getExtensionsSnapshot().exts, said.at(-1)]).toEqual([[], [], '已清空全部扩展']);
  });
});

describe('share packs', () => {
  it('exports to the chosen file and imports a pack, telling each outcome', async () => {
    addExtension({ type: 'style', name: 'S', css: 'body{}' });
    ipcMock.handle('shell:dialog_save', (args) => {
      expect(args).toEqual({
        title: '导出 AI 扩展',
        defaultPath: 'velkor-extensions.json',
        filters: [{ name: 'Velkor+ JSON', extensions: ['json'] }],
      });
      return { path: '/tmp/x.json' };
    });
    ipcMock.handle('save_text_file', () => null);
    show();
    await click(button(m.host, '导出'));
    await vi.waitFor(() => expect(said).toEqual(['扩展已导出']));
    const saved = ipcMock.calls.find((c) => c.cmd === 'save_text_file')!.args;
    expect(saved.path).toBe('/tmp/x.json');

    ipcMock.handle('shell:dialog_open', () => ({ path: '/tmp/in.json' }));
    ipcMock.handle('read_text_file', () => '{"kind":"other"}');
    await click(button(m.host, '导入'));
    await vi.waitFor(() => expect(said[1]).toBe('文件格式不正确（需要 velkor-extensions 分享包）'));
    ipcMock.handle('read_text_file', () => saved.content);
    act(() => resetExtensions());
    await click(button(m.host, '导入'));
    await vi.waitFor(() => expect(said[2]).toBe('已导入 1 个扩展（默认停用，请在列表中启用）'));
    expect(rows().map((r) => [r.querySelector('.ext-name')!.textContent, r.className])).toEqual([['S', 'ext-row']]);
    ipcMock.handle('read_text_file', () => Promise.reject('permission denied: ' + 'x'.repeat(200)));
    await click(button(m.host, '导入'));
    await vi.waitFor(() => expect(said[3]).toBe(`导入失败：${`permission denied: ${'x'.repeat(200)}`.slice(0, 80)}`));
  });
});

describe('the extension panel', () => {
  it('follows the store: missing, disabled, enabled', async () => {
    const id = addExtension({ type: 'panel', name: 'Board', html: '<p>hi</p>' });
    m = mount(<ExtensionPanelHost extId={id} />);
    expect(q('.ext-panel-host')!.className).toBe('ext-panel-host');
    act(() => setExtensionEnabled(id, false));
    expect(q('.ext-panel-miss')!.textContent).toBe('扩展「Board」当前已停用，可在 AI 助手的扩展管理中启用。');
    act(() => resetExtensions());
    expect(q('.ext-panel-miss')!.textContent).toBe('该 AI 扩展已被卸载，可移除此面板。');
  });
});
