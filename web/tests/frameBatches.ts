// Frame-batch channel messages written the way the back end writes them: one
// string table per message with every text in the order it is first met
// (template id, name, colour, error, then each field's id, name and text),
// row bytes behind a presence flag. Tests and benchmarks feed these through
// the channel client's real decoder.
import type { FrameBatch, FrameField, FrameRow } from '../shell/ipc/busDecode';
import { framesMessage } from './busWriter';
import { ipcMock } from './ipcMock';

/** The batch as the back end writes it (the declared layout's writer). */
export function encodeFrameBatch(batch: FrameBatch): ArrayBuffer {
  return framesMessage(batch);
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
