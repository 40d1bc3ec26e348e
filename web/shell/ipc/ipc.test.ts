import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONNECTION_LOST } from './errors';

type Ipc = typeof import('./ipc');

// A stand-in socket: the test opens, answers and closes it by hand.
class FakeSocket {
  static all: FakeSocket[] = [];
  url: string;
  binaryType = 'blob';
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev?: { code: number }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(url: string) {
    this.url = url;
    FakeSocket.all.push(this);
  }
  send(t: string) {
    this.sent.push(t);
  }
  open() {
    this.onopen?.();
  }
  answer(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
  binary(buf: ArrayBuffer) {
    this.onmessage?.({ data: buf });
  }
  drop(code = 1006) {
    this.onclose?.({ code });
  }
  calls() {
    return this.sent.map((t) => JSON.parse(t));
  }
}

let ipc: Ipc;
const last = () => FakeSocket.all[FakeSocket.all.length - 1];

beforeEach(async () => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.resetModules();
  ipc = await vi.importActual<Ipc>('./ipc');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('commands', () => {
  it('queue calls made before the socket opens and answer each by id', async () => {
    const a = ipc.invoke('demo_running');
    const b = ipc.invoke('hex_search', { pattern: [1] });
    const s = last();
    expect(s.url).toMatch(/\/ipc\?window=main$/);
    expect(s.binaryType).toBe('arraybuffer');
    expect(s.sent).toEqual([]);
    s.open();
    const [c1, c2] = s.calls();
    expect(c1).toEqual({ id: c1.id, cmd: 'demo_running', args: {} });
    expect(c2.args).toEqual({ pattern: [1] });
    s.answer({ id: c2.id, err: '搜索内容为空' });
    s.answer({ id: c1.id, ok: true });
    await expect(a).resolves.toBe(true);
    await expect(b).rejects.toBe('搜索内容为空');
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('a channel in the arguments is written as {"__channel__": k}', () => {
    const ch = new ipc.BinaryChannel();
    void ipc.invoke('ipc_subscribe', { channel: ch });
    last().open();
    expect(last().calls()[0].args).toEqual({ channel: { __channel__: ch.id } });
  });

  it.each([
    ['Error: 串口未连接', '串口未连接'],
    ['串口未连接', '串口未连接'],
    [new Error('Error: 发送失败: EIO'), '发送失败: EIO'],
    ['Error:no space', 'Error:no space'],
    [{ message: 'Error: 端口已被占用' }, '端口已被占用'],
  ])('errorText(%j) is %j', (e, text) => {
    expect(ipc.errorText(e)).toBe(text);
  });
});

describe('events', () => {
  it('listen gets named events until removed; emit goes to the back end', () => {
    const got: unknown[] = [];
    const off = ipc.listen('serial:state', (p) => got.push(p));
    const s = last();
    s.open();
    s.answer({ event: 'serial:state', payload: { status: 'connected' } });
    s.answer({ event: 'other', payload: 1 });
    off();
    s.answer({ event: 'serial:state', payload: { status: 'disconnected' } });
    expect(got).toEqual([{ status: 'connected' }]);
    ipc.emit('script:log', { text: 'hi' });
    expect(s.calls().pop()).toEqual({ emit: 'script:log', payload: { text: 'hi' } });
  });
});

describe('reconnecting', () => {
  it('rejects calls cut off, keeps queued ones, and registers the channel again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: number[] = [];
    const ch = new ipc.BinaryChannel<ArrayBuffer>((buf) => got.push(new Uint8Array(buf)[0]));
    const sub = ipc.invoke('ipc_subscribe', { channel: ch });
    const s1 = last();
    s1.open();
    s1.answer({ id: s1.calls()[0].id, ok: null });
    await sub;
    s1.binary(new Uint8Array([2]).buffer);
    const cut = ipc.invoke('list_ports');
    s1.drop();
    await expect(cut).rejects.toBe(CONNECTION_LOST);
    const queued = ipc.invoke('demo_running');
    vi.advanceTimersByTime(300);
    const s2 = last();
    expect(s2).not.toBe(s1);
    s2.open();
    const calls = s2.calls();
    expect(calls.map((c) => c.cmd)).toEqual(['ipc_subscribe', 'demo_running']);
    expect(calls[0].args).toEqual({ channel: { __channel__: ch.id } });
    s2.answer({ id: calls[1].id, ok: false });
    await expect(queued).resolves.toBe(false);
    s2.binary(new Uint8Array([1]).buffer);
    expect(got).toEqual([2, 1]);
  });

  it('a session the back end ended reloads the page instead of reconnecting', () => {
    const reload = vi.fn();
    vi.stubGlobal('location', { ...window.location, reload });
    void ipc.invoke('demo_running');
    const s = last();
    s.open();
    s.drop(ipc.SESSION_ENDED_CLOSE_CODE);
    expect(reload).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('a page whose window holds no ticket goes to the page that says the app is open', () => {
    const replace = vi.fn();
    vi.stubGlobal('location', { ...window.location, replace });
    void ipc.invoke('demo_running');
    const s = last();
    s.open();
    s.drop(ipc.WINDOW_NOT_ADMITTED_CLOSE_CODE);
    expect(replace).toHaveBeenCalledWith(ipc.ALREADY_OPEN_PATH);
    vi.advanceTimersByTime(10_000);
    expect(FakeSocket.all).toHaveLength(1);
  });
});

describe('window ticket', () => {
  afterEach(() => {
    sessionStorage.clear();
    window.history.replaceState(null, '', '/');
  });

  it('moves from the address into session storage and goes with every connection', async () => {
    window.history.replaceState(null, '', '/?ticket=t1&x=2#/aiwidget-desktop/w-1234567890');
    vi.resetModules();
    ipc = await vi.importActual<Ipc>('./ipc');
    expect(window.location.search).toBe('?x=2');
    expect(window.location.hash).toBe('#/aiwidget-desktop/w-1234567890');
    expect(sessionStorage.getItem('velkor.windowTicket')).toBe('t1');
    void ipc.invoke('demo_running');
    expect(last().url).toMatch(/\/ipc\?window=aiwidget-w-1234567890&ticket=t1$/);
    // a reload finds it in the window's session storage
    window.history.replaceState(null, '', '/');
    vi.resetModules();
    ipc = await vi.importActual<Ipc>('./ipc');
    expect(ipc.windowTicket()).toBe('t1');
  });
});
