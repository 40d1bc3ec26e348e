// Everything the page knows about the link, and the only way it opens,
// closes, records and sends. The link state follows the back end's
// "serial:state" events alone; counting of received and sent bytes is silent
// and reaches its listeners on two timers.
import {
  recordIpcLatency,
  subscribeAhead,
  subscribeMissed,
  subscribeRx,
  subscribeTx,
  type Ahead,
  type MissedDelta,
} from '../ipc/channelClient';
import { errorText, invoke, listen } from '../ipc/ipc';
import { type TextKey, translate } from '../i18n';
import { createStore } from '../store';

export type Iface = 'serial' | 'tcp-client' | 'tcp-server' | 'udp';
export type LinkState = 'connected' | 'disconnected' | 'reconnecting';
/** Which of the two links a state is of: the serial port or the network link. */
export type LinkSide = 'serial' | 'network';
export type Parity = 'none' | 'even' | 'odd';

export interface PortInfo {
  name: string;
  friendly: string;
}

export interface SerialConfig {
  port: string;
  baud: number;
  dataBits: number;
  parity: Parity;
  stopBits: number;
}

export interface NetConfig {
  remoteHost: string;
  remotePort: number;
  localPort: number;
  localHost: string;
}

export interface LocalAddr {
  name: string;
  ip: string;
}

export interface LinkStatus {
  status: LinkState;
  port?: string | null;
  error?: string | null;
  link?: LinkSide | null;
}

/** A send that waits on its link: the bytes of it not gone yet, of how many. */
export interface HeldSend {
  left: number;
  total: number;
}

export interface ConnectionState {
  ports: PortInfo[];
  config: SerialConfig;
  status: LinkState;
  error: string | null;
  rxTotal: number;
  txTotal: number;
  /** frames and received bytes the back end dropped for this page since the last resetRx */
  skippedFrames: number;
  skippedBytes: number;
  /** received and sent bytes the back end's newest totals count beyond what reached this page so far (still on their way): shown on top of rxTotal and txTotal */
  rxAhead: number;
  txAhead: number;
  bps: number;
  iface: Iface;
  net: NetConfig;
  portName: string | null;
  /** the link the last state was of; null before the first and where the back end did not say */
  link: LinkSide | null;
  localAddrs: LocalAddr[];
  /** the send the link waits on, from the back end's "serial:sending" events; null when none (a close cuts it short) */
  heldSend: HeldSend | null;
}

export const DEFAULT_SERIAL_CONFIG: Readonly<SerialConfig> = Object.freeze({
  port: '',
  baud: 115200,
  dataBits: 8,
  parity: 'none',
  stopBits: 1,
});

export const DEFAULT_NET_CONFIG: Readonly<NetConfig> = Object.freeze({
  remoteHost: '127.0.0.1',
  remotePort: 1346,
  localPort: 1347,
  localHost: '0.0.0.0',
});

export const BAUD_RATES: readonly number[] = Object.freeze([
  1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1000000, 2000000, 3000000,
]);

export const IFACES: readonly Iface[] = Object.freeze(['serial', 'tcp-client', 'tcp-server', 'udp'] as Iface[]);

const IFACE_KEYS: Record<Iface, TextKey> = {
  serial: 'iface.serial',
  'tcp-client': 'iface.tcpClient',
  'tcp-server': 'iface.tcpServer',
  udp: 'iface.udp',
};

/** Each interface's name, looked up in the current language on every read. */
export const IFACE_LABELS: Readonly<Record<Iface, string>> = Object.freeze(
  Object.defineProperties({} as Record<Iface, string>, {
    serial: { enumerable: true, get: () => translate(IFACE_KEYS.serial) },
    'tcp-client': { enumerable: true, get: () => translate(IFACE_KEYS['tcp-client']) },
    'tcp-server': { enumerable: true, get: () => translate(IFACE_KEYS['tcp-server']) },
    udp: { enumerable: true, get: () => translate(IFACE_KEYS.udp) },
  }),
);

const COUNTER_TICK_MS = 200;
const RATE_TICK_MS = 500;
const RATE_WINDOW_MS = 1000;
const SAMPLE_KEEP_MS = 2000;

function initialState(): ConnectionState {
  return {
    ports: [],
    config: { ...DEFAULT_SERIAL_CONFIG },
    status: 'disconnected',
    error: null,
    rxTotal: 0,
    txTotal: 0,
    skippedFrames: 0,
    skippedBytes: 0,
    rxAhead: 0,
    txAhead: 0,
    bps: 0,
    iface: 'serial',
    net: { ...DEFAULT_NET_CONFIG },
    portName: null,
    link: null,
    localAddrs: [],
    heldSend: null,
  };
}

// the link state's listeners; the counters change silently and reach their own listeners on a timer
const stateStore = createStore<ConnectionState>(initialState());
const counterSignal = createStore(0);
const current = (): ConnectionState => stateStore.getSnapshot();
let initialised = false;
let countersChanged = false;
let viewFrozen = false;
// rate samples as two parallel rings would be faster still; a plain array with a
// moving head keeps the per-chunk cost at one push
let sampleT: number[] = [];
let sampleN: number[] = [];
let sampleHead = 0;
let timers: ReturnType<typeof setInterval>[] = [];

function replace(patch: Partial<ConnectionState>): void {
  stateStore.patch(patch);
}

function notifyCounters(): void {
  counterSignal.set(counterSignal.getSnapshot() + 1);
}

function isLinkState(v: unknown): v is LinkState {
  return v === 'connected' || v === 'disconnected' || v === 'reconnecting';
}

function asPorts(v: unknown): PortInfo[] {
  if (!Array.isArray(v)) return [];
  const out: PortInfo[] = [];
  for (const p of v) {
    if (p && typeof p === 'object' && typeof (p as PortInfo).name === 'string') {
      const f = (p as PortInfo).friendly;
      out.push({ name: (p as PortInfo).name, friendly: typeof f === 'string' ? f : '' });
    }
  }
  return out;
}

function asAddrs(v: unknown): LocalAddr[] {
  if (!Array.isArray(v)) return [];
  const out: LocalAddr[] = [];
  for (const a of v) {
    if (a && typeof a === 'object' && typeof (a as LocalAddr).ip === 'string') {
      const n = (a as LocalAddr).name;
      out.push({ name: typeof n === 'string' ? n : '', ip: (a as LocalAddr).ip });
    }
  }
  return out;
}

function onLinkStatus(p: unknown): void {
  if (!p || typeof p !== 'object') return;
  const s = p as LinkStatus;
  if (!isLinkState(s.status)) return;
  const port = typeof s.port === 'string' ? s.port : null;
  const link = s.link === 'serial' || s.link === 'network' ? s.link : null;
  // the port box shows the serial port that is open, also to a page that did not open it (after
  // a reload, or in a main window opened again)
  const config = link === 'serial' && s.status !== 'disconnected' && port ? { ...current().config, port } : current().config;
  replace({
    status: s.status,
    error: typeof s.error === 'string' ? s.error : null,
    portName: port,
    link,
    config,
    ...(s.status === 'disconnected' ? { heldSend: null } : {}),
  });
}

// {left, total}; left 0 when the send is over
function onHeldSend(p: unknown): void {
  if (!p || typeof p !== 'object') return;
  const { left, total } = p as Partial<HeldSend>;
  if (typeof left !== 'number' || typeof total !== 'number') return;
  replace({ heldSend: left > 0 ? { left, total } : null });
}

function countRx(n: number): void {
  sampleT.push(Date.now());
  sampleN.push(n);
  stateStore.setSilently({ ...current(), rxTotal: current().rxTotal + n });
  countersChanged = true;
}

function countTx(n: number): void {
  stateStore.setSilently({ ...current(), txTotal: current().txTotal + n });
  countersChanged = true;
}

// What the page missed still counts as received (or sent): the totals are the back end's.
function countMissed(d: MissedDelta): void {
  const c = current();
  stateStore.setSilently({
    ...c,
    rxTotal: c.rxTotal + d.rxBytes,
    txTotal: c.txTotal + d.txBytes,
    skippedFrames: c.skippedFrames + d.frames,
    skippedBytes: c.skippedBytes + d.rxBytes,
  });
  countersChanged = true;
}

function takeAhead(a: Ahead): void {
  const c = current();
  if (c.rxAhead === a.rxBytes && c.txAhead === a.txBytes) return;
  stateStore.setSilently({ ...c, rxAhead: a.rxBytes, txAhead: a.txBytes });
  countersChanged = true;
}

function counterTick(): void {
  if (!countersChanged) return;
  countersChanged = false;
  notifyCounters();
}

function rateTick(): void {
  const now = Date.now();
  while (sampleHead < sampleT.length && now - sampleT[sampleHead] > SAMPLE_KEEP_MS) sampleHead++;
  if (sampleHead > 1024 && sampleHead * 2 > sampleT.length) {
    sampleT = sampleT.slice(sampleHead);
    sampleN = sampleN.slice(sampleHead);
    sampleHead = 0;
  }
  let sum = 0;
  for (let i = sampleT.length - 1; i >= sampleHead; i--) {
    if (now - sampleT[i] > RATE_WINDOW_MS) break;
    sum += sampleN[i];
  }
  if (sum !== current().bps) {
    stateStore.setSilently({ ...current(), bps: sum });
    notifyCounters();
  }
}

async function init(): Promise<void> {
  if (initialised) return;
  initialised = true;
  listen('serial:ports-changed', (p) => replace({ ports: asPorts(p) }));
  listen('serial:state', onLinkStatus);
  listen('serial:sending', onHeldSend);
  subscribeRx((c) => {
    recordIpcLatency(c.emitTs);
    countRx(c.bytes.length);
  });
  subscribeTx((c) => countTx(c.bytes.length));
  subscribeMissed(countMissed);
  subscribeAhead(takeAhead);
  timers = [setInterval(counterTick, COUNTER_TICK_MS), setInterval(rateTick, RATE_TICK_MS)];
  // asked separately: a machine without serial ports support still lists its addresses
  const [ports, addrs] = await Promise.allSettled([invoke<unknown>('list_ports'), invoke<unknown>('list_local_addrs')]);
  if (ports.status === 'fulfilled') replace({ ports: asPorts(ports.value) });
  if (addrs.status === 'fulfilled') replace({ localAddrs: asAddrs(addrs.value) });
  if (ports.status === 'rejected') throw ports.reason;
}

async function openPort(): Promise<void> {
  replace({ error: null });
  try {
    if (current().iface === 'serial') {
      if (!current().config.port) throw translate('tb.selectPortFirst');
      await invoke('open_port', { config: { ...current().config } });
    } else {
      const n = current().net;
      await invoke('open_net', {
        config: {
          kind: current().iface,
          remoteHost: n.remoteHost,
          remotePort: n.remotePort,
          localPort: n.localPort,
          localHost: n.localHost,
        },
      });
    }
  } catch (e) {
    replace({ error: errorText(e) });
    throw e;
  }
}

export const connectionStore = {
  init,
  getSnapshot: current,
  subscribe: stateStore.subscribe,
  subscribeCounters: counterSignal.subscribe,
  setConfig(patch: Partial<SerialConfig>): void {
    replace({ config: { ...current().config, ...patch } });
  },
  setNet(patch: Partial<NetConfig>): void {
    replace({ net: { ...current().net, ...patch } });
  },
  setIface(iface: Iface): void {
    replace({ iface });
  },
  setError(error: string | null): void {
    replace({ error });
  },
  openPort,
  closePort(): Promise<unknown> {
    return invoke(current().iface === 'serial' ? 'close_port' : 'close_net');
  },
  /**
   * The road of every send in the page. Handed to the socket at once, nothing awaited first:
   * the back end writes a link's sends in the order they came, so the device gets them in
   * the order they were made, also when a script sends several without waiting.
   */
  sendData(mode: 'ascii' | 'hex', text: string): Promise<unknown> {
    return invoke('send_data', { mode, text });
  },
  startRecord(path: string): Promise<unknown> {
    return invoke('start_record', { path });
  },
  stopRecord(): Promise<unknown> {
    return invoke('stop_record');
  },
  resetRx(): void {
    sampleT = [];
    sampleN = [];
    sampleHead = 0;
    stateStore.setSilently({ ...current(), rxTotal: 0, bps: 0, skippedFrames: 0, skippedBytes: 0 });
    notifyCounters();
  },
  setViewFrozen(flag: boolean): void {
    viewFrozen = flag;
  },
  isViewFrozen: (): boolean => viewFrozen,
};

/** Back to the page-load state; tests only. */
export function resetConnectionStoreForTest(): void {
  for (const t of timers) clearInterval(t);
  timers = [];
  stateStore.setSilently(initialState());
  initialised = false;
  countersChanged = false;
  viewFrozen = false;
  sampleT = [];
  sampleN = [];
  sampleHead = 0;
}
