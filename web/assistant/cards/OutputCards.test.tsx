import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ messages: true }));

type Mock = typeof import('../../tests/ipcMock');

let ipc: Mock['ipcMock'];
let dialogs: Mock['dialogs'];
let settings: typeof import('../../shell/settings/appSettings');
let Cards: typeof import('./OutputCards');
let Content: typeof import('../chat/AssistantContent');
let exts: typeof import('../common/extensions');
let m: Mounted | null = null;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  const mock = await import('../../tests/ipcMock');
  ipc = mock.ipcMock;
  dialogs = mock.dialogs;
  ipc.reset();
  dialogs.reset();
  settings = await import('../../shell/settings/appSettings');
  Cards = await import('./OutputCards');
  Content = await import('../chat/AssistantContent');
  exts = await import('../common/extensions');
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

const BT = '```';
const show = (node: React.ReactNode) => (m = mount(node)).host;
const q = (sel: string) => m!.host.querySelector<HTMLElement>(sel);
const all = (sel: string) => [...m!.host.querySelectorAll<HTMLElement>(sel)];
const button = (text: string) => all('button').find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const press = (text: string) => act(async () => button(text)!.click());
const body = (content: string, live = false, scene?: string) =>
  show(<Content.AssistantMessageBody content={content} live={live} scene={scene} />);

describe('blocks in an answer', () => {
  it('shows an unfinished block as a placeholder while streaming and as its card once the reply ended', async () => {
    const text = `看这里：\n${BT}velkor-card\n{"cards": [\n  {"type": "button"`;
    body(text, true);
    expect(q('.ai-tpl-pending .ai-ext-head')!.textContent).toBe('内容生成中…流式');
    expect(q('.ai-tpl-pending .ai-tpl-note')!.textContent).toBe('已生成 2 行，输出完成后自动出现安装/执行按钮');
    expect(button('写入控制画布')).toBeUndefined();
    unmount(m!);
    body(text, false);
    expect(q('.ai-tpl-head')!.textContent).toBe('生成的控制卡片');
    await press('写入控制画布');
    expect(q('.ai-tpl-err')).not.toBeNull();
  });

  it.each([
    ['an unclosed share pack', `${BT}json\n{"kind": "velkor-extensions", "data": []}`],
    ['another letter case', `${BT}Velkor-Template\n{}\n${BT}`],
    ['an unknown velkor language', `${BT}velkor-nothing\n{}\n${BT}`],
  ])('keeps %s as plain code', (_, text) => {
    body(text);
    expect(q('.md-codeblock')).not.toBeNull();
    expect(q('.ai-tpl-block')).toBeNull();
  });

  it('hides need markers and cuts long previews', () => {
    body(`[[need:card]] 你好 [[ NEED : widget ]]\n${BT}velkor-template\n${'x'.repeat(700)}\n${BT}`);
    expect(m!.host.textContent).not.toMatch(/need/i);
    expect(q('.md-p')!.textContent).toBe('你好 ');
    expect(q('.ai-tpl-pre')!.textContent).toBe(`${'x'.repeat(600)}\n…`);
  });

  it('writes a template only on the button press', async () => {
    body(`${BT}velkor-template\n{"name": "T1", "header": [170], "mode": "fixedLength", "length": 4}\n${BT}`);
    expect(q('.ai-tpl-ok')).toBeNull();
    await press('写入协议模板');
    expect(q('.ai-tpl-ok, .ai-tpl-err')).not.toBeNull();
  });
});

describe('the report scene', () => {
  beforeEach(() => vi.useFakeTimers());

  it('saves the round under a UTC file name and shows the outcome for a while', async () => {
    vi.setSystemTime(Date.UTC(2026, 11, 16, 5, 4, 3, 900));
    const seen: Record<string, unknown>[] = [];
    ipc.handle('shell:dialog_save', (a) => (seen.push(a), { path: '/tmp/r.md' }));
    ipc.handle('save_text_file', (a) => (seen.push(a), null));
    body('# 报告\n[[need:card]]', false, 'report');
    await press('保存为 Markdown');
    expect(seen).toEqual([
      { title: '保存调试报告', defaultPath: 'velkor-report-2026-12-16-05-04-03.md', filters: [{ name: 'Markdown', extensions: ['md'] }] },
      { path: '/tmp/r.md', content: '# 报告\n[[need:card]]' },
    ]);
    expect(q('.ai-report-save .ai-tpl-ok')!.textContent).toBe('已保存');
    await act(() => vi.advanceTimersByTimeAsync(Content.REPORT_NOTE_MS));
    expect(q('.ai-report-save span')).toBeNull();
  });

  it('says nothing for a cancelled dialog and shows a failed write', async () => {
    ipc.handle('shell:dialog_save', () => ({ path: '' }));
    body('x', false, 'report');
    await press('保存为 Markdown');
    expect(q('.ai-report-save span')).toBeNull();
    ipc.handle('shell:dialog_save', () => ({ path: '/ro/r.md' }));
    ipc.handle('save_text_file', () => Promise.reject('Error: 权限不足'));
    await press('保存为 Markdown');
    expect(q('.ai-report-save .ai-tpl-err')!.textContent).toBe('保存失败：权限不足');
  });
});

describe('CommandBlock', () => {
  it('previews the variables and sends exactly that text once', async () => {
    const vars = await import('../../views/templates/variables');
    act(() => vars.setVariable('speed', 42));
    const sent: unknown[] = [];
    ipc.handle('send_data', (a) => (sent.push(a), null));
    show(<Cards.CommandBlock code={'{"template": "SPD:{speed}!"}'} />);
    expect(q('.ai-tpl-preview code')!.textContent).toBe('SPD:42!');
    expect(button('临时发送')!.title).toBe('不经命令库直接发送一次');
    await press('临时发送');
    expect(JSON.stringify(sent)).toContain('SPD:42!');
    expect(q('.ai-tpl-ok')!.textContent).toBe('已临时发送');
  });

  it('shows a refused send in the error style', async () => {
    ipc.handle('send_data', () => Promise.reject('Error: 串口未连接'));
    show(<Cards.CommandBlock code={'{"template": "AA 55", "sendMode": "hex"}'} />);
    await press('临时发送');
    expect(q('.ai-tpl-err')!.textContent).toBe('串口未连接');
  });

  it.each([
    ['a placeholder', '{"template": "SPD:%.2f!"}', true],
    ['a script', '{"template": "A", "script": "return 1"}', false],
    ['no JSON', '{"template": "A"', false],
  ])('keeps the one-off send off for %s', (_, code, note) => {
    show(<Cards.CommandBlock code={code} />);
    expect(button('临时发送')!.disabled).toBe(true);
    expect(button('加入命令库')!.disabled).toBe(false);
    expect(!!q('.ai-tpl-note')).toBe(note);
  });
});

describe('ActionBlock', () => {
  it('lists at most 16 valid steps and marks a destructive one', () => {
    const steps = [1, { kind: 3 }, { kind: 'removeCard', args: { id: 'c' } }, ...Array.from({ length: 19 }, () => ({ kind: 'listCards' }))];
    show(<Cards.ActionBlock code={JSON.stringify({ actions: steps })} />);
    expect(all('.ai-action-list li')).toHaveLength(16);
    expect(q('.ai-tpl-block')!.classList.contains('ai-action-danger')).toBe(true);
    expect(q('.ai-ext-head')!.textContent).toBe('动作执行 · 16 步含破坏性操作');
    expect(q('.ai-action-list code.danger')!.textContent).toBe('removeCard');
    expect(q('.ai-action-args')!.textContent).toBe('{"id":"c"}');
  });

  it.each([
    ['{', 'JSON 解析失败'],
    ['[]', '没有可执行的动作'],
  ])('shows %s without a button', (code, msg) => {
    show(<Cards.ActionBlock code={code} />);
    expect(q('.ai-tpl-err')!.textContent).toBe(msg);
    expect(button('执行')).toBeUndefined();
  });

  it('shows every step result after the run, failures in the error style', async () => {
    show(<Cards.ActionBlock code={'[{"kind": "noSuchKind"}, {"kind": "listWidgets"}]'} />);
    await press('执行');
    await vi.waitFor(() => expect(all('.ai-action-list li > span')).toHaveLength(2));
    const [a, b] = all('.ai-action-list li > span');
    expect(a.className).toBe('ai-tpl-err');
    expect(a.textContent).toMatch(/^失败：/);
    expect(b.className).toBe('ai-tpl-ok');
  });
});

describe('extension cards', () => {
  const creative = (on: boolean, script = false) => act(() => settings.updateSettings({ aiCreativity: on, aiScript: script }));

  it.each([
    ['<title>电池面板</title><!-- 别的 -->', '电池面板'],
    [`<title>${'长'.repeat(41)}</title>\n  <!-- 温度计 -->`, '温度计'],
    ['// 仪表盘\n<div>', '仪表盘'],
    ['<div>', 'AI 小部件'],
  ])('names the widget %s as %s', (code, name) => expect(Cards.guessWidgetName(code)).toBe(name));

  it.each([
    ['/* 圆角 */ .btn{border-radius:9px}', '圆角'],
    ['// 紧凑\n.x{}', '紧凑'],
    ['.x{} /* 晚了 */', 'AI 样式'],
  ])('names the style %s as %s', (code, name) => expect(Cards.guessStyleName(code)).toBe(name));

  it('installs a widget twice as two opened extensions', async () => {
    creative(true);
    show(<Cards.WidgetBlock code={'<meta name="velkor:chrome" content="none"><title>表</title>'} type="widget" />);
    expect(q('.ai-ext-badge.bare')!.textContent).toBe('无边框形态');
    await press('确认安装');
    await press('确认安装');
    const s = exts.getExtensionsSnapshot();
    expect(s.exts.map((e) => [e.type, e.name, e.chrome, e.enabled])).toEqual([
      ['widget', '表', 'none', true],
      ['widget', '表', 'none', true],
    ]);
    expect(new Set(s.openIds).size).toBe(2);
    expect(q('.ai-tpl-ok')!.textContent).toMatch(/^已安装并打开无边框浮窗/);
  });

  it('offers the workspace after a panel install', async () => {
    creative(true);
    const asked: string[] = [];
    exts.onAddExtensionPanel((id) => asked.push(id));
    show(<Cards.WidgetBlock code="<p>x</p>" type="panel" />);
    expect(button('加入工作区')).toBeUndefined();
    await press('确认安装');
    await press('加入工作区');
    expect(asked).toEqual([exts.getExtensionsSnapshot().exts[0].id]);
  });

  it('keeps the extension buttons off without creative mode and leads to the settings', async () => {
    creative(false);
    const seen: unknown[] = [];
    window.addEventListener('velkor-ai-open-settings', (e) => seen.push((e as CustomEvent).detail), { once: true });
    show(
      <>
        <Cards.WidgetBlock code="<p/>" type="widget" />
        <Cards.ThemeBlock code={'{"vars": {"--bg": "#000"}}'} />
        <Cards.StyleBlock code=".a{}" />
        <Cards.ScriptBlock code="// s" />
        <Cards.SharePackBlock
          code={'{"kind": "velkor-extensions", "version": 1, "data": [{"id": "p1", "type": "style", "name": "S", "css": ".a{}"}]}'}
        />
      </>,
    );
    expect(
      all('button')
        .filter((b) => b.textContent === '确认安装' || b.textContent === '预览')
        .every((b) => (b as HTMLButtonElement).disabled),
    ).toBe(true);
    expect(all('button').filter((b) => b.textContent === '去开启创造模式')).toHaveLength(4);
    await press('导入分享包');
    expect(exts.getExtensionsSnapshot().exts).toHaveLength(1);
    await act(async () =>
      all('button')
        .find((b) => b.textContent === '去开启创造模式')!
        .click(),
    );
    expect(seen).toEqual([{ tab: 'ai' }]);
  });

  it.each([
    [
      '{"name": "海蓝", "desc": "蓝", "vars": {"--bg": "#012"}, "css": ".a{}"}',
      { name: '海蓝', desc: '蓝', vars: { '--bg': '#012' }, css: '.a{}' },
    ],
    ['{"name": "海蓝"}', { name: '海蓝' }],
    ['{"desc": "x"}', { vars: { desc: 'x' } }],
    ['{"--bg": "#000"}', { vars: { '--bg': '#000' } }],
    ['"text"', null],
    ['null', null],
    ['{', null],
  ])('reads the theme %s', (code, fields) => expect(Cards.parseThemeBlock(code)).toEqual(fields));

  it('installs and applies a theme, but not one with a name alone', async () => {
    creative(true);
    show(<Cards.ThemeBlock code={'{"name": "海蓝"}'} />);
    await press('确认安装');
    expect(exts.getExtensionsSnapshot().exts).toHaveLength(0);
    unmount(m!);
    show(<Cards.ThemeBlock code={'{"--accent": "#123456"}'} />);
    await press('确认安装');
    expect(exts.getExtensionsSnapshot().exts.map((e) => [e.type, e.name, e.enabled])).toEqual([['theme', 'AI 主题', true]]);
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#123456');
    expect(q('.ai-tpl-ok')!.textContent).toBe('主题已启用并生效；可在扩展管理中停用或删除');
  });

  it('reports an unreadable theme before any press', () => {
    creative(true);
    show(<Cards.ThemeBlock code="[1" />);
    expect(q('.ai-tpl-err')!.textContent).toBe('JSON 解析失败');
    expect(button('确认安装')!.disabled).toBe(true);
  });

  const previewCss = () => document.head.querySelector('style[data-ai-ext-preview]')?.textContent ?? '';

  it('previews a style, keeps it, and clears a preview its card leaves behind', async () => {
    creative(true);
    const css = '/* 圆角 */ .btn{border-radius:9px}';
    show(<Cards.StyleBlock code={css} />);
    expect(q('.ai-ext-head')!.textContent).toBe('样式层 · 圆角样式扩展');
    await press('预览');
    expect(previewCss()).toBe(css);
    await press('撤销预览');
    expect(previewCss()).toBe('');
    await press('预览');
    await press('保留');
    expect(previewCss()).toBe('');
    expect(exts.getExtensionsSnapshot().exts.map((e) => [e.type, e.name, e.enabled])).toEqual([['style', '圆角', true]]);
    await press('预览');
    unmount(m!);
    m = null;
    expect(previewCss()).toBe('');
  });

  it('installs a script turned off after the question, and nothing when declined', async () => {
    creative(true, false);
    show(<Cards.ScriptBlock code={'// 电量报警\nvelkor.log(1)'} />);
    expect(button('确认安装')!.disabled).toBe(true);
    expect(button('去开启脚本权限')).not.toBeUndefined();
    creative(true, true);
    dialogs.answer = false;
    await press('确认安装');
    expect(exts.getExtensionsSnapshot().exts).toHaveLength(0);
    dialogs.answer = true;
    await press('确认安装');
    expect(dialogs.questions[1]).toBe(Cards.scriptInstallQuestion('电量报警'));
    expect(dialogs.questions[1]).toMatch(/^安装脚本「电量报警」？\n\n该脚本将在主界面执行 JS/);
    expect(exts.getExtensionsSnapshot().exts.map((e) => [e.type, e.name, e.enabled, e.code])).toEqual([
      ['script', '电量报警', false, '// 电量报警\nvelkor.log(1)'],
    ]);
  });

  it.each([
    ['{', 'JSON 解析失败'],
    ['{"kind": "velkor-extensions", "data": {}}', '不是有效的扩展分享包（缺 kind/data 字段）'],
  ])('shows a bad share pack %s without a button', (code, msg) => {
    show(<Cards.SharePackBlock code={code} />);
    expect(q('.ai-ext-badge')!.textContent).toBe('无效');
    expect(q('.ai-error')!.textContent).toBe(msg);
    expect(button('导入分享包')).toBeUndefined();
  });
});

describe('reasoning', () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    [3500, '▸ 已深度思考（3 秒）'],
    [75_000, '▸ 已深度思考（1 分 15 秒）'],
    [0, '▸ 已深度思考（1 秒）'],
  ])('a finished round of %i ms reads %s', (ms, text) => {
    show(<Content.ThinkingView text="r" ms={ms} live={false} show />);
    expect(q('.ai-think.done summary')!.textContent).toBe(text);
    expect((q('details') as HTMLDetailsElement).open).toBe(false);
  });

  it('shows only the clock while reasoning with the text hidden, and nothing once finished', async () => {
    vi.setSystemTime(10_000);
    show(<Content.AssistantContent content="" reasoning="秘密" streaming showThinking={false} />);
    expect(q('.ai-think.live.collapsed')!.textContent).toBe('思考中 · 1 秒');
    await act(() => vi.advanceTimersByTimeAsync(2_500));
    expect(q('.ai-think')!.textContent).toBe('思考中 · 2 秒');
    unmount(m!);
    show(<Content.AssistantContent content="答" reasoning="秘密" streaming={false} showThinking={false} />);
    expect(q('.ai-think')).toBeNull();
  });

  it('shows a caret while the streamed reply is still empty', () => {
    show(<Content.AssistantContent content="" streaming />);
    expect(q('.ai-content > .ai-caret')).not.toBeNull();
  });
});
