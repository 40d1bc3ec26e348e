// Readers of the back end's binary channel messages (little-endian).
// Byte fields are views into the message buffer, never copies.

export const BUS_FRAMES = 1;
export const BUS_RX = 2;
export const BUS_TX = 3;
export const NO_TEXT = 0xffff;

export interface FrameField {
  id: string;
  name: string;
  raw: number;
  value: number;
  text: string | null;
}

export interface FrameRow {
  tplId: string;
  tplName: string;
  color: string;
  tsMs: number;
  seq: number;
  len: number;
  valid: boolean;
  error: string | null;
  fields: FrameField[];
  /** absent when the message carried no bytes for the row */
  bytes?: Uint8Array;
}

export interface FrameBatch {
  rows: FrameRow[];
  total: number;
  errors: number;
  dropped: number;
  emitTs: number;
}

export interface RxChunk {
  bytes: Uint8Array;
  tsFirst: number;
  tsLast: number;
  emitTs: number;
}

export interface TxChunk {
  bytes: Uint8Array;
  ts: number;
}

const utf8 = new TextDecoder('utf-8');
const TWO_32 = 4294967296;

export class BusReader {
  private readonly view: DataView;
  private readonly buf: ArrayBuffer;
  private p = 0;

  constructor(buf: ArrayBuffer) {
    this.buf = buf;
    this.view = new DataView(buf);
  }

  pos(): number {
    return this.p;
  }

  byte(): number {
    const v = this.view.getUint8(this.p);
    this.p += 1;
    return v;
  }

  u16(): number {
    const v = this.view.getUint16(this.p, true);
    this.p += 2;
    return v;
  }

  u32(): number {
    const v = this.view.getUint32(this.p, true);
    this.p += 4;
    return v;
  }

  /** Unsigned 64-bit as a double: exact to 2^53 - 1, rounded to nearest above. */
  u64(): number {
    const lo = this.view.getUint32(this.p, true);
    const hi = this.view.getUint32(this.p + 4, true);
    this.p += 8;
    // hi * 2^32 is exact, so the sum is rounded once
    return hi * TWO_32 + lo;
  }

  f64(): number {
    const v = this.view.getFloat64(this.p, true);
    this.p += 8;
    return v;
  }

  bytes(n: number): Uint8Array {
    if (this.p + n > this.buf.byteLength) throw new RangeError(`bytes(${n}) past the end at ${this.p}`);
    const v = new Uint8Array(this.buf, this.p, n);
    this.p += n;
    return v;
  }

  str(table: string[]): string {
    const i = this.u16();
    if (i >= table.length) throw new RangeError(`text id ${i} outside a table of ${table.length}`);
    return table[i];
  }

  /** The UTF-8 text of the next n bytes; malformed sequences become U+FFFD. */
  utf8(n: number): string {
    return utf8.decode(this.bytes(n));
  }
}

export function decodeFrameBatch(buf: ArrayBuffer): FrameBatch {
  const r = new BusReader(buf);
  r.byte();
  const emitTs = r.u64();
  const total = r.u64();
  const errors = r.u64();
  const dropped = r.u64();
  const k = r.u16();
  const table: string[] = new Array(k);
  for (let i = 0; i < k; i++) table[i] = r.utf8(r.u16());
  const nRows = r.u32();
  const rows: FrameRow[] = [];
  for (let i = 0; i < nRows; i++) {
    const tplId = r.str(table);
    const tplName = r.str(table);
    const color = r.str(table);
    const tsMs = r.u64();
    const seq = r.u64();
    const len = r.u32();
    const valid = r.byte() === 1;
    const errId = r.u16();
    let error: string | null = null;
    if (errId !== NO_TEXT) {
      if (errId >= table.length) throw new RangeError(`error id ${errId} outside the table`);
      error = table[errId];
    }
    let bytes: Uint8Array | undefined;
    if (r.byte() === 1) bytes = r.bytes(r.u32());
    const nFields = r.u16();
    const fields: FrameField[] = new Array(nFields);
    for (let j = 0; j < nFields; j++) {
      const id = r.str(table);
      const name = r.str(table);
      const raw = r.f64();
      const value = r.f64();
      const text = r.byte() === 1 ? r.str(table) : null;
      fields[j] = { id, name, raw, value, text };
    }
    const row: FrameRow = { tplId, tplName, color, tsMs, seq, len, valid, error, fields };
    if (bytes) row.bytes = bytes;
    rows.push(row);
  }
  return { rows, total, errors, dropped, emitTs };
}

export function decodeRxChunk(buf: ArrayBuffer): RxChunk {
  const r = new BusReader(buf);
  r.byte();
  const tsFirst = r.u64();
  const tsLast = r.u64();
  const emitTs = r.u64();
  const bytes = r.bytes(r.u32());
  return { bytes, tsFirst, tsLast, emitTs };
}

export function decodeTxChunk(buf: ArrayBuffer): TxChunk {
  const r = new BusReader(buf);
  r.byte();
  const ts = r.u64();
  const bytes = r.bytes(r.u32());
  return { bytes, ts };
}

/** Standard base64 (with or without padding) to bytes; the bytes of JSON events and results. */
export function base64ToBytes(b64: string | null | undefined): Uint8Array {
  if (typeof b64 !== 'string' || !b64) return new Uint8Array(0);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
