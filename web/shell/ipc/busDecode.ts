// Readers of the back end's binary channel messages, laid out in ./busLayout.
// Byte fields are views into the message buffer, never copies.
import {
  FIELD,
  FIELD_TEXT,
  FRAMES_HEAD,
  NO_TEXT,
  ROW_BYTES,
  ROW_FIELDS,
  ROW_HEAD,
  ROWS,
  RX_HEAD,
  TEXT_ENTRY,
  TOTALS_HEAD,
  TOTALS_TEMPLATE,
  TX_HEAD,
  type At,
} from './busLayout';

export { BUS_FRAMES, BUS_GAP, BUS_PREVIEW, BUS_RX, BUS_TOTALS, BUS_TX } from './busLayout';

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

export interface TemplateTotals {
  id: string;
  ok: number;
  err: number;
}

/** What the back end sent on one registration of the channel so far. */
export interface ChannelTotals {
  registration: number;
  total: number;
  errors: number;
  dropped: number;
  rxBytes: number;
  txBytes: number;
  templates: TemplateTotals[];
}

const utf8 = new TextDecoder('utf-8');
const TWO_32 = 4294967296;

// Each reader takes a section's start and a field's offset in it; the offset's brand names the
// type the layout declares, so a field is read only as what it is.
const u8 = (v: DataView, base: number, f: At<'u8'>) => v.getUint8(base + f);
const u16 = (v: DataView, base: number, f: At<'u16'>) => v.getUint16(base + f, true);
const u32 = (v: DataView, base: number, f: At<'u32'>) => v.getUint32(base + f, true);
/** Unsigned 64-bit as a double: exact to 2^53 - 1, rounded to nearest above. */
function u64(v: DataView, base: number, f: At<'u64'>): number {
  const lo = v.getUint32(base + f, true);
  const hi = v.getUint32(base + f + 4, true);
  // hi * 2^32 is exact, so the sum is rounded once
  return hi * TWO_32 + lo;
}
const f64 = (v: DataView, base: number, f: At<'f64'>) => v.getFloat64(base + f, true);

function bytesAt(buf: ArrayBuffer, at: number, n: number): Uint8Array {
  if (at + n > buf.byteLength) throw new RangeError(`bytes(${n}) past the end at ${at}`);
  return new Uint8Array(buf, at, n);
}

function text(table: string[], id: number): string {
  if (id >= table.length) throw new RangeError(`text id ${id} outside a table of ${table.length}`);
  return table[id];
}

export function decodeFrameBatch(buf: ArrayBuffer): FrameBatch {
  const v = new DataView(buf);
  const emitTs = u64(v, 0, FRAMES_HEAD.emitTs);
  const total = u64(v, 0, FRAMES_HEAD.total);
  const errors = u64(v, 0, FRAMES_HEAD.errors);
  const dropped = u64(v, 0, FRAMES_HEAD.dropped);
  const k = u16(v, 0, FRAMES_HEAD.textCount);
  let p = FRAMES_HEAD.size;
  const table: string[] = new Array(k);
  for (let i = 0; i < k; i++) {
    const n = u16(v, p, TEXT_ENTRY.length);
    p += TEXT_ENTRY.size;
    // malformed sequences become U+FFFD
    table[i] = utf8.decode(bytesAt(buf, p, n));
    p += n;
  }
  const nRows = u32(v, p, ROWS.rowCount);
  p += ROWS.size;
  const rows: FrameRow[] = [];
  for (let i = 0; i < nRows; i++) {
    const tplId = text(table, u16(v, p, ROW_HEAD.tplId));
    const tplName = text(table, u16(v, p, ROW_HEAD.tplName));
    const color = text(table, u16(v, p, ROW_HEAD.color));
    const tsMs = u64(v, p, ROW_HEAD.tsMs);
    const seq = u64(v, p, ROW_HEAD.seq);
    const len = u32(v, p, ROW_HEAD.len);
    const valid = u8(v, p, ROW_HEAD.valid) === 1;
    const errId = u16(v, p, ROW_HEAD.error);
    let error: string | null = null;
    if (errId !== NO_TEXT) {
      if (errId >= table.length) throw new RangeError(`error id ${errId} outside the table`);
      error = table[errId];
    }
    const hasBytes = u8(v, p, ROW_HEAD.hasBytes) === 1;
    p += ROW_HEAD.size;
    let bytes: Uint8Array | undefined;
    if (hasBytes) {
      const n = u32(v, p, ROW_BYTES.byteCount);
      p += ROW_BYTES.size;
      bytes = bytesAt(buf, p, n);
      p += n;
    }
    const nFields = u16(v, p, ROW_FIELDS.fieldCount);
    p += ROW_FIELDS.size;
    const fields: FrameField[] = new Array(nFields);
    for (let j = 0; j < nFields; j++) {
      const id = text(table, u16(v, p, FIELD.id));
      const name = text(table, u16(v, p, FIELD.name));
      const raw = f64(v, p, FIELD.raw);
      const value = f64(v, p, FIELD.value);
      const hasText = u8(v, p, FIELD.hasText) === 1;
      p += FIELD.size;
      let fieldText: string | null = null;
      if (hasText) {
        fieldText = text(table, u16(v, p, FIELD_TEXT.text));
        p += FIELD_TEXT.size;
      }
      fields[j] = { id, name, raw, value, text: fieldText };
    }
    const row: FrameRow = { tplId, tplName, color, tsMs, seq, len, valid, error, fields };
    if (bytes) row.bytes = bytes;
    rows.push(row);
  }
  return { rows, total, errors, dropped, emitTs };
}

export function decodeRxChunk(buf: ArrayBuffer): RxChunk {
  const v = new DataView(buf);
  const tsFirst = u64(v, 0, RX_HEAD.tsFirst);
  const tsLast = u64(v, 0, RX_HEAD.tsLast);
  const emitTs = u64(v, 0, RX_HEAD.emitTs);
  const bytes = bytesAt(buf, RX_HEAD.size, u32(v, 0, RX_HEAD.byteCount));
  return { bytes, tsFirst, tsLast, emitTs };
}

export function decodeTxChunk(buf: ArrayBuffer): TxChunk {
  const v = new DataView(buf);
  const ts = u64(v, 0, TX_HEAD.ts);
  const bytes = bytesAt(buf, TX_HEAD.size, u32(v, 0, TX_HEAD.byteCount));
  return { bytes, ts };
}

export function decodeTotals(buf: ArrayBuffer): ChannelTotals {
  const v = new DataView(buf);
  const n = u16(v, 0, TOTALS_HEAD.tplCount);
  let p = TOTALS_HEAD.size;
  const templates: TemplateTotals[] = [];
  for (let i = 0; i < n; i++) {
    const ok = u64(v, p, TOTALS_TEMPLATE.ok);
    const err = u64(v, p, TOTALS_TEMPLATE.err);
    p += TOTALS_TEMPLATE.size;
    const len = u16(v, p, TEXT_ENTRY.length);
    p += TEXT_ENTRY.size;
    templates.push({ id: utf8.decode(bytesAt(buf, p, len)), ok, err });
    p += len;
  }
  return {
    registration: u64(v, 0, TOTALS_HEAD.registration),
    total: u64(v, 0, TOTALS_HEAD.total),
    errors: u64(v, 0, TOTALS_HEAD.errors),
    dropped: u64(v, 0, TOTALS_HEAD.dropped),
    rxBytes: u64(v, 0, TOTALS_HEAD.rxBytes),
    txBytes: u64(v, 0, TOTALS_HEAD.txBytes),
    templates,
  };
}

/** Standard base64 (with or without padding) to bytes; the bytes of JSON events and results. */
export function base64ToBytes(b64: string | null | undefined): Uint8Array {
  if (typeof b64 !== 'string' || !b64) return new Uint8Array(0);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
