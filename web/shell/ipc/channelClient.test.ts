import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { framesMessage, rxMessage, txMessage } from '../../tests/busWriter';

type Client = typeof import('./channelClient');
type Mock = typeof import('../../tests/ipcMock');

let cc: Client;
let ipc: Mock['ipcMock'];
let errors: unknown[][];

const rxMsg = (bytes: number[], emitTs = 0) => rxMessage({ tsFirst: 1, tsLast: 1, emitTs, bytes });
const txMsg = (bytes: number[]) => txMessage({ ts: 7, bytes });
const framesMsg = (emitTs: number) =>
  framesMessage({
    emitTs,
    total: 1,
    errors: 0,
    dropped: 0,
    rows: [{ tplId: 't', tplName: 'T', color: '#fff', tsMs: 1, seq: 0, len: 2, valid: true, error: null, fields: [] }],
  });

beforeEach(async () => {
  vi.resetModules();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  ipc.handle('ipc_subscribe', () => null);
  cc = await import('./channelClient');
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => {
    errors.push(a);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('registration', () => {
  it('registers the channel once for every kind of subscriber', async () => {
    cc.subscribeRx(() => {});
    cc.subscribeRx(() => {}); // while the first registration is pending
    cc.subscribeTx(() => {});
    cc.subscribeFrames(() => {});
    await flush();
    expect(ipc.count('ipc_subscribe')).toBe(1);
    expect(JSON.parse(JSON.stringify(ipc.calls[0].args))).toEqual({ channel: { __channel__: expect.any(Number) } });
  });

  it('a failed registration logs, clears the flag and lets the next subscribe try again', async () => {
    ipc.handle('ipc_subscribe', () => {
      throw 'state lock broken';
    });
    await expect(cc.ensureBusSubscribed()).rejects.toBe('state lock broken');
    expect(errors[0][0]).toBe('binbus 注册失败');
    expect(cc.isBusSubscribed()).toBe(false);
    ipc.handle('ipc_subscribe', () => null);
    await cc.ensureBusSubscribed();
    expect(ipc.count('ipc_subscribe')).toBe(2);
    expect(cc.isBusSubscribed()).toBe(true);
  });
});

describe('dispatch', () => {
  it('hands each kind to its own subscribers', async () => {
    const rx: number[][] = [];
    const tx: number[][] = [];
    const frames: number[] = [];
    cc.subscribeRx((c) => rx.push([...c.bytes]));
    cc.subscribeTx((c) => tx.push([...c.bytes]));
    cc.subscribeFrames((b) => frames.push(b.rows.length));
    await flush();
    ipc.push(rxMsg([1, 2]));
    ipc.push(txMsg([3]));
    ipc.push(framesMsg(0));
    expect(rx).toEqual([[1, 2]]);
    expect(tx).toEqual([[3]]);
    expect(frames).toEqual([1]);
  });

  it.each([
    ['an empty message', new ArrayBuffer(0)],
    ['kind 0', new Uint8Array([0, 1, 2]).buffer],
    ['kind 7', new Uint8Array([7]).buffer],
    ['kind 255', new Uint8Array([255, 0]).buffer],
  ])('ignores %s without a log line', async (_n, buf) => {
    const seen = vi.fn();
    cc.subscribeRx(seen);
    await flush();
    ipc.push(buf);
    expect(seen).not.toHaveBeenCalled();
    expect(errors).toEqual([]);
  });

  it('takes byte views and ignores other payload forms', async () => {
    const seen: number[][] = [];
    cc.subscribeRx((c) => seen.push([...c.bytes]));
    await flush();
    const whole = new Uint8Array(rxMsg([9]));
    ipc.push(whole);
    const padded = new Uint8Array(whole.length + 4);
    padded.set(whole, 2);
    ipc.push(padded.subarray(2, 2 + whole.length));
    ipc.push('not bytes');
    ipc.push({ length: 3 });
    expect(seen).toEqual([[9], [9]]);
  });

  it('drops a truncated message with "binbus 解码失败" and reads the next one afresh', async () => {
    const seen: number[][] = [];
    cc.subscribeRx((c) => seen.push([...c.bytes]));
    await flush();
    ipc.push(new Uint8Array([2, 0, 0, 0]).buffer);
    ipc.push(rxMsg([5]));
    expect(errors.map((e) => e[0])).toEqual(['binbus 解码失败']);
    expect(seen).toEqual([[5]]);
  });

  it('a throwing received-bytes handler is logged and the others still get the chunk', async () => {
    const got: string[] = [];
    cc.subscribeRx(() => {
      throw new Error('view broke');
    });
    cc.subscribeRx(() => got.push('counters'));
    cc.subscribeTx(() => {
      throw new Error('console broke');
    });
    cc.subscribeTx(() => got.push('tx'));
    await flush();
    ipc.push(rxMsg([1]));
    ipc.push(txMsg([1]));
    expect(got).toEqual(['counters', 'tx']);
    expect(errors.map((e) => e[0])).toEqual(['binbus 解码失败', 'binbus 解码失败']);
  });

  it('a handler that removes itself does not stop the others of that message', async () => {
    const got: string[] = [];
    const off = cc.subscribeRx(() => {
      got.push('a');
      off();
    });
    cc.subscribeRx(() => got.push('b'));
    await flush();
    ipc.push(rxMsg([1]));
    ipc.push(rxMsg([1]));
    expect(got).toEqual(['a', 'b', 'b']);
  });
});

describe('frames fan-out', () => {
  it('starts on the next turn, guards each handler and records the latency', async () => {
    const got: string[] = [];
    cc.subscribeFrames(() => {
      throw new Error('table broke');
    });
    cc.subscribeFrames(() => got.push('plot'));
    expect(ipc.count('ipc_subscribe')).toBe(0);
    await flush();
    expect(ipc.count('ipc_subscribe')).toBe(1);
    ipc.push(framesMsg(Date.now() - 5));
    expect(got).toEqual(['plot']);
    expect(errors.map((e) => e[0])).toEqual(['framesBus handler 异常']);
    const lat = cc.takeIpcLatency();
    expect(lat.n).toBe(1);
    expect(lat.avg).toBeGreaterThanOrEqual(5);
  });

  it('a removed handler gets nothing more', async () => {
    const seen = vi.fn();
    const off = cc.subscribeFrames(seen);
    await flush();
    ipc.push(framesMsg(0));
    off();
    ipc.push(framesMsg(0));
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe('latency meter', () => {
  it('counts delays between 0 and 60 s and resets on take', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    expect(cc.takeIpcLatency()).toEqual({ avg: 0, max: 0, n: 0 });
    cc.recordIpcLatency(1_000_000 - 10);
    cc.recordIpcLatency(1_000_000 - 30);
    cc.recordIpcLatency(0); // no time
    cc.recordIpcLatency(1_000_000 + 5); // in the future
    cc.recordIpcLatency(1_000_000 - 60_001); // too old
    cc.recordIpcLatency(1_000_000 - 60_000);
    expect(cc.takeIpcLatency()).toEqual({ avg: (10 + 30 + 60000) / 3, max: 60000, n: 3 });
    expect(cc.takeIpcLatency()).toEqual({ avg: 0, max: 0, n: 0 });
  });
});
