// Frame-batch channel messages written the way the back end writes them: one
// string table per message with every text in the order it is first met
// (template id, name, colour, error, then each field's id, name and text),
// row bytes behind a presence flag. Tests and benchmarks feed these through
// the channel client's real decoder.
import type { FrameBatch, FrameField, FrameRow } from '../shell/busDecode';
import { BusWriter } from './busWriter';
import { ipcMock } from './ipcMock';

const NO_TEXT = 0xffff;

export function encodeFrameBatch(batch: FrameBatch): ArrayBuffer {
  const table: string[] = [];
  const ids = new Map<string, number>();
  const id = (t: string) => {
    let n = ids.get(t);
    if (n === undefined) {
      n = table.length;
      if (n >= NO_TEXT) throw new RangeError('string table full');
      ids.set(t, n);
      table.push(t);
    }
    return n;
  };
  const body = new BusWriter();
  for (const row of batch.rows) {
    body.u16(id(row.tplId)).u16(id(row.tplName)).u16(id(row.color));
    body.u64(row.tsMs).u64(row.seq).u32(row.len).u8(row.valid ? 1 : 0);
    body.u16(row.error === null ? NO_TEXT : id(row.error));
    if (row.bytes && row.bytes.length) body.u8(1).u32(row.bytes.length).raw(row.bytes);
    else body.u8(0);
    body.u16(row.fields.length);
    for (const f of row.fields) {
      body.u16(id(f.id)).u16(id(f.name)).f64(f.raw).f64(f.value);
      if (f.text === null) body.u8(0);
      else body.u8(1).u16(id(f.text));
    }
  }
  const w = new BusWriter().u8(1).u64(batch.emitTs).u64(batch.total).u64(batch.errors).u64(batch.dropped);
  w.u16(table.length);
  for (const t of table) w.text(t);
  w.u32(batch.rows.length).raw(new Uint8Array(body.buffer()));
  return w.buffer();
}

/** A numeric field record. */
export function numField(id: string, value: number, name = id): FrameField {
  return { id, name, raw: value, value, text: null };
}

export function textField(id: string, text: string, name = id): FrameField {
  return { id, name, raw: 0, value: 0, text };
}

/** A row with sensible defaults; valid rows get `len` bytes counting up from seq. */
export function frameRow(part: Partial<FrameRow> & { tplId: string }): FrameRow {
  const valid = part.valid ?? true;
  const len = part.len ?? part.bytes?.length ?? 8;
  const seq = part.seq ?? 0;
  const row: FrameRow = {
    tplName: part.tplId.toUpperCase(),
    color: '#4e9cef',
    tsMs: 1000,
    seq,
    len,
    valid,
    error: valid ? null : '校验失败',
    fields: [],
    ...part,
  };
  if (!('bytes' in part)) row.bytes = Uint8Array.from({ length: len }, (_, i) => (seq + i) & 0xff);
  else if (!part.bytes) delete row.bytes;
  return row;
}

/** A batch whose counters run on from `before` (total and errors grow with the rows). */
export function frameBatch(rows: FrameRow[], before: { total?: number; errors?: number; dropped?: number } = {}): FrameBatch {
  const total = (before.total ?? 0) + rows.length;
  const errors = (before.errors ?? 0) + rows.filter((r) => !r.valid).length;
  return { rows, total, errors, dropped: before.dropped ?? 0, emitTs: 0 };
}

/** Delivers a batch through the channel the page registered (the ipc stand-in's). */
export function pushFrameBatch(batch: FrameBatch): void {
  ipcMock.push(encodeFrameBatch(batch));
}

/** Lets the channel registration and the fan-out start (they begin in microtasks). */
export async function settleChannel(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

/** Resets the ipc stand-in so that a freshly imported channel client can register. */
export function acceptChannel(): void {
  ipcMock.reset();
  ipcMock.handle('ipc_subscribe', () => null);
}
