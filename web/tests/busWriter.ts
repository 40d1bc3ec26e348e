// Builds channel messages for tests: whole messages from records through the declared layout,
// or byte by byte for messages the layout would never produce.
import type { ChannelTotals, FrameBatch, FrameRow } from '../shell/ipc/busDecode';
import { BUS_FRAMES, BUS_GAP, BUS_PREVIEW, BUS_RX, BUS_TOTALS, BUS_TX, NO_TEXT, SECTIONS, type SectionName } from '../shell/ipc/busLayout';

type Values<N extends SectionName> = { [F in (typeof SECTIONS)[N][number] as F[0]]: number | bigint };

export class BusWriter {
  private bytes: number[] = [];

  u8(v: number | bigint) {
    this.bytes.push(Number(v) & 0xff);
    return this;
  }
  u16(v: number | bigint) {
    const n = Number(v);
    return this.u8(n).u8(n >>> 8);
  }
  u32(v: number | bigint) {
    const n = Number(v);
    return this.u16(n & 0xffff).u16(n >>> 16);
  }
  u64(v: bigint | number) {
    let b = BigInt(v);
    for (let i = 0; i < 8; i++) {
      this.u8(Number(b & 0xffn));
      b >>= 8n;
    }
    return this;
  }
  f64(v: number | bigint) {
    const dv = new DataView(new ArrayBuffer(8));
    dv.setFloat64(0, Number(v), true);
    for (let i = 0; i < 8; i++) this.u8(dv.getUint8(i));
    return this;
  }
  raw(b: ArrayLike<number>) {
    for (let i = 0; i < b.length; i++) this.u8(b[i]);
    return this;
  }
  /** One section of the layout, each field written as its declared type. */
  section<N extends SectionName>(name: N, values: Values<N>) {
    for (const [field, type] of SECTIONS[name]) this[type]((values as Record<string, number | bigint>)[field]);
    return this;
  }
  /** A string-table entry: its length, then the UTF-8 bytes. */
  text(s: string) {
    const b = new TextEncoder().encode(s);
    return this.section('textEntry', { length: b.length }).raw(b);
  }
  buffer(): ArrayBuffer {
    return new Uint8Array(this.bytes).buffer;
  }
}

export interface RxRecord {
  bytes: ArrayLike<number>;
  tsFirst: number | bigint;
  tsLast: number | bigint;
  emitTs: number | bigint;
}

export function rxMessage({ bytes, tsFirst, tsLast, emitTs }: RxRecord): ArrayBuffer {
  return new BusWriter().section('rxHead', { kind: BUS_RX, tsFirst, tsLast, emitTs, byteCount: bytes.length }).raw(bytes).buffer();
}

export function txMessage({ bytes, ts }: { bytes: ArrayLike<number>; ts: number | bigint }): ArrayBuffer {
  return new BusWriter().section('txHead', { kind: BUS_TX, ts, byteCount: bytes.length }).raw(bytes).buffer();
}

export type TotalsRecord = ChannelTotals;

/** A totals message (kind 4, or a preview: kind 6): the counters, then each template's counts and id. */
export function totalsMessage(t: TotalsRecord, kind: typeof BUS_TOTALS | typeof BUS_PREVIEW = BUS_TOTALS): ArrayBuffer {
  const w = new BusWriter().section('totalsHead', {
    kind,
    registration: t.registration,
    total: t.total,
    errors: t.errors,
    dropped: t.dropped,
    rxBytes: t.rxBytes,
    txBytes: t.txBytes,
    tplCount: t.templates.length,
  });
  for (const tpl of t.templates) w.section('totalsTemplate', { ok: tpl.ok, err: tpl.err }).text(tpl.id);
  return w.buffer();
}

/** A gap mark (kind 5). */
export function gapMessage(): ArrayBuffer {
  return new BusWriter().section('gapHead', { kind: BUS_GAP }).buffer();
}

/** A frame row to write; no bytes (presence flag 0) when `bytes` is absent or empty. */
export type RowRecord = Omit<FrameRow, 'bytes'> & { bytes?: ArrayLike<number> };

/** A frame batch to write; the counters may be given as bigint to pass 2^53. */
export type BatchRecord = { rows: RowRecord[] } & Record<Exclude<keyof FrameBatch, 'rows'>, number | bigint>;

/** A type-1 message whose string table holds each text once, in the order first met. */
export function framesMessage(batch: BatchRecord): ArrayBuffer {
  const table: string[] = [];
  const index = new Map<string, number>();
  const id = (t: string) => {
    let i = index.get(t);
    if (i === undefined) {
      i = table.length;
      index.set(t, i);
      table.push(t);
    }
    return i;
  };
  const body = new BusWriter();
  for (const r of batch.rows) {
    const bytes = r.bytes && r.bytes.length > 0 ? r.bytes : null;
    body.section('rowHead', {
      tplId: id(r.tplId),
      tplName: id(r.tplName),
      color: id(r.color),
      tsMs: r.tsMs,
      seq: r.seq,
      len: r.len,
      valid: r.valid ? 1 : 0,
      error: r.error === null ? NO_TEXT : id(r.error),
      hasBytes: bytes ? 1 : 0,
    });
    if (bytes) body.section('rowBytes', { byteCount: bytes.length }).raw(bytes);
    body.section('rowFields', { fieldCount: r.fields.length });
    for (const f of r.fields) {
      body.section('field', {
        id: id(f.id),
        name: id(f.name),
        raw: f.raw,
        value: f.value,
        hasText: f.text === null ? 0 : 1,
      });
      if (f.text !== null) body.section('fieldText', { text: id(f.text) });
    }
  }
  const w = new BusWriter().section('framesHead', {
    kind: BUS_FRAMES,
    emitTs: batch.emitTs,
    total: batch.total,
    errors: batch.errors,
    dropped: batch.dropped,
    textCount: table.length,
  });
  for (const t of table) w.text(t);
  w.section('rows', { rowCount: batch.rows.length }).raw(new Uint8Array(body.buffer()));
  return w.buffer();
}

export function hexToBuffer(hex: string): ArrayBuffer {
  const clean = hex.replace(/[^0-9a-fA-F]/g, '');
  const out = new Uint8Array(clean.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(clean.slice(i * 2, i * 2 + 2), 16);
  return out.buffer;
}
