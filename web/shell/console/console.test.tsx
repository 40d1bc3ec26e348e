import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { rxMessage, txMessage } from '../../tests/busWriter';
import { choose, createHost, render, unmount } from '../../tests/render';

vi.mock('../ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ capabilities: true }));

type Mock = typeof import('../../tests/ipcMock');
let ipc: Mock['ipcMock'];
let host: HTMLDivElement;
let root: Root;

const T0 = new Date(2025, 2, 1, 8, 15, 30, 45).getTime();
const rxMsg = (bytes: ArrayLike<number>, ts = T0) => rxMessage({ tsFirst: ts, tsLast: ts, emitTs: 0, bytes });
const txMsg = (bytes: ArrayLike<number>, ts = T0) => txMessage({ ts, bytes });
const ascii = (s: string) => new TextEncoder().encode(s);

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
  vi.setSystemTime(T0);
  vi.resetModules();
  localStorage.clear();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  ipc.handle('ipc_subscribe', () => null);
  ipc.handle('send_data', () => null);
  ({ host, root } = createHost());
});

afterEach(() => {
  unmount({ host, root });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mount() {
  const { ConsolePanel } = await import('./ConsolePanel');
  await render(root, <ConsolePanel />);
}

const q = <T extends Element = HTMLElement>(id: string) => host.querySelector(`[data-testid="${id}"]`) as T;
const view = () => q('console-view');
const tick = (ms = 100) => act(() => vi.advanceTimersByTime(ms));

function toggle(id: string) {
  act(() => q<HTMLInputElement>(id).click());
}

function typeText(value: string) {
  const input = q<HTMLInputElement>('send-text');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function pressEnter() {
  await act(async () => {
    q('send-text').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
}

describe('helpers', () => {
  it('format hex pairs, clock stamps and line endings', async () => {
    const m = await import('./ConsolePanel');
    expect(m.bytesToSpacedHex(new Uint8Array([0, 0xab, 0x5]))).toBe('00 AB 05');
    expect(m.bytesToSpacedHex(new Uint8Array())).toBe('');
    expect(m.formatClock(T0)).toBe('08:15:30.045');
    expect(m.appendLineEnding('AT', 'crlf')).toBe('AT\r\n');
    expect(m.appendLineEnding('AT', 'lf')).toBe('AT\n');
    expect(m.appendLineEnding('AT', 'none')).toBe('AT');
    expect([...m.base64ToBytes('qlUB')]).toEqual([0xaa, 0x55, 0x01]);
    const { defaultLogName } = await import('./consoleFormat');
    expect(defaultLogName(new Date(Date.UTC(2025, 2, 1, 8, 15, 30)))).toBe('vs-log-2025-03-01-08-15-30.log');
  });
});

describe('the log view', () => {
  it('shows 512 bytes whole and 513 as a summary with 64 head pairs', async () => {
    await mount();
    choose(q('con-mode'), 'hex');
    toggle('con-ts');
    ipc.push(rxMsg(new Uint8Array(512).fill(0x11)));
    tick();
    expect(view().textContent).toBe(Array(512).fill('11').join(' '));
    act(() => q('con-clear').click());
    ipc.push(rxMsg(new Uint8Array(513).fill(0x22)));
    tick();
    expect(view().textContent).toBe(`⇥ 二进制 513 B（头部 ${Array(64).fill('22').join(' ')}… 详情见 Hex 数据流）`);
  });

  it('keeps the hex pairs of successive chunks apart', async () => {
    await mount();
    choose(q('con-mode'), 'hex');
    toggle('con-ts');
    ipc.push(rxMsg(new Uint8Array([0x85])));
    tick();
    ipc.push(rxMsg(new Uint8Array([0xaa, 0xff])));
    tick();
    expect(view().textContent).toBe('85 AA FF');
  });

  it('puts nothing into the document between flushes', async () => {
    await mount();
    ipc.push(rxMsg(ascii('abc')));
    expect(view().childNodes.length).toBe(0);
    tick(99);
    expect(view().childNodes.length).toBe(0);
    tick(1);
    expect(view().textContent).toBe('[08:15:30.045] abc');
    expect(view().querySelector('.console-ts')!.textContent).toBe('[08:15:30.045] ');
  });

  it('shows a character split across chunks whole, once', async () => {
    await mount();
    toggle('con-ts');
    const zhong = ascii('中');
    ipc.push(rxMsg([zhong[0], zhong[1]]));
    tick();
    expect(view().textContent).toBe('');
    ipc.push(rxMsg([zhong[2], 0x41]));
    tick();
    expect(view().textContent).toBe('中A');
  });

  it.each([
    ['a lone CR', ['one\rtwo\r'], 'one\ntwo\n'],
    ['CR LF', ['one\r\ntwo\r\n'], 'one\ntwo\n'],
    ['CR LF split between chunks', ['one\r', '\ntwo\r', '\n'], 'one\ntwo\n'],
    ['an LF after a finished CR LF', ['one\r\n', '\ntwo'], 'one\n\ntwo'],
    ['LF CR as two line ends', ['one\n\rtwo'], 'one\n\ntwo'],
    ['CR CR as two line ends', ['one\r', '\rtwo'], 'one\n\ntwo'],
  ])('keeps the lines of received text ending in %s', async (_, chunks, want) => {
    await mount();
    toggle('con-ts');
    for (const c of chunks) {
      ipc.push(rxMsg(ascii(c)));
      tick();
    }
    expect(view().textContent).toBe(want);
  });

  it('keeps a CR LF pair one line end across a character split between chunks', async () => {
    await mount();
    toggle('con-ts');
    const zhong = ascii('中');
    for (const c of [[...ascii('a\r')], [0x0a, zhong[0]], [zhong[1], zhong[2]]]) {
      ipc.push(rxMsg(c));
      tick();
    }
    expect(view().textContent).toBe('a\n中');
  });

  it('freezes on a scroll the user makes, not on one a re-layout makes', async () => {
    await mount();
    toggle('con-ts');
    const v = view();
    let top = 0;
    Object.defineProperty(v, 'scrollHeight', { configurable: true, get: () => 1000 });
    Object.defineProperty(v, 'clientHeight', { configurable: true, get: () => 200 });
    Object.defineProperty(v, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (y: number) => (top = Math.min(y, 800)),
    });
    const scrollTo = (y: number) =>
      act(() => {
        top = y;
        v.dispatchEvent(new Event('scroll'));
      });
    const frozen = () => q('con-pause').classList.contains('warn');

    // a zoom change left the view 300 px above its end: back to the end, still following
    scrollTo(500);
    expect(top).toBe(800);
    ipc.push(rxMsg(ascii('a')));
    tick();
    expect([v.textContent, frozen()]).toEqual(['a', false]);

    // the user's wheel: frozen, and a later re-layout keeps the user's place
    act(() => v.dispatchEvent(new WheelEvent('wheel', { deltaY: -300 })));
    scrollTo(500);
    ipc.push(rxMsg(ascii('b')));
    tick(2000);
    scrollTo(450);
    expect([v.textContent, frozen(), top]).toEqual(['a', true, 450]);

    // back at the end it resumes
    scrollTo(790);
    tick();
    expect([v.textContent, frozen()]).toEqual(['ab', false]);
  });

  it('after 2500 chunks while paused prints the omitted notice and keeps the last 400 nodes', async () => {
    await mount();
    toggle('con-ts');
    act(() => q('con-pause').click());
    const { connectionStore } = await import('../connection/connectionStore');
    expect(connectionStore.isViewFrozen()).toBe(true);
    for (let i = 0; i < 2500; i++) ipc.push(rxMsg(ascii(`<${i}>`)));
    tick(500);
    expect(view().childNodes.length).toBe(0);
    act(() => q('con-pause').click());
    expect(connectionStore.isViewFrozen()).toBe(false);
    tick();
    // the notice, then items 500..2499: each a text node, 400 kept
    const nodes = [...view().childNodes].map((n) => n.textContent);
    expect(nodes).toHaveLength(400);
    expect(nodes.at(-1)).toBe('<2499>');
    expect(nodes[0]).toBe('<2100>');

    // the notice goes first
    const { ConsoleFeed } = await import('./consoleFeed');
    const feed = new ConsoleFeed(() => ({ mode: 'ascii', timestamps: false, showRx: true, showTx: true }));
    for (let i = 0; i < 2500; i++) feed.push({ kind: 'rx', bytes: ascii('z'), ts: T0 });
    const texts = feed.take();
    expect(texts[0]).toBe('… 已省略 500 段（面板暂停/隐藏中）…\n');
    expect(texts).toHaveLength(2001);
  });

  it('writes sent lines with and without stamps, and obeys the show switches', async () => {
    await mount();
    ipc.push(txMsg(ascii('AT\r\n')));
    tick();
    expect(view().textContent).toBe('[TX 08:15:30.045] AT\r\n\n');
    expect(view().querySelector('.console-ts')!.textContent).toBe('[TX 08:15:30.045] ');
    act(() => q('con-clear').click());
    toggle('con-ts');
    ipc.push(txMsg([0x31]));
    ipc.push(rxMsg(ascii('ok')));
    tick();
    expect(view().textContent).toBe('[TX] 1\nok');
    toggle('con-tx');
    toggle('con-rx');
    ipc.push(txMsg([0x31]));
    ipc.push(rxMsg(ascii('ok')));
    tick();
    expect(view().textContent).toBe('[TX] 1\nok');
  });

  it('shows script lines as received data: hidden with RX, as hex in hex mode', async () => {
    await mount();
    toggle('con-ts');
    toggle('con-rx');
    act(() => ipc.fire('script:log', { text: 'hi' }));
    tick();
    expect(view().textContent).toBe('');
    toggle('con-rx');
    choose(q('con-mode'), 'hex');
    act(() => ipc.fire('script:log', { text: 'A' }));
    tick();
    expect(view().textContent).toBe(
      new TextEncoder().encode('[脚本] A').reduce((s, b, i) => s + (i ? ' ' : '') + b.toString(16).toUpperCase().padStart(2, '0'), ''),
    );
  });

  it('says among the script lines when the back end refused this page’s emits', async () => {
    await mount();
    toggle('con-ts');
    const said = '事件 script:log 未发出：本窗口发出的事件过多，请稍后再试。';
    act(() => ipc.fire('shell:emit-refused', { event: 'script:log', error: said }));
    act(() => ipc.fire('shell:emit-refused', { event: 'script:log' }));
    tick();
    expect(view().textContent).toBe(`[脚本] ${said}`);
  });
});

describe('the send bar', () => {
  it('sends nothing for blank text; sends AT CR LF and keeps AT in the history', async () => {
    await mount();
    typeText('   ');
    await pressEnter();
    expect(ipc.count('send_data')).toBe(0);
    expect(localStorage.getItem('vs.sendHistory')).toBeNull();
    choose(q('send-ending'), 'crlf');
    typeText('AT');
    await pressEnter();
    expect(ipc.calls.find((c) => c.cmd === 'send_data')!.args).toEqual({ mode: 'ascii', text: 'AT\r\n' });
    expect(JSON.parse(localStorage.getItem('vs.sendHistory')!)).toEqual(['AT']);
    expect(q<HTMLInputElement>('send-text').value).toBe('AT');
    typeText('B');
    await pressEnter();
    typeText('AT');
    await pressEnter();
    expect(JSON.parse(localStorage.getItem('vs.sendHistory')!)).toEqual(['AT', 'B']);
    expect(q<HTMLSelectElement>('send-history').options[0].textContent).toBe('历史(2)');
  });

  it('sends hex text as typed and shows the back end failure, cleared by the next success', async () => {
    await mount();
    choose(q('send-mode'), 'hex');
    expect(host.querySelector('[data-testid="send-ending"]')).toBeNull();
    ipc.handle('send_data', () => {
      throw '串口未连接';
    });
    typeText('AA 55');
    await act(async () => q('send').click());
    expect(q('console-error').textContent).toBe('串口未连接');
    expect(ipc.calls.at(-1)!.args).toEqual({ mode: 'hex', text: 'AA 55' });
    ipc.handle('send_data', () => null);
    await act(async () => q('send').click());
    expect(host.querySelector('[data-testid="console-error"]')).toBeNull();
  });

  it('keeps an unreadable history out', async () => {
    localStorage.setItem('vs.sendHistory', '{"a":1}');
    await mount();
    expect(q<HTMLSelectElement>('send-history').options).toHaveLength(1);
  });

  it('sends a 5000-byte file as three pieces and prints one file line instead of the echoes', async () => {
    const sizes: number[] = [];
    ipc.handle('send_data', (a) => {
      sizes.push(String(a.text).length / 2);
      ipc.push(txMsg(new Uint8Array(String(a.text).length / 2)));
      return null;
    });
    await mount();
    const file = new File([new Uint8Array(5000).fill(0xab)], 'fw.bin');
    const input = q<HTMLInputElement>('send-file-input');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event('change', { bubbles: true }));
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    await act(async () => {
      await vi.waitFor(() => expect(sizes).toHaveLength(3));
    });
    expect(sizes).toEqual([2048, 2048, 904]);
    expect(String(ipc.calls.find((c) => c.cmd === 'send_data')!.args.text).slice(0, 4)).toBe('abab');
    tick(400);
    expect(view().textContent).toBe('[TX 08:15:30.045] 文件 fw.bin（5000 字节）\n');
    // echoes count again once the hold is over
    ipc.push(txMsg([0x41]));
    tick();
    expect(view().textContent).toMatch(/\[TX \d\d:\d\d:\d\d\.\d{3}\] A\n$/);
  });

  it('prints the file line of an empty file without sending', async () => {
    await mount();
    const input = q<HTMLInputElement>('send-file-input');
    Object.defineProperty(input, 'files', { value: [new File([], 'empty.txt')], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event('change', { bubbles: true }));
      await vi.waitFor(() => expect(view().textContent).toContain('字节）'));
    });
    expect(view().textContent).toMatch(/文件 empty\.txt（0 字节）\n$/);
    expect(ipc.count('send_data')).toBe(0);
  });
});

describe('recording', () => {
  it('records to the chosen path, ignores a cancel and clears the mark when the link closes', async () => {
    ipc.handle('shell:dialog_save', () => ({ path: null, reason: null }));
    ipc.handle('start_record', () => null);
    ipc.handle('stop_record', () => null);
    await mount();
    await act(async () => q('con-record').click());
    expect(ipc.count('start_record')).toBe(0);
    const dialog = ipc.calls.find((c) => c.cmd === 'shell:dialog_save')!.args;
    expect(dialog).toEqual({
      title: '保存接收日志',
      defaultPath: expect.stringMatching(/^vs-log-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.log$/),
      filters: [
        { name: '日志文件', extensions: ['log', 'txt'] },
        { name: '所有文件', extensions: ['*'] },
      ],
    });
    ipc.handle('shell:dialog_save', () => ({ path: '/tmp/rx.log', reason: null }));
    await act(async () => q('con-record').click());
    expect(ipc.calls.at(-1)).toEqual({ cmd: 'start_record', args: { path: '/tmp/rx.log' } });
    expect(q('con-recording').textContent).toContain('记录中');
    expect(q('con-record').textContent).toBe('停止记录');
    act(() => ipc.fire('record:error', { error: '写入日志文件失败: No space left on device (os error 28)' }));
    expect(q('console-error').textContent).toBe('写入日志文件失败: No space left on device (os error 28)');
    act(() => ipc.fire('serial:state', { status: 'disconnected', port: null, error: null }));
    expect(host.querySelector('[data-testid="con-recording"]')).toBeNull();
    expect(q('con-record').textContent).toBe('记录日志');
  });

  it('shows a failed start as the error text', async () => {
    ipc.handle('shell:dialog_save', () => ({ path: '/nope/rx.log', reason: null }));
    ipc.handle('start_record', () => {
      throw '创建日志文件失败: No such file or directory (os error 2)';
    });
    await mount();
    await act(async () => q('con-record').click());
    expect(q('console-error').textContent).toBe('创建日志文件失败: No such file or directory (os error 2)');
    expect(host.querySelector('[data-testid="con-recording"]')).toBeNull();
  });
});

describe('unmount', () => {
  it('clears the view-frozen flag and stops listening', async () => {
    await mount();
    act(() => q('con-pause').click());
    const { connectionStore } = await import('../connection/connectionStore');
    expect(connectionStore.isViewFrozen()).toBe(true);
    act(() => root.unmount());
    expect(connectionStore.isViewFrozen()).toBe(false);
    root = createRoot(host);
  });
});
