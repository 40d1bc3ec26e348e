import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rxMessage, totalsMessage, txMessage } from '../../tests/busWriter';
import { BUS_PREVIEW } from '../ipc/busLayout';

type Store = typeof import('./connectionStore');
type Mock = typeof import('../../tests/ipcMock');

let cs: Store;
let ipc: Mock['ipcMock'];

const rxMsg = (n: number, emitTs = 0) => rxMessage({ tsFirst: 1, tsLast: 1, emitTs, bytes: new Uint8Array(n) });
const txMsg = (n: number) => txMessage({ ts: 7, bytes: new Uint8Array(n) });

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
  vi.resetModules();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  ipc.handle('ipc_subscribe', () => null);
  ipc.handle('list_ports', () => [{ name: '/dev/ttyUSB0', friendly: 'CP2102' }]);
  ipc.handle('list_local_addrs', () => [{ name: 'eth0', ip: '192.168.1.5' }]);
  cs = await import('./connectionStore');
});

afterEach(() => {
  cs.resetConnectionStoreForTest();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start-up', () => {
  it('starts once and lists ports and local addresses', async () => {
    await cs.connectionStore.init();
    await cs.connectionStore.init();
    expect(ipc.count('list_ports')).toBe(1);
    expect(ipc.count('ipc_subscribe')).toBe(1);
    const s = cs.connectionStore.getSnapshot();
    expect(s.ports).toEqual([{ name: '/dev/ttyUSB0', friendly: 'CP2102' }]);
    expect(s.localAddrs).toEqual([{ name: 'eth0', ip: '192.168.1.5' }]);
    expect(s.status).toBe('disconnected');
    expect(s.config).toEqual(cs.DEFAULT_SERIAL_CONFIG);
    expect(s.net).toEqual({ remoteHost: '127.0.0.1', remotePort: 1346, localPort: 1347, localHost: '0.0.0.0' });
  });

  it('asks for local addresses even when the port list fails, and rejects with that failure', async () => {
    ipc.handle('list_ports', () => {
      throw '枚举串口失败';
    });
    await expect(cs.connectionStore.init()).rejects.toBe('枚举串口失败');
    expect(cs.connectionStore.getSnapshot().ports).toEqual([]);
    expect(cs.connectionStore.getSnapshot().localAddrs).toEqual([{ name: 'eth0', ip: '192.168.1.5' }]);
  });

  it('ignores a failing address list', async () => {
    ipc.handle('list_local_addrs', () => {
      throw 'no';
    });
    await cs.connectionStore.init();
    expect(cs.connectionStore.getSnapshot().localAddrs).toEqual([]);
    expect(cs.connectionStore.getSnapshot().ports).toHaveLength(1);
  });

  it('follows the port list event', async () => {
    await cs.connectionStore.init();
    const seen = vi.fn();
    cs.connectionStore.subscribe(seen);
    ipc.fire('serial:ports-changed', [{ name: '/dev/ttyACM0', friendly: 'x' }]);
    expect(cs.connectionStore.getSnapshot().ports).toEqual([{ name: '/dev/ttyACM0', friendly: 'x' }]);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe('link state', () => {
  it('changes only through "serial:state"; an event without an error clears the last one', async () => {
    await cs.connectionStore.init();
    ipc.handle('open_port', () => {
      throw '打开串口失败: busy';
    });
    cs.connectionStore.setConfig({ port: '/dev/ttyUSB0' });
    await expect(cs.connectionStore.openPort()).rejects.toBe('打开串口失败: busy');
    expect(cs.connectionStore.getSnapshot().error).toBe('打开串口失败: busy');
    expect(cs.connectionStore.getSnapshot().status).toBe('disconnected');

    ipc.handle('open_port', () => null);
    await cs.connectionStore.openPort();
    expect(cs.connectionStore.getSnapshot().status).toBe('disconnected');
    ipc.fire('serial:state', { status: 'reconnecting', port: '/dev/ttyUSB0', error: '串口设备已移除，等待重新接入…' });
    expect(cs.connectionStore.getSnapshot().error).toBe('串口设备已移除，等待重新接入…');
    ipc.fire('serial:state', { status: 'connected', port: '/dev/ttyUSB0', error: null });
    const s = cs.connectionStore.getSnapshot();
    expect(s.status).toBe('connected');
    expect(s.error).toBeNull();
    expect(s.portName).toBe('/dev/ttyUSB0');
    ipc.fire('serial:state', { status: 'disconnected', port: null, error: null });
    expect(cs.connectionStore.getSnapshot().portName).toBeNull();
  });

  it('refuses a serial open without a port and calls nothing, in the interface language', async () => {
    await expect(cs.connectionStore.openPort()).rejects.toBe('请先选择串口');
    expect(cs.connectionStore.getSnapshot().error).toBe('请先选择串口');
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    try {
      // a script's or the assistant's openPort meets the same refusal as the toolbar
      await expect(cs.connectionStore.openPort()).rejects.toBe('Select a serial port first');
    } finally {
      localStorage.removeItem('vs.settings');
    }
    expect(ipc.count('open_port')).toBe(0);
  });

  it('opens the chosen network interface with the edited settings', async () => {
    ipc.handle('open_net', () => null);
    cs.connectionStore.setIface('tcp-server');
    cs.connectionStore.setNet({ localPort: 0, localHost: '127.0.0.1' });
    await cs.connectionStore.openPort();
    expect(ipc.calls.find((c) => c.cmd === 'open_net')!.args).toEqual({
      config: { kind: 'tcp-server', remoteHost: '127.0.0.1', remotePort: 1346, localPort: 0, localHost: '127.0.0.1' },
    });
  });

  it('closes with the command of the chosen interface', async () => {
    ipc.handle('close_port', () => null);
    ipc.handle('close_net', () => null);
    await cs.connectionStore.closePort();
    cs.connectionStore.setIface('udp');
    await cs.connectionStore.closePort();
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['close_port', 'close_net']);
  });

  it('hands every send to the back end at once, in the order made, none waiting for an answer', () => {
    ipc.handle('send_data', () => new Promise(() => {}));
    const texts = ['select', 'write', 'save'];
    for (const t of texts) void cs.connectionStore.sendData('ascii', t);
    expect(ipc.calls.map((c) => c.args.text)).toEqual(texts);
  });

  it('passes send and recording failures to the caller unchanged', async () => {
    ipc.handle('send_data', () => {
      throw '串口未连接';
    });
    await expect(cs.connectionStore.sendData('hex', 'AA')).rejects.toBe('串口未连接');
    expect(ipc.calls.at(-1)!.args).toEqual({ mode: 'hex', text: 'AA' });
    expect(cs.connectionStore.getSnapshot().error).toBeNull();
    ipc.handle('start_record', () => null);
    await cs.connectionStore.startRecord('/tmp/a.log');
    expect(ipc.calls.at(-1)).toEqual({ cmd: 'start_record', args: { path: '/tmp/a.log' } });
  });
});

describe('counting', () => {
  it('counts silently and notifies the counter listeners within 200 ms', async () => {
    await cs.connectionStore.init();
    const state = vi.fn();
    const counters = vi.fn();
    cs.connectionStore.subscribe(state);
    cs.connectionStore.subscribeCounters(counters);
    for (let i = 0; i < 50; i++) ipc.push(rxMsg(10));
    ipc.push(txMsg(3));
    expect(cs.connectionStore.getSnapshot().rxTotal).toBe(500);
    expect(cs.connectionStore.getSnapshot().txTotal).toBe(3);
    expect(counters).not.toHaveBeenCalled();
    vi.advanceTimersByTime(200);
    expect(counters).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(200); // nothing new: no notification
    expect(counters).toHaveBeenCalledTimes(1);
    expect(state).not.toHaveBeenCalled();
  });

  it('reports the bytes of the last second every 500 ms', async () => {
    await cs.connectionStore.init();
    ipc.push(rxMsg(1000));
    vi.advanceTimersByTime(400);
    ipc.push(rxMsg(536));
    vi.advanceTimersByTime(100); // t = 500
    expect(cs.connectionStore.getSnapshot().bps).toBe(1536);
    vi.advanceTimersByTime(1000); // t = 1500: the first sample is 1500 ms old
    expect(cs.connectionStore.getSnapshot().bps).toBe(0);
    expect(cs.connectionStore.getSnapshot().rxTotal).toBe(1536);
  });

  it('resetRx clears the receive side and notifies at once', async () => {
    await cs.connectionStore.init();
    ipc.push(rxMsg(64));
    ipc.push(txMsg(2));
    vi.advanceTimersByTime(500);
    const counters = vi.fn();
    cs.connectionStore.subscribeCounters(counters);
    cs.connectionStore.resetRx();
    expect(counters).toHaveBeenCalledTimes(1);
    const s = cs.connectionStore.getSnapshot();
    expect([s.rxTotal, s.bps, s.txTotal]).toEqual([0, 0, 2]);
    vi.advanceTimersByTime(500);
    expect(cs.connectionStore.getSnapshot().bps).toBe(0);
  });

  it('shows what the newest totals count beyond what arrived, whatever a clear reset before', async () => {
    await cs.connectionStore.init();
    const sums = { registration: 1, total: 0, errors: 0, dropped: 0, txBytes: 0, templates: [] };
    const shown = () => {
      const s = cs.connectionStore.getSnapshot();
      return { rx: s.rxTotal + s.rxAhead, tx: s.txTotal + s.txAhead, skipped: s.skippedBytes };
    };
    ipc.push(totalsMessage({ ...sums, rxBytes: 0 }));
    ipc.push(rxMsg(100));
    // the back end has sent 1000 bytes, 900 of them still on their way
    ipc.push(totalsMessage({ ...sums, rxBytes: 1000, txBytes: 2 }, BUS_PREVIEW));
    expect(shown()).toEqual({ rx: 1000, tx: 2, skipped: 0 });
    // a clear counts from here on: what is on its way was sent after what it cleared
    cs.connectionStore.resetRx();
    expect(shown()).toMatchObject({ rx: 900 });
    ipc.push(rxMsg(300));
    expect(shown()).toMatchObject({ rx: 900 });
    // in-order totals behind it say 400 were dropped: missed, no longer ahead
    ipc.push(totalsMessage({ ...sums, rxBytes: 800 }));
    expect(shown()).toEqual({ rx: 900, tx: 2, skipped: 400 });
    ipc.push(rxMsg(200));
    ipc.push(txMsg(2));
    expect(shown()).toEqual({ rx: 900, tx: 2, skipped: 400 });
    expect(cs.connectionStore.getSnapshot().rxAhead).toBe(0);
    ipc.push(rxMsg(10));
    expect(shown()).toMatchObject({ rx: 910 });
  });

  it('keeps the view-frozen flag without notifying', () => {
    const state = vi.fn();
    cs.connectionStore.subscribe(state);
    cs.connectionStore.setViewFrozen(true);
    expect(cs.connectionStore.isViewFrozen()).toBe(true);
    expect(state).not.toHaveBeenCalled();
  });
});

it('has exactly the members of its interface', () => {
  expect(Object.keys(cs.connectionStore).sort()).toEqual(
    [
      'init',
      'getSnapshot',
      'subscribe',
      'subscribeCounters',
      'setConfig',
      'setNet',
      'setIface',
      'setError',
      'openPort',
      'closePort',
      'sendData',
      'startRecord',
      'stopRecord',
      'resetRx',
      'setViewFrozen',
      'isViewFrozen',
    ].sort(),
  );
  expect(cs.BAUD_RATES).toHaveLength(14);
  expect(cs.IFACES).toEqual(['serial', 'tcp-client', 'tcp-server', 'udp']);
  expect(cs.IFACE_LABELS['tcp-client']).toBe('TCP 客户端');
});
