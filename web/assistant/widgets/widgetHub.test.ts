import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FrameRow } from '../../shell/ipc/busDecode';
import { frameRow, numField, textField } from '../../tests/frameBatches';
import type { ChatState } from '../chat/aiChatEngine';
import {
  createWidgetHub,
  hubAppRequest,
  hubAskRequest,
  hubCall,
  hubSendRequest,
  openHubPort,
  watchChatFeed,
  widgetSnapshot,
  type HubDeps,
  type HubPort,
  type SnapshotSources,
  type WidgetSnapshot,
} from './widgetHub';
import { AIW } from '../../shell/embeds/widgetMessages';

/** A port that keeps what is posted on it. */
function recordingPort(): HubPort & { posts: Record<string, unknown>[] } {
  const posts: Record<string, unknown>[] = [];
  return { posts, postMessage: (m) => posts.push(m as Record<string, unknown>), close() {}, onmessage: null };
}

function hubDeps(over: Partial<HubDeps> = {}) {
  const frames: ((b: { rows: FrameRow[] }) => void)[] = [];
  const frameQueue: (() => void)[] = [];
  const themeListeners: (() => void)[] = [];
  const port = recordingPort();
  const deps: HubDeps = {
    openPort: () => port,
    requestFrame: (cb) => frameQueue.push(cb),
    subscribeFrames: (h) => {
      frames.push(h);
      return () => {};
    },
    subscribeThemeSources: (l) => {
      themeListeners.push(l);
      return () => {};
    },
    widgetSendAllowed: () => true,
    requestAsk: () => ({ ok: true, queued: false }),
    sendData: async () => null,
    runAppAction: async () => ({ ok: true, data: '' }),
    snapshot: (): WidgetSnapshot => ({ status: 'connected', port: 'COM1 @ 9600', fields: { fromStore: 1 } }),
    readTheme: () => ({ vars: { '--bg': '#000' }, theme: 'dark' }),
    watchChat: () => () => {},
    postFeed: () => {},
    ...over,
  };
  return { deps, port, frames, frameQueue, themeListeners };
}

const snaps = (port: { posts: Record<string, unknown>[] }) =>
  port.posts.filter((p) => p.type === AIW.snap).map((p) => p.snap as WidgetSnapshot);

describe('widgetSnapshot', () => {
  const sources = (over: Partial<ReturnType<SnapshotSources['getConnection']>> = {}): SnapshotSources => ({
    getConnection: () => ({ iface: 'serial', status: 'disconnected', config: { port: '', baud: 115200 }, portName: null, ...over }),
    getRulesState: () => ({
      rules: {
        templates: [
          { enabled: true, fields: [{ name: 'temp' }, { name: 'none' }, { name: 'mode' }] },
          { enabled: false, fields: [{ name: 'hidden' }] },
        ],
      },
    }),
    getVariable: (n) => ({ temp: 21.5, mode: 'auto', hidden: 1, extra: 7 })[n],
    listVariables: () => [{ name: 'extra' }, { name: 'temp' }, { name: 'hidden' }],
  });

  it('reads the link and the values of enabled templates first, then the other variables', () => {
    const s = widgetSnapshot(sources());
    expect(s.port).toBe(' @ 115200');
    expect(s.status).toBe('disconnected');
    // a variable of a disabled template still counts as a variable
    expect(Object.entries(s.fields)).toEqual([
      ['temp', 21.5],
      ['mode', 'auto'],
      ['extra', 7],
      ['hidden', 1],
    ]);
  });

  it.each([
    ['tcp-client', '10.0.0.2:502', '10.0.0.2:502'],
    ['udp', null, ''],
  ])('a %s link reports its port name', (iface, portName, want) => {
    expect(widgetSnapshot(sources({ iface, portName })).port).toBe(want);
  });
});

describe('the hub on a fake clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
  });
  afterEach(() => vi.useRealTimers());

  it('posts a snapshot at most every 500 ms while batches come, carrying every value since the last', () => {
    const { deps, port, frames } = hubDeps();
    createWidgetHub(deps);
    const feed = (i: number) =>
      frames[0]({
        rows: [frameRow({ tplId: 't', fields: [numField('a', i), numField('fromStore', 100 + i)] })],
      });
    for (let i = 0; i < 12; i++) {
      feed(i);
      vi.advanceTimersByTime(100);
    }
    expect(snaps(port).map((s) => s.fields)).toEqual([
      { fromStore: 100, a: 0 },
      { fromStore: 105, a: 5 },
      { fromStore: 110, a: 10 },
    ]);
    // the batch after the last post waits for the next batch 500 ms on; no frames, no post
    vi.advanceTimersByTime(5000);
    expect(snaps(port)).toHaveLength(3);
    frames[0]({ rows: [frameRow({ tplId: 't', valid: false, fields: [textField('b', 'bad row')] })] });
    expect(snaps(port)[3].fields).toEqual({ fromStore: 111, a: 11, b: 'bad row' });
  });

  it('posts the theme once per animation frame however many changes come before it', () => {
    const { deps, port, frameQueue, themeListeners } = hubDeps();
    createWidgetHub(deps);
    themeListeners[0]();
    themeListeners[0]();
    port.onmessage?.({ data: { type: AIW.themeReq } } as MessageEvent);
    expect(frameQueue).toHaveLength(1);
    frameQueue.shift()!();
    port.onmessage?.({ data: { type: AIW.themeReq } } as MessageEvent);
    frameQueue.shift()!();
    expect(port.posts.filter((p) => p.type === AIW.theme)).toEqual([
      { type: AIW.theme, vars: { '--bg': '#000' }, theme: 'dark' },
      { type: AIW.theme, vars: { '--bg': '#000' }, theme: 'dark' },
    ]);
  });

  it('pushes the chat feed at once on a change of phase, otherwise at most every 200 ms', () => {
    let notify = () => {};
    const engine = {
      getSnapshot: () => ({ sessions: [], activeId: '', streaming: true }) as unknown as ChatState,
      subscribe: (l: () => void) => {
        notify = l;
        return () => {};
      },
      updateChatFeedBridge: () => {},
    };
    let phase = 'idle';
    const pushes: [number, string][] = [];
    const stop = watchChatFeed(
      () => pushes.push([Date.now() - 10_000, phase]),
      engine,
      () => phase,
    );
    let t = 0;
    const at = (ms: number, p: string) => {
      vi.advanceTimersByTime(ms - t);
      t = ms;
      phase = p;
      notify();
    };
    at(10, 'thinking');
    at(20, 'thinking');
    at(60, 'thinking');
    at(230, 'thinking');
    at(460, 'streaming');
    at(470, 'streaming');
    stop();
    vi.advanceTimersByTime(1000);
    // the forced first check; a phase change at once; the push delayed at 20 goes at 220, the
    // one delayed at 230 at 430; the one pending at 470 is cancelled by the stop
    expect(pushes).toEqual([
      [0, 'idle'],
      [10, 'thinking'],
      [220, 'thinking'],
      [430, 'thinking'],
      [460, 'streaming'],
    ]);
  });

  it('a request without an answer fails with its time-out text after 5000 ms', async () => {
    const send = hubSendRequest('ascii', 'x');
    const ask = hubAskRequest('q');
    const seen: string[] = [];
    send.catch((e: Error) => seen.push(e.message));
    ask.catch((e: Error) => seen.push(e.message));
    await vi.advanceTimersByTimeAsync(4999);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(['发送请求超时（主窗口未响应）', '提问请求超时（主窗口未响应）']);
  });
});

describe('requests across windows (two channel connections)', () => {
  let stop = () => {};
  afterEach(() => stop());

  function realHub(over: Partial<HubDeps> = {}) {
    const h = hubDeps({ openPort: openHubPort, ...over });
    stop = createWidgetHub(h.deps);
    return h;
  }

  it('answers each window its own request and refuses while sending is off', async () => {
    let allowed = false;
    const sent: [string, string][] = [];
    realHub({
      widgetSendAllowed: () => allowed,
      sendData: async (mode, text) => {
        if (text === 'boom') throw '串口未打开';
        sent.push([mode, text]);
      },
      requestAsk: (t) => ({ ok: true, queued: t === 'later' }),
    });
    // the refusal says where the switch is
    const where = '在 设置 → AI 服务 中打开“允许发送数据”（先打开“允许 AI 安装扩展”，这个开关才会出现）';
    await expect(hubSendRequest('hex', 'AA')).rejects.toThrow(`小部件发送权限未开启：${where}`);
    await expect(hubAskRequest('q')).rejects.toThrow(`小部件发送权限未开启（ask 需要该权限）：${where}`);
    allowed = true;
    // replies reach every connection; each request takes only its own
    const results = await Promise.allSettled([
      hubSendRequest('ascii', 'hi'),
      hubSendRequest('hex', 'boom'),
      hubAskRequest('later'),
      hubAskRequest('   '),
    ]);
    expect(results.map((r) => (r.status === 'fulfilled' ? 'ok' : (r.reason as Error).message))).toEqual([
      'ok',
      '串口未打开',
      'ok',
      '提问内容为空',
    ]);
    expect(sent).toEqual([['ascii', 'hi']]);
  });

  it("a post reaches the other window's connection and never the poster's own", async () => {
    const hubSaw: unknown[] = [];
    const { frames } = realHub({
      openPort: () => {
        const bc = openHubPort();
        return {
          postMessage: (m) => bc.postMessage(m),
          close: () => bc.close(),
          set onmessage(h: HubPort['onmessage']) {
            bc.onmessage = (ev) => {
              hubSaw.push(ev.data);
              h?.(ev);
            };
          },
          get onmessage() {
            return bc.onmessage;
          },
        };
      },
    });
    const other = openHubPort();
    const got: unknown[] = [];
    other.onmessage = (ev) => got.push(ev.data);
    frames[0]({ rows: [frameRow({ tplId: 't', fields: [numField('v', 3)] })] });
    other.postMessage({ type: AIW.x2w, from: 'w1', topic: 't', data: 1 });
    await vi.waitFor(() => expect(hubSaw).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 30));
    expect(got).toEqual([{ type: AIW.snap, snap: { status: 'connected', port: 'COM1 @ 9600', fields: { fromStore: 1, v: 3 } } }]);
    expect(hubSaw).toEqual([{ type: AIW.x2w, from: 'w1', topic: 't', data: 1 }]);
    other.close();
  });

  it("runs a desktop widget's app action in the main window and carries its answer back", async () => {
    const calls: [string, unknown][] = [];
    realHub({
      runAppAction: async (kind, args) => {
        calls.push([kind, args]);
        return kind === 'listWidgets' ? { ok: true, data: [{ name: 'w' }] } : { ok: false, err: '未知动作：x' };
      },
    });
    expect(await hubAppRequest('listWidgets', { a: 1 })).toEqual({ ok: true, data: [{ name: 'w' }] });
    expect(await hubAppRequest('x', null)).toEqual({ ok: false, err: '未知动作：x' });
    expect(calls).toEqual([
      ['listWidgets', { a: 1 }],
      ['x', {}],
    ]);
  });

  it("a window's requests made without waiting share one connection, posted in the order made", async () => {
    let opens = 0;
    let closed = 0;
    const posted: Record<string, unknown>[] = [];
    const port: HubPort = {
      postMessage: (m) => posted.push(m as Record<string, unknown>),
      close: () => closed++,
      onmessage: null,
    };
    const openPort = () => {
      opens++;
      return port;
    };
    const texts = ['select', 'write', 'save'];
    const sends = texts.map((text) => hubCall(AIW.sendReq, { mode: 'ascii', text }, 'late', openPort));
    expect(opens).toBe(1);
    expect(posted.map((m) => m.text)).toEqual(texts);
    // answers in any order reach their own requests; the connection goes with the last
    for (const m of [...posted].reverse()) {
      port.onmessage?.(new MessageEvent('message', { data: { type: AIW.sendRes, reqId: m.reqId, ok: true } }));
    }
    await Promise.all(sends);
    expect(closed).toBe(1);
    const next = hubCall(AIW.sendReq, { mode: 'ascii', text: '' }, 'late', openPort);
    expect(opens).toBe(2);
    port.onmessage?.(new MessageEvent('message', { data: { type: AIW.sendRes, reqId: posted[3].reqId, ok: true } }));
    await next;
  });

  it('a request whose channel cannot be opened fails at once with that text', async () => {
    const t0 = Date.now();
    await expect(
      hubCall(AIW.sendReq, { mode: 'ascii', text: '' }, 'late', () => {
        throw new Error('BroadcastChannel is not defined');
      }),
    ).rejects.toThrow('BroadcastChannel is not defined');
    expect(Date.now() - t0).toBeLessThan(1000);
  });
});
