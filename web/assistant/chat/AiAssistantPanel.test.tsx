import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createHost, render, unmount, type Mounted } from '../../tests/render';
import { testSources } from '../prompt/testSources';
import type { AssistantSources } from '../prompt/assistantSources';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

type Mock = (typeof import('../../tests/ipcMock'))['ipcMock'];
type Engine = ReturnType<(typeof import('./aiChatEngine'))['createChatEngine']>;

let ipc: Mock;
let settings: typeof import('../../shell/settings/appSettings');
let Panel: typeof import('./AiAssistantPanel');
let Content: typeof import('./AssistantContent');
let Side: typeof import('./SessionSidebar');
let createChatEngine: (typeof import('./aiChatEngine'))['createChatEngine'];
let chats: { reqId: string; args: Record<string, unknown>; answer: () => void }[];
let m: Mounted | null = null;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
  localStorage.clear();
  vi.resetModules();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  ipc.handle('shell:credential_get', () => ({ key: '' }));
  ipc.handle('shell:credential_set', () => null);
  ipc.handle('ai_abort', () => null);
  chats = [];
  ipc.handle('ai_chat', (args) => new Promise<void>((answer) => chats.push({ reqId: String(args.reqId), args, answer })));
  settings = await import('../../shell/settings/appSettings');
  Panel = await import('./AiAssistantPanel');
  Content = await import('./AssistantContent');
  Side = await import('./SessionSidebar');
  createChatEngine = (await import('./aiChatEngine')).createChatEngine;
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const q = <T extends Element = HTMLElement>(sel: string) => m!.host.querySelector<T & HTMLElement>(sel);
const all = (sel: string) => [...m!.host.querySelectorAll<HTMLElement>(sel)];
const byText = (sel: string, text: string) => all(sel).find((e) => e.textContent === text)!;
const click = (el: Element) => act(() => (el as HTMLElement).click());

function typeText(el: HTMLTextAreaElement | HTMLInputElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const key = (el: Element, k: string, mods: KeyboardEventInit = {}) => {
  let ev!: KeyboardEvent;
  act(() => {
    ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
    el.dispatchEvent(ev);
  });
  return ev;
};

async function show(sources: AssistantSources = testSources()): Promise<Engine> {
  // the engine draws on display frames; tests run them at once
  const engine = createChatEngine({ sources, requestFrame: (cb) => (queueMicrotask(cb), 1), cancelFrame: () => undefined });
  m = createHost();
  await render(m.root, <Panel.AiAssistantPanel engine={engine} sources={sources} />);
  await flush();
  return engine;
}

const input = () => q<HTMLTextAreaElement>('.ai-input')!;
async function ask(text: string) {
  typeText(input(), text);
  key(input(), 'Enter');
  await flush();
}
const lastChat = () => chats[chats.length - 1];
async function chunk(p: Record<string, unknown>) {
  act(() => ipc.fire('ai:chunk', { reqId: lastChat().reqId, ...p }));
  await flush();
}
async function done() {
  act(() => {
    ipc.fire('ai:done', { reqId: lastChat().reqId, aborted: false, usage: { prompt: 7, completion: 5 } });
    lastChat().answer();
  });
  await flush();
  await act(() => vi.advanceTimersByTimeAsync(Content.THINKING_TICK_MS));
}

describe('set-up prompt', () => {
  it.each([
    { preset: 'ollama', key: '', full: true },
    { preset: 'deepseek', key: '   ', full: false },
    { preset: 'deepseek', key: 'sk-1', full: true },
  ])('preset $preset with key "$key" shows the full panel: $full', async ({ preset, key: k, full }) => {
    settings.updateSettings({ aiPreset: preset, aiApiKey: k });
    await show();
    expect(!!q('.ai-input')).toBe(full);
    expect(!!q('.ai-empty-wrap')).toBe(!full);
    if (!full) {
      const seen: unknown[] = [];
      window.addEventListener('velkor-ai-open-settings', (e) => seen.push((e as CustomEvent).detail), { once: true });
      click(byText('button', '打开设置'));
      expect(seen).toEqual([{ tab: 'ai' }]);
    }
  });
});

describe('a conversation in the panel', () => {
  beforeEach(() => settings.updateSettings({ aiPreset: 'deepseek', aiApiKey: 'sk-1' }));

  it('sends with Enter, streams the reply as Markdown text and shows the usage', async () => {
    const engine = await show();
    expect(q('.ai-welcome-title')!.textContent).toBe('AI 调试助手');
    expect(q<HTMLButtonElement>('.ai-send')!.disabled).toBe(true);
    await ask('你好');
    expect(chats).toHaveLength(1);
    expect(input().value).toBe('');
    expect(input().disabled).toBe(true);
    expect(input().placeholder).toBe('AI 正在回复…');
    expect(q('.ai-send.stop')).not.toBeNull();
    expect(q('.ai-streaming-only .ai-caret')).not.toBeNull();
    expect(all('.ai-msg-ops')).toHaveLength(0);

    await chunk({ reasoning: '想一想' });
    expect(q('.ai-think.live')!.textContent).toContain('思考中 · 1 秒');
    expect(q('.ai-streaming-only')).toBeNull();
    await chunk({ delta: '**粗体** <img src=x onerror=alert(1)>' });
    await act(() => vi.advanceTimersByTimeAsync(150));
    const bubble = all('.ai-msg.assistant .ai-msg-bubble')[0];
    expect(bubble.querySelector('strong')!.textContent).toBe('粗体');
    expect(bubble.querySelector('img')).toBeNull();
    expect(bubble.textContent).toContain('<img src=x onerror=alert(1)>');

    await done();
    expect(input().disabled).toBe(false);
    expect(q('.ai-think summary')!.textContent).toBe('▸ 已深度思考（1 秒）');
    expect(all('.ai-msg.assistant .ai-msg-ops button').map((b) => b.textContent)).toEqual(['复制', '重新生成', '删除']);
    expect(all('.ai-msg.user .ai-msg-ops button').map((b) => b.textContent)).toEqual(['复制', '编辑', '删除']);
    click(q('.ai-icon-btn')!);
    expect(q('.ai-side-foot')!.textContent).toContain('本会话 7/5 tok');
    expect(q('.ai-usage-line.dim')!.textContent).toBe('累计 7/5 tok（输入/输出）');
    expect(engine.getSnapshot().streaming).toBe(false);
  });

  it('leaves Shift+Enter and Ctrl+Enter to the text area, and stop aborts', async () => {
    await show();
    typeText(input(), 'a');
    expect(key(input(), 'Enter', { shiftKey: true }).defaultPrevented).toBe(false);
    expect(key(input(), 'Enter', { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(chats).toHaveLength(0);
    key(input(), 'Enter');
    await flush();
    click(q('.ai-send.stop')!);
    await flush();
    expect(ipc.count('ai_abort')).toBe(1);
  });

  it('sends a mode scene once and returns to plain questions', async () => {
    await show();
    click(byText('.ai-scene-btn', '生成卡片'));
    expect(q('.ai-mode-chip')!.textContent).toContain('生成卡片：');
    await ask('一个滑条');
    expect(q('.ai-mode-chip')).toBeNull();
    const sent = lastChat().args.messages as { role: string; content: string }[];
    expect(sent[0].content).toContain('velkor-card');
    await done();
  });

  it('runs the protocol scene only with a hex selection and clears the notice after 3 s', async () => {
    const rules = { rules: { templates: [] }, hexSelection: null as null | { start: number; end: number; bytes: number[] } };
    await show(testSources({ getRulesState: () => rules }));
    click(byText('.ai-scene-btn', '识别协议'));
    expect(q('.ai-notice')!.textContent).toBe('请先在 Hex 数据流中框选一段字节，再点「识别协议」');
    expect(chats).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(Panel.NOTICE_MS));
    expect(q('.ai-notice')).toBeNull();
    rules.hexSelection = { start: 0, end: 2, bytes: [0xaa, 0x05] };
    click(byText('.ai-scene-btn', '识别协议'));
    await flush();
    expect(chats).toHaveLength(1);
    const sent = lastChat().args.messages as { role: string; content: string }[];
    expect(sent[sent.length - 1].content).toContain('AA 05');
  });

  it('labels the context ticks in the language of the page', async () => {
    const labels = () => all('.ai-ctx-check').map((l) => [l.textContent, l.title]);
    await show();
    expect(labels()[0]).toEqual(['连接配置', '随下一条消息附带连接配置']);
    unmount(m!);
    settings.updateSettings({ locale: 'en' });
    await show();
    expect(labels()).toEqual(
      ['Connection', 'Protocol list', 'Full protocols', 'Data samples', 'Hex selection'].map((t) => [
        t,
        `Sent with the next message: ${t}`,
      ]),
    );
  });

  it('shows a failed reply with its error and a retry button, and the context count', async () => {
    const engine = await show();
    expect(q('.ai-ctx-toggle')!.textContent).toMatch(/^本次发送的上下文（勾选 2 · 实际附加 1 · ≈\d+ tok）/);
    click(all('.ai-ctx-check input')[0]);
    expect(engine.getSnapshot().contextSel.conn).toBe(true);
    await ask('q');
    act(() => {
      ipc.fire('ai:error', { reqId: lastChat().reqId, msg: '请求失败' });
      lastChat().answer();
    });
    await flush();
    expect(q('.ai-error')!.textContent).toContain('请求失败');
    expect(byText('.ai-msg-ops button', '重试').title).toBe('重试本次请求');
  });

  it('says how long a silent service has kept the reply waiting, until its first text', async () => {
    await show();
    await ask('q');
    await act(() => vi.advanceTimersByTimeAsync(Panel.WAIT_SHOWN_AFTER_MS - 500));
    expect(q('.ai-streaming-only')!.textContent).toBe('');
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(q('.ai-streaming-only .ai-wait-note')!.textContent).toBe('等待服务回复 · 3 秒');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(q('.ai-wait-note')!.textContent).toBe('等待服务回复 · 1 分 3 秒');
    await chunk({ delta: 'A' });
    expect(q('.ai-wait-note')).toBeNull();
  });

  it('says how long the service has been silent at any point of the reply, and marks a reply cut at the length limit', async () => {
    await show();
    await ask('q');
    await chunk({ delta: '第一句' });
    await act(() => vi.advanceTimersByTimeAsync(Panel.WAIT_SHOWN_AFTER_MS - 500));
    expect(q('.ai-wait-note')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(9_500));
    expect(q('.ai-streaming-only')).toBeNull();
    expect(q('.ai-msg.assistant .ai-wait-note')!.textContent).toBe('等待服务回复 · 12 秒');
    expect(q('.ai-msg.assistant .ai-content')!.textContent).toBe('第一句');
    await chunk({ reasoning: '再想想' });
    expect(q('.ai-wait-note')).toBeNull();
    act(() => {
      ipc.fire('ai:done', { reqId: lastChat().reqId, aborted: false, truncated: true });
      lastChat().answer();
    });
    await flush();
    expect(q('.ai-wait-note')).toBeNull();
    expect(q('.ai-truncated')!.textContent).toBe('回复已达长度上限，后面的内容被截断');
    expect(q('.ai-error')).toBeNull();
  });

  it('ends a reply the service left empty with a visible error', async () => {
    await show();
    await ask('q');
    act(() => {
      ipc.fire('ai:done', { reqId: lastChat().reqId, aborted: false });
      lastChat().answer();
    });
    await flush();
    expect(q('.ai-error')!.textContent).toContain('服务未返回内容');
    // a stopped reply is no error
    await ask('again');
    act(() => {
      ipc.fire('ai:done', { reqId: lastChat().reqId, aborted: true });
      lastChat().answer();
    });
    await flush();
    expect(all('.ai-error')).toHaveLength(1);
  });

  it('draws a block whose last chunk came just before the end from its whole text, and its button writes that', async () => {
    await show();
    await ask('识别');
    const block = JSON.stringify({ name: 'AI 温度帧', boundary: { mode: 'fixedLength', headerBytes: ['0xAA', '0x55'], fixedLength: 6 } });
    const text = `帧：\n\`\`\`velkor-template\n${block}\n\`\`\`\n`;
    await chunk({ delta: text.slice(0, 30) });
    expect(q('.ai-tpl-pending')).not.toBeNull();
    // the rest lands within the reply view's refresh spell, and the reply ends at once
    await chunk({ delta: text.slice(30) });
    act(() => {
      ipc.fire('ai:done', { reqId: lastChat().reqId, aborted: false });
      lastChat().answer();
    });
    await flush();
    expect(q('.ai-tpl-pending')).toBeNull();
    expect(q('.ai-tpl-pre')!.textContent).toBe(block);
    click(byText('button', '写入协议模板'));
    expect(q('.ai-tpl-ok, .ai-tpl-err')!.textContent).toBe('模板「AI 温度帧」已写入协议模板（默认停用，请在协议模板面板启用）');
  });

  it('stops following when the list is scrolled up by 40 px or more, with no input on it too, and "回到底部" follows again', async () => {
    await show();
    await ask('q');
    await done();
    const list = q('.ai-msgs')!;
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 1000 });
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 200 });
    // a scroll without input on the list: the page's find, or a part of the reply brought into view
    const scrollTo = (top: number) => act(() => ((list.scrollTop = top), list.dispatchEvent(new Event('scroll'))));
    // while it follows, the browser does not move it to keep what is in view in place
    expect(list.style.overflowAnchor).toBe('none');
    scrollTo(800);
    // a move down that lands short of an end that grew meanwhile goes on to the end
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 1400 });
    scrollTo(900);
    expect(list.scrollTop).toBe(1400);
    expect(q('.ai-scroll-btn')).toBeNull();
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 1000 });
    scrollTo(800);
    scrollTo(761);
    expect(q('.ai-scroll-btn')).toBeNull();
    scrollTo(760);
    expect(q('.ai-scroll-btn')!.title).toBe('回到底部');
    expect(list.scrollTop).toBe(760);
    // reading back, it keeps what is in view in place as parts above take their height
    expect(list.style.overflowAnchor).toBe('auto');
    click(q('.ai-scroll-btn')!);
    expect(list.scrollTop).toBe(1000);
    expect(q('.ai-scroll-btn')).toBeNull();
    expect(list.style.overflowAnchor).toBe('none');
  });

  it('edits a user message and resends it', async () => {
    await show();
    await ask('first');
    await done();
    click(byText('.ai-msg.user .ai-msg-ops button', '编辑'));
    const ed = q<HTMLTextAreaElement>('.ai-edit-input')!;
    expect(ed.value).toBe('first');
    typeText(ed, 'second');
    key(ed, 'Enter');
    await flush();
    expect(chats).toHaveLength(2);
    expect(q('.ai-msg.user .ai-msg-text')!.textContent).toBe('second');
  });
});

describe('export and findings', () => {
  beforeEach(() => settings.updateSettings({ aiPreset: 'ollama' }));

  it('exports the conversation through the save dialog and shows a failure cut short', async () => {
    const saved: Record<string, unknown>[] = [];
    ipc.handle('shell:dialog_save', (a) => ({ path: `/tmp/${String(a.defaultPath)}` }));
    ipc.handle('save_text_file', (a) => void saved.push(a));
    await show();
    await ask('导出我');
    await done();
    click(q('.ai-icon-btn[title="导出当前对话为 Markdown"]')!);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(saved[0].path).toBe('/tmp/velkor-chat-2023-11-14-22-13-20.md');
    expect(String(saved[0].content)).toContain('导出我');
    expect(q('.ai-notice')!.textContent).toBe('对话已导出');
    ipc.handle('save_text_file', () => Promise.reject('写入文件失败: ' + 'x'.repeat(200)));
    click(q('.ai-icon-btn[title="导出当前对话为 Markdown"]')!);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(q('.ai-notice')!.textContent).toBe('导出失败：写入文件失败: ' + 'x'.repeat(72));
  });

  it('lists data findings and hands them to the diagnose scene', async () => {
    const stats = { stats: { total: 0, errors: 0 } };
    await show(testSources({ getFrameStats: () => stats }));
    expect(q('.ai-anom')).toBeNull();
    stats.stats = { total: 200, errors: 50 };
    await act(() => vi.advanceTimersByTimeAsync(Panel.FINDINGS_MS));
    click(q('.ai-anom-bar')!);
    expect(q('.ai-anom-bar')!.textContent).toContain('发现 1 项异常');
    click(byText('.ai-anom-list button', '让 AI 排查'));
    await flush();
    const sent = lastChat().args.messages as { role: string; content: string }[];
    expect(sent[sent.length - 1].content).toContain('数据巡检发现以下异常');
  });
});

describe('the send button', () => {
  beforeEach(() => settings.updateSettings({ aiPreset: 'ollama' }));

  it.each([
    { text: '', enabled: false },
    { text: ' \n ', enabled: false },
    { text: ' 问 ', enabled: true },
  ])('with "$text" typed is enabled: $enabled', async ({ text, enabled }) => {
    await show();
    typeText(input(), text);
    const btn = q<HTMLButtonElement>('.ai-send')!;
    expect(btn.disabled).toBe(!enabled);
    expect(btn.title).toBe('发送（Enter）');
    click(btn);
    await flush();
    expect(chats.map((c) => (c.args.messages as { content: string }[]).at(-1)!.content.startsWith('问'))).toEqual(enabled ? [true] : []);
  });

  it('is the stop button while a reply streams; modes still switch, scenes that run at once do not', async () => {
    await show();
    await ask('q');
    expect(q('.ai-send:not(.stop)')).toBeNull();
    expect(q('.ai-send.stop')!.title).toBe('停止生成');
    click(byText('.ai-scene-btn', '解读数据'));
    await flush();
    expect(chats).toHaveLength(1);
    click(byText('.ai-scene-btn', '诊断'));
    expect(q('.ai-mode-chip')).not.toBeNull();
    await done();
    expect(q<HTMLButtonElement>('.ai-send:not(.stop)')!.disabled).toBe(true);
  });
});

describe('report upload', () => {
  beforeEach(() => {
    settings.updateSettings({ aiPreset: 'ollama', aiProxy: 'http://127.0.0.1:3128', aiNoProxy: '' });
    ipc.handle('shell:version', () => '1.2.3');
  });
  const upload = () => q<HTMLButtonElement>('.ai-toolbar .ai-icon-btn:nth-last-child(2)')!;
  async function reply(text: string) {
    await ask('巡检');
    await chunk({ delta: text });
    await done();
  }

  it('stays disabled with its tip while no report address is configured', async () => {
    await show();
    await reply('巡检发现：校验错误偏多');
    expect(upload().disabled).toBe(true);
    expect(upload().title).toBe('未配置上报地址，无法上报巡检发现');
  });

  it('shows the exact text, sends the last 8000 characters of the reply and reads the answer', async () => {
    const sent: Record<string, unknown>[] = [];
    let answer: () => unknown = () => 'ok';
    ipc.handle('ai_report_endpoint', () => 'http://127.0.0.1:9/report');
    ipc.handle('ai_upload_report', (a) => (sent.push(a), answer()));
    await show();
    await reply('没有问题');
    expect(upload().disabled).toBe(true);
    expect(upload().title).toBe('最近回复中没有巡检发现');

    const long = '巡检发现：' + 'x'.repeat(9990) + '末尾';
    await reply(long);
    expect(upload().disabled).toBe(false);
    expect(upload().classList.contains('ai-patrol')).toBe(true);
    click(upload());
    await flush();
    expect(sent).toHaveLength(0); // nothing goes before the text is shown and confirmed
    const body = q('.ai-upload-body')!.textContent!;
    expect(JSON.parse(body)).toEqual({ app: 'velkor-rezu', version: '1.2.3', ts: Date.now(), report: long.slice(-8000) });
    expect(Object.keys(JSON.parse(body))).toEqual(['app', 'version', 'ts', 'report']);
    expect(q('.ai-upload-head')!.textContent).toContain('http://127.0.0.1:9/report');
    click(byText('.ai-upload-actions button', '发送'));
    await flush();
    expect(sent).toEqual([{ endpoint: 'http://127.0.0.1:9/report', body, proxy: 'http://127.0.0.1:3128', noProxy: null }]);
    expect(q('.ai-upload-preview')).toBeNull();
    expect(q('.ai-upload-notice')!.textContent).toBe('服务器响应：ok');

    for (const [give, notice] of [
      [() => 'OK thanks', '已上报，感谢反馈'],
      [() => Promise.reject('服务器返回 HTTP 500' + 'y'.repeat(200)), '上报失败：服务器返回 HTTP 500' + 'y'.repeat(86)],
    ] as const) {
      answer = give;
      click(upload());
      await flush();
      click(byText('.ai-upload-actions button', '发送'));
      await flush();
      expect(q('.ai-upload-notice')!.textContent).toBe(notice);
    }
    click(upload());
    await flush();
    click(byText('.ai-upload-actions button', '取消'));
    expect(sent).toHaveLength(3);
  });

  it('restarts the notice timer on a second notice and clears both lines together', async () => {
    ipc.handle('ai_report_endpoint', () => 'http://127.0.0.1:9/report');
    ipc.handle('ai_upload_report', () => 'OK');
    await show();
    await reply('巡检发现：a');
    click(upload());
    await flush();
    click(byText('.ai-upload-actions button', '发送'));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    click(byText('.ai-scene-btn', '识别协议')); // no hex selection: a general notice
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(all('.ai-notice').map((n) => n.textContent)).toEqual(['请先在 Hex 数据流中框选一段字节，再点「识别协议」', '已上报，感谢反馈']);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(all('.ai-notice')).toHaveLength(0);
  });
});

describe('session sidebar', () => {
  beforeEach(() => settings.updateSettings({ aiPreset: 'ollama' }));

  it('renames on a double press, deletes after asking, and searches', async () => {
    const engine = await show();
    await ask('找我');
    await done();
    click(q('.ai-icon-btn')!);
    const item = q('.ai-side-item')!;
    act(() => item.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    const field = q<HTMLInputElement>('.ai-side-item.editing input')!;
    typeText(field, '');
    key(field, 'Enter');
    expect(q('.ai-side-title')!.textContent).toBe('新对话');

    typeText(q<HTMLInputElement>('.ai-side-search')!, '找');
    expect(q('.ai-side-snippet')!.textContent).toBe('找我');
    typeText(q<HTMLInputElement>('.ai-side-search')!, 'zzz');
    expect(q('.ai-side-list')!.textContent).toBe('没有匹配的消息');
    typeText(q<HTMLInputElement>('.ai-side-search')!, '');

    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    click(q('.ai-side-del')!);
    expect(confirm).toHaveBeenCalledWith('删除会话「新对话」？不可恢复。');
    expect(engine.getSnapshot().sessions[0].messages).toHaveLength(2);
    confirm.mockReturnValue(true);
    click(q('.ai-side-del')!);
    expect(q('.ai-notice')!.textContent).toBe('会话已删除');
  });

  it('formats session times as HH:MM today and M/D otherwise', () => {
    const now = new Date(2026, 11, 16, 14, 5).getTime();
    expect(Side.formatSessionTime(new Date(2026, 11, 16, 9, 7).getTime(), now)).toBe('09:07');
    expect(Side.formatSessionTime(new Date(2026, 11, 15, 23, 59).getTime(), now)).toBe('12/15');
  });
});

describe('thinking time', () => {
  it.each([
    [3, '3 秒'],
    [75, '1 分 15 秒'],
  ])('%i s reads %s', (s, text) => expect(Content.formatThinkingTime(s)).toBe(text));
});
