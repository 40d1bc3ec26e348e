import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { createHost, render, typeInto, unmount } from '../../tests/render';

vi.mock('../ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ messages: true, updates: true }));

let sh: typeof import('../../tests/ipcMock');
let settings: typeof import('./appSettings');
let commands: typeof import('../../controls/commands/commandLibrary');
let host: HTMLDivElement;
let root: Root;
const files = new Map<string, string>();

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  sh = await import('../../tests/ipcMock');
  sh.ipcMock.reset();
  sh.dialogs.reset();
  files.clear();
  sh.ipcMock.handle('shell:version', () => '0.3.6');
  sh.ipcMock.handle('shell:credential_get', () => ({ key: '' }));
  sh.ipcMock.handle('shell:credential_set', () => ({}));
  sh.ipcMock.handle('save_text_file', (a) => void files.set(String(a.path), String(a.content)));
  sh.ipcMock.handle('read_text_file', (a) => files.get(String(a.path)) ?? '');
  settings = await import('./appSettings');
  commands = await import('../../controls/commands/commandLibrary');
  (await import('../../app/exportSections')).registerExportSections();
  ({ host, root } = createHost());
});

afterEach(() => {
  unmount({ host, root });
  vi.restoreAllMocks();
});

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T | null;
const byId = <T extends Element = HTMLElement>(id: string) => q<T>(`[data-testid="${id}"]`);
const click = async (el: Element | null) => {
  expect(el).not.toBeNull();
  await act(async () => {
    (el as HTMLElement).click();
    await new Promise((r) => setTimeout(r, 0));
  });
};

async function openSettings(tab?: string, extra: Partial<import('./SettingsDialog').SettingsDialogProps> = {}) {
  const { SettingsDialog } = await import('./SettingsDialog');
  const { extensionSettings } = await import('../../app/extensionSettings');
  const onClose = vi.fn();
  await render(
    root,
    <SettingsDialog
      tab={tab}
      onClose={onClose}
      onApplyPreset={() => {}}
      onApplySavedLayout={() => true}
      onSaveLayout={() => true}
      extensions={extensionSettings}
      {...extra}
    />,
  );
  return onClose;
}

const ioButton = (kind: string, action: 'export' | 'import') => q(`[data-io="${kind}"] [data-action="${action}"]`);
const message = () => byId('set-msg')?.textContent ?? null;

describe('settings dialog', () => {
  it('opens on the tab asked for, else on "general"', async () => {
    await openSettings('io');
    expect(byId('settings-dialog')!.getAttribute('data-tab')).toBe('io');
    expect([...host.querySelectorAll('.set-tab')].map((b) => b.textContent)).toEqual([
      '通用',
      '工作区',
      '数据 / 诊断',
      'AI 服务',
      '扩展',
      '导入 / 导出',
      '关于',
    ]);
    await render(root, null);
    await openSettings('nonsense');
    expect(byId('settings-dialog')!.getAttribute('data-tab')).toBe('general');
  });

  it('closes on a press on the mask outside the dialog and on "完成"', async () => {
    const onClose = await openSettings();
    act(() => void byId('settings-dialog')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    act(() => void q('.modal-mask')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    await click(byId('dialog-done'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('says when an export was written, says nothing on cancel, and shows a failed write', async () => {
    await openSettings('io');
    sh.ipcMock.handle('shell:dialog_save', () => ({ path: null, reason: null }));
    await click(ioButton('velkor-commands', 'export'));
    expect(message()).toBeNull();
    sh.ipcMock.handle('shell:dialog_save', () => ({ path: '/tmp/c.json', reason: null }));
    await click(ioButton('velkor-commands', 'export'));
    expect(message()).toBe('命令库已导出');
    sh.ipcMock.handle('save_text_file', () => {
      throw 'Error: 无法写入文件：只读文件系统';
    });
    await click(ioButton('velkor-full', 'export'));
    expect(message()).toBe('导出失败：无法写入文件：只读文件系统');
    expect(byId('set-msg')!.className).toContain('bad');
  });

  it('gives the foot button and the failed export their English twins', async () => {
    settings.updateSettings({ locale: 'en' });
    await openSettings('io');
    expect(byId('dialog-done')!.textContent).toBe('Done');
    sh.ipcMock.handle('shell:dialog_save', () => ({ path: '/tmp/c.json', reason: null }));
    sh.ipcMock.handle('save_text_file', () => {
      throw '写入文件失败: 只读文件系统';
    });
    await click(ioButton('velkor-commands', 'export'));
    // the back end's own text stays as it came
    expect(message()).toBe('Export failed: 写入文件失败: 只读文件系统');
  });

  it('imports a templates file from the templates row and refuses it, in place, from the commands row', async () => {
    await openSettings('io');
    files.set(
      '/tmp/t.json',
      JSON.stringify({
        kind: 'velkor-templates',
        version: 1,
        data: { templates: [{ id: 'a', name: 'T', boundary: { mode: 'footer', headerBytes: [], footerBytes: [10] }, fields: [] }] },
      }),
    );
    sh.ipcMock.handle('shell:dialog_open', () => ({ path: '/tmp/t.json', reason: null }));
    await click(ioButton('velkor-templates', 'import'));
    expect(message()).toBe('已导入 1 个协议模板（副本）');
    // the refusal takes the old line's place, without a blocking message
    await click(ioButton('velkor-commands', 'import'));
    expect(message()).toBe('导入失败：文件格式不正确：kind 不匹配或缺少 data');
    expect(sh.dialogs.messages).toEqual([]);
  });

  it('uses the inner kind of a file wrapped twice and reports an import failure', async () => {
    await openSettings('io');
    const inner = { kind: 'velkor-commands', version: 1, data: [{ name: 'G', items: [] }] };
    files.set('/tmp/w.json', JSON.stringify({ kind: 'velkor-commands', version: 1, data: inner }));
    files.set('/tmp/e.json', JSON.stringify({ kind: 'velkor-commands', version: 1, data: [] }));
    sh.ipcMock.handle('shell:dialog_open', () => ({ path: '/tmp/w.json', reason: null }));
    await click(ioButton('velkor-commands', 'import'));
    expect(message()).toBe('命令库已合并导入');
    expect(commands.exportCommandGroups().map((g) => g.name)).toEqual(['示例分组', 'G']);
    sh.ipcMock.handle('shell:dialog_open', () => ({ path: '/tmp/e.json', reason: null }));
    await click(ioButton('velkor-commands', 'import'));
    expect(message()).toBe('导入失败：文件中没有命令库数据');
  });

  it('rounds and bounds the decimals and ignores what is not a number', async () => {
    await openSettings('data');
    const field = byId<HTMLInputElement>('set-decimals')!;
    const rows: [string, number][] = [
      ['3.6', 4],
      ['9', 6],
      ['-2', 0],
      ['', 0],
      ['5', 5],
    ];
    for (const [typed, stored] of rows) {
      typeInto(field, typed);
      expect(settings.getSettings().decimals).toBe(stored);
    }
  });

  it('fills address, model and format from a provider preset', async () => {
    await openSettings('ai');
    const sel = byId<HTMLSelectElement>('set-ai-preset')!;
    act(() => {
      sel.value = 'anthropic';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(settings.getSettings()).toMatchObject({ aiPreset: 'anthropic', aiModel: 'claude-sonnet-4-5', aiFormat: 'anthropic' });
    act(() => {
      sel.value = 'ollama';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(settings.getSettings()).toMatchObject({ aiPreset: 'ollama', aiFormat: 'chat', aiBaseUrl: 'http://127.0.0.1:11434/v1' });
    expect(byId<HTMLInputElement>('set-ai-key')!.placeholder).toBe('本地 Ollama 无需 Key');
  });

  it('shows the two gates only while the creative switch is on', async () => {
    await openSettings('ai');
    expect(byId('set-ai-widget-send')).toBeNull();
    await click(byId('set-ai-creative'));
    expect(settings.getSettings().aiCreativity).toBe(true);
    expect(byId('set-ai-widget-send')).not.toBeNull();
    expect(byId('set-ai-script')).not.toBeNull();
  });

  it('resets the extensions only after a yes', async () => {
    localStorage.setItem(
      'vs.aiExts',
      JSON.stringify({ exts: [{ id: 'e', type: 'style', name: 'S', enabled: true, css: 'a{}' }], openIds: [] }),
    );
    vi.resetModules();
    const ext = await import('../../assistant/common/extensions');
    settings = await import('./appSettings');
    await openSettings('ai');
    sh.dialogs.answer = false;
    await click(byId('set-ai-reset'));
    expect(ext.getExtensionsSnapshot().exts).toHaveLength(1);
    sh.dialogs.answer = true;
    await click(byId('set-ai-reset'));
    expect(sh.dialogs.questions.at(-1)).toBe('清除全部 AI 扩展？（主题/样式/小部件/面板/脚本；协议/画布/命令不受影响）');
    expect(ext.getExtensionsSnapshot().exts).toHaveLength(0);
    expect(message()).toBe('已重置 AI 扩展');
  });

  it('shows the version and the update states, busy while checking', async () => {
    let answer: (v: unknown) => void = () => {};
    sh.ipcMock.handle('shell:update_check', () => new Promise((r) => (answer = r)));
    await openSettings('about');
    expect(byId('set-version')!.textContent).toBe('0.3.6');
    await click(byId('set-check-update'));
    const btn = byId<HTMLButtonElement>('set-check-update')!;
    expect(btn.disabled).toBe(true);
    expect(btn.textContent).toBe('检查中…');
    expect(byId('set-update-msg')!.textContent).toBe('正在检查更新…');
    await act(async () => {
      answer({ available: false, version: '0.3.6' });
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(btn.disabled).toBe(false);
    expect(byId('set-update-msg')!.getAttribute('data-status')).toBe('latest');
    expect(byId('set-update-msg')!.textContent).toBe('当前已是最新版本');
  });

  it('saves and applies layouts through the root and reports failures', async () => {
    const save = vi.fn(() => false);
    await openSettings('workspace', { onSaveLayout: save });
    const name = byId<HTMLInputElement>('set-layout-name')!;
    expect(byId<HTMLButtonElement>('set-layout-save')!.disabled).toBe(true);
    typeInto(name, '  ');
    expect(byId<HTMLButtonElement>('set-layout-save')!.disabled).toBe(true);
    typeInto(name, '调试');
    await click(byId('set-layout-save'));
    expect(save).toHaveBeenCalledWith('调试');
    expect(message()).toBe('保存失败（无面板或布局异常）');
  });

  it('says how to free a slot when the named slots are full, in the chosen language', async () => {
    const slots = await import('../common/layoutSlots');
    for (let i = 0; i < slots.MAX_SLOTS; i++) slots.saveLayoutSlot(`n${i}`, { grid: i });
    const save = (name: string) => slots.saveLayoutSlot(name, { grid: name }) !== null;
    await openSettings('workspace', { onSaveLayout: save });
    typeInto(byId<HTMLInputElement>('set-layout-name')!, '第十三个');
    await click(byId('set-layout-save'));
    expect(message()).toBe('命名布局已满（最多 12 个）：请先在「我的布局」里点 × 删除一个不再需要的布局，再保存。');
    settings.updateSettings({ locale: 'en' });
    await click(byId('set-layout-save'));
    expect(message()).toBe('All 12 named layout slots are full: delete one you no longer need with × under “My layouts”, then save again.');
    // the card's × frees one: the same name now saves
    await click(q('.set-layout-card button[title="Delete"]'));
    await click(byId('set-layout-save'));
    expect(message()).toBe('Layout saved');
  });
});

describe('factory reset', () => {
  it('removes every "vs." key and the stored key after a yes, then reloads', async () => {
    const fr = await import('../common/factoryReset');
    localStorage.setItem('vs.settings', '{}');
    localStorage.setItem('vs.layout.v2', '{}');
    localStorage.setItem('vs.theme', 'dark');
    localStorage.setItem('other.key', 'stays');
    const reload = vi.fn();
    expect(await fr.factoryReset({ confirm: async () => false, reload })).toBe(false);
    expect(localStorage.length).toBe(4);
    expect(reload).not.toHaveBeenCalled();

    let asked = '';
    expect(await fr.factoryReset({ confirm: async (t) => ((asked = t), true), reload })).toBe(true);
    expect(asked).toBe('恢复出厂将清除：协议模板、控制画布、命令库、变量、全部设置与 AI 扩展，且不可恢复。确定继续？');
    expect(Object.keys(localStorage)).toEqual(['other.key']);
    expect(sh.ipcMock.calls.filter((c) => c.cmd === 'shell:credential_set').map((c) => c.args)).toEqual([{ key: '' }]);
    expect(reload).toHaveBeenCalledTimes(1);
    // a store that writes late, before the page goes, is wiped again
    localStorage.setItem('vs.rules', '{"templates":[]}');
    window.dispatchEvent(new Event('pagehide'));
    expect(Object.keys(localStorage)).toEqual(['other.key']);
  });
});

describe('help', () => {
  async function openHelp() {
    const { HelpDialog } = await import('../../app/HelpDialog');
    await render(root, <HelpDialog onClose={() => {}} />);
  }
  const sections = () => [...host.querySelectorAll('.help-sec')];

  it('opens on the first tab with every section open, and opens them again on a tab switch', async () => {
    await openHelp();
    expect(byId('help-dialog')!.getAttribute('data-tab')).toBe('start');
    expect(q('.set-body')!.className).toContain('help-content');
    expect(sections().map((s) => s.getAttribute('data-open'))).toEqual(['true', 'true', 'true', 'true', 'true']);
    const head = q<HTMLButtonElement>('.help-sec-head')!;
    expect(head.title).toBe('折叠');
    await click(head);
    expect(sections()[0].getAttribute('data-open')).toBe('false');
    expect(q<HTMLButtonElement>('.help-sec-head')!.title).toBe('展开');
    await click(q('[data-tab="keys"]'));
    await click(q('.set-tab[data-tab="start"]'));
    expect(sections().every((s) => s.getAttribute('data-open') === 'true')).toBe(true);
  });

  it('titles the sections of every tab as the manual names them', async () => {
    const { APP_ACTION_KINDS } = await import('../../assistant/actions/appActions');
    await openHelp();
    const titles: Record<string, string[]> = {};
    for (const tab of ['start', 'panels', 'ai', 'canvas', 'script', 'keys', 'export']) {
      await click(q(`.set-tab[data-tab="${tab}"]`));
      titles[tab] = [...host.querySelectorAll('.help-sec-title')].map((el) => el.textContent ?? '');
    }
    expect(titles).toEqual({
      start: ['五步上手', '自己定义协议（零代码）', '网络接口（TCP / UDP）', 'AI 助手', '控制台与快捷指令'],
      panels: ['面板一览与推荐工作流'],
      ai: [
        '基础操作',
        '快捷按钮（顶部工具条）',
        '九种代码块（回复中直接可用）',
        '动作执行（velkor-action）示例',
        '小部件 velkor API 与无边框形态',
        `脚本 api.app.*（${APP_ACTION_KINDS.length} 种动作速查）`,
        '常用诉求 → 一句话指令',
        '成本控制（省钱技巧）',
      ],
      canvas: ['协议簇', '自适应文本帧', '骨架编辑', '图传（视频链路）'],
      script: [
        '内置函数',
        '示例 1：条件报警',
        '示例 2：顺序连发',
        '示例 3：滑条映射（滑条脚本）',
        '控件联动（setControl）',
        'JS 基础语法速查',
      ],
      keys: ['快捷键与技巧'],
      export: [
        '外层信封（三种文件通用）',
        '协议模板（kind = velkor-templates）',
        '控制画布（kind = velkor-controls）',
        '命令库（kind = velkor-commands）',
      ],
    });
  });

  it('stays Chinese under English and mentions no Windows prompt', async () => {
    settings.updateSettings({ locale: 'en' });
    await openHelp();
    expect(q('.set-head')!.textContent).toBe('帮助与入门');
    expect(byId('dialog-done')!.textContent).toBe('开始使用');
    expect([...host.querySelectorAll('.set-tab')].map((b) => b.textContent)).toEqual([
      '快速入门',
      '面板总览',
      'AI 助手详解',
      '协议画布教程',
      '脚本命令详解',
      '快捷键与技巧',
      '导出文件格式',
    ]);
    expect(host.textContent).not.toMatch(/Windows/);
    await click(q('.set-tab[data-tab="keys"]'));
    const rows = [...host.querySelectorAll('.help-content tbody tr')].map((tr) => [...tr.children].map((c) => c.textContent));
    expect(rows[0]).toEqual(['Ctrl+F', 'Hex 数据流搜索（Esc 关闭）']);
    expect(rows.at(-1)?.[0]).toBe('#safe / --safe-mode');
  });

  it('renders the marks of a text as elements and keeps markup characters as text', async () => {
    await openHelp();
    await click(q('.set-tab[data-tab="script"]'));
    const lead = q('.help-lead')!;
    expect([...lead.children].map((el) => [el.tagName, el.textContent])).toEqual([
      ['B', '类 C 脚本（JS 子集）'],
      ['CODE', '启用脚本'],
    ]);
    expect(lead.textContent).toBe(
      '滑条、按钮、开关、摇杆和命令库都可以写 类 C 脚本（JS 子集），异步运行；勾选 启用脚本 后不再发送模板内容，由脚本决定发送什么。',
    );
    const cells = [...host.querySelectorAll('.help-content td')];
    const loop = cells.find((td) => td.textContent === 'for (let i = 0; i < 3; i++) { … }')!;
    expect(loop.children).toHaveLength(0);
    expect(cells.find((td) => td.textContent === '&& || ! === !==')!.children).toHaveLength(0);
    await click(q('.set-tab[data-tab="keys"]'));
    expect(q('.help-content tbody td kbd')!.textContent).toBe('Ctrl+F');
  });
});
