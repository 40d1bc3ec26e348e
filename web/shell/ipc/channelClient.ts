// The page's end of the binary channel: one registration per page, decoding,
// and the fan-out to every consumer of received bytes, sent bytes and frames.
import { BinaryChannel, invoke } from './ipc';
import {
  BUS_FRAMES,
  BUS_GAP,
  BUS_PREVIEW,
  BUS_RX,
  BUS_TOTALS,
  BUS_TX,
  decodeFrameBatch,
  decodeRxChunk,
  decodeTotals,
  decodeTxChunk,
  type FrameBatch,
  type RxChunk,
  type TxChunk,
} from './busDecode';
import { ChannelTally, NOT_AHEAD, sameAhead, type Ahead, type MissedDelta } from './channelTally';

export type { ChannelTotals, FrameBatch, FrameRow, FrameField, RxChunk, TxChunk } from './busDecode';
export type { Ahead, MissedDelta } from './channelTally';
export { addTemplateCounts, NOT_AHEAD } from './channelTally';
export { base64ToBytes, decodeFrameBatch, decodeRxChunk, decodeTxChunk } from './busDecode';

type Handler<T> = (item: T) => void;

let registered = false;
const busFrameHandlers = new Set<Handler<FrameBatch>>();
const rxHandlers = new Set<Handler<RxChunk>>();
const txHandlers = new Set<Handler<TxChunk>>();
const frameHandlers = new Set<Handler<FrameBatch>>();
const missedHandlers = new Set<Handler<MissedDelta>>();
const gapHandlers = new Set<Handler<void>>();
const aheadHandlers = new Set<Handler<Ahead>>();
let tally = new ChannelTally();
let shownAhead: Ahead = NOT_AHEAD;
let framesBusStart: Promise<void> | null = null;

let latencySum = 0;
let latencyCount = 0;
let latencyMax = 0;

/** Registers the channel once per page; a failure clears the flag so the next subscribe tries again. */
export function ensureBusSubscribed(): Promise<void> {
  if (registered) return Promise.resolve();
  registered = true;
  const channel = new BinaryChannel<ArrayBuffer>(onChannelMessage);
  return invoke('ipc_subscribe', { channel }).then(
    () => undefined,
    (e) => {
      registered = false;
      console.error('binbus 注册失败', e);
      throw e;
    },
  );
}

function onChannelMessage(data: unknown): void {
  if (data instanceof ArrayBuffer) {
    dispatchBusMessage(data);
  } else if (ArrayBuffer.isView(data)) {
    const v = data as ArrayBufferView;
    if (v.byteOffset === 0 && v.byteLength === v.buffer.byteLength && v.buffer instanceof ArrayBuffer) {
      dispatchBusMessage(v.buffer);
    } else {
      dispatchBusMessage(new Uint8Array(v.buffer, v.byteOffset, v.byteLength).slice().buffer);
    }
  }
}

// Each handler runs in its own guard, so one throwing view cannot make the
// others (the connection counters among them) miss the message.
function callEach<T>(set: Set<Handler<T>>, item: T, label: string): void {
  for (const h of [...set]) {
    try {
      h(item);
    } catch (e) {
      console.error(label, e);
    }
  }
}

/** Decodes one message and hands it to the subscribers of its kind. */
export function dispatchBusMessage(buf: ArrayBuffer): void {
  try {
    if (buf.byteLength === 0) return;
    const kind = new Uint8Array(buf, 0, 1)[0];
    if (kind === BUS_FRAMES) {
      const batch = decodeFrameBatch(buf);
      tally.countFrames(batch);
      callEach(busFrameHandlers, batch, 'binbus 解码失败');
    } else if (kind === BUS_RX) {
      const chunk = decodeRxChunk(buf);
      tally.countRx(chunk.bytes.length);
      callEach(rxHandlers, chunk, 'binbus 解码失败');
    } else if (kind === BUS_TX) {
      const chunk = decodeTxChunk(buf);
      tally.countTx(chunk.bytes.length);
      callEach(txHandlers, chunk, 'binbus 解码失败');
    } else if (kind === BUS_TOTALS) {
      const totals = decodeTotals(buf);
      const missed = tally.takeTotals(totals);
      if (missed.frames || missed.rxBytes || missed.txBytes) callEach(missedHandlers, missed, 'binbus 解码失败');
    } else if (kind === BUS_GAP) {
      callEach(gapHandlers, undefined, 'binbus 解码失败');
    } else if (kind === BUS_PREVIEW) {
      tally.takePreview(decodeTotals(buf));
    }
  } catch (e) {
    console.error('binbus 解码失败', e);
  }
  // every message may bring what arrived closer to the preview, or a preview itself
  const ahead = tally.ahead();
  if (!sameAhead(ahead, shownAhead)) {
    shownAhead = ahead;
    callEach(aheadHandlers, ahead, 'binbus 解码失败');
  }
}

function fireAndForget(p: Promise<void>): void {
  // the rejection stays unhandled on purpose: the page's global handler reports it
  void p;
}

/** A raw handler of frame batches; only the frames fan-out uses it. */
export function subscribeBusFrames(handler: Handler<FrameBatch>): () => void {
  busFrameHandlers.add(handler);
  fireAndForget(ensureBusSubscribed());
  return () => {
    busFrameHandlers.delete(handler);
  };
}

export function subscribeRx(handler: Handler<RxChunk>): () => void {
  rxHandlers.add(handler);
  fireAndForget(ensureBusSubscribed());
  return () => {
    rxHandlers.delete(handler);
  };
}

export function subscribeTx(handler: Handler<TxChunk>): () => void {
  txHandlers.add(handler);
  fireAndForget(ensureBusSubscribed());
  return () => {
    txHandlers.delete(handler);
  };
}

function startFramesBus(): Promise<void> {
  if (!framesBusStart) {
    framesBusStart = Promise.resolve().then(() => {
      subscribeBusFrames((batch) => {
        recordIpcLatency(batch.emitTs || 0);
        callEach(frameHandlers, batch, 'framesBus handler 异常');
      });
    });
  }
  return framesBusStart;
}

/** Every frame consumer subscribes here; the first call starts the fan-out. */
export function subscribeFrames(handler: Handler<FrameBatch>): () => void {
  frameHandlers.add(handler);
  void startFramesBus();
  return () => {
    frameHandlers.delete(handler);
  };
}

/** What more this page missed (messages the back end dropped for it), as the totals tell. */
export function subscribeMissed(handler: Handler<MissedDelta>): () => void {
  missedHandlers.add(handler);
  fireAndForget(ensureBusSubscribed());
  return () => {
    missedHandlers.delete(handler);
  };
}

/** Messages were dropped here: what comes next does not follow on from what came before. */
export function subscribeGaps(handler: () => void): () => void {
  gapHandlers.add(handler);
  fireAndForget(ensureBusSubscribed());
  return () => {
    gapHandlers.delete(handler);
  };
}

/**
 * How far the back end's newest totals are ahead of what this page has read of them (messages
 * still on their way); NOT_AHEAD once it has caught up. Figures shown are the page's own
 * counts plus this.
 */
export function subscribeAhead(handler: Handler<Ahead>): () => void {
  aheadHandlers.add(handler);
  fireAndForget(ensureBusSubscribed());
  return () => {
    aheadHandlers.delete(handler);
  };
}

/** A fresh count of what arrived; tests only. */
export function resetChannelTallyForTest(): void {
  tally = new ChannelTally();
  shownAhead = NOT_AHEAD;
}

/** Records one delivery delay (page clock minus the back end's emit time). */
export function recordIpcLatency(emitTs: number | undefined | null): void {
  if (!emitTs) return;
  const delay = Date.now() - emitTs;
  if (!(delay >= 0 && delay <= 60000)) return;
  latencySum += delay;
  latencyCount += 1;
  if (delay > latencyMax) latencyMax = delay;
}

/** The delays recorded since the last call; resets the meter. */
export function takeIpcLatency(): { avg: number; max: number; n: number } {
  const n = latencyCount;
  const out = { avg: n ? latencySum / n : 0, max: latencyMax, n };
  latencySum = 0;
  latencyCount = 0;
  latencyMax = 0;
  return out;
}

/** Whether this page has registered (or is registering) the channel. */
export function isBusSubscribed(): boolean {
  return registered;
}
