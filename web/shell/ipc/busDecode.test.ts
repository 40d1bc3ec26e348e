import { describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { base64ToBytes, decodeFrameBatch, decodeRxChunk, decodeTotals, decodeTxChunk, type FrameBatch } from './busDecode';
import { BUS_FRAMES, BUS_GAP, BUS_PREVIEW, BUS_RX, BUS_TOTALS, BUS_TX, RX_HEAD, SECTIONS, WIRE_SIZE } from './busLayout';
import {
  BusWriter,
  framesMessage,
  gapMessage,
  hexToBuffer,
  rxMessage,
  totalsMessage,
  txMessage,
  type BatchRecord,
  type RowRecord,
  type TotalsRecord,
} from '../../tests/busWriter';

const hex = (b: Uint8Array | undefined) => (b ? Buffer.from(b).toString('hex') : undefined);
const bytesOf = (h: string) => new Uint8Array(hexToBuffer(h));

// A row without bytes is written "" in the fixtures.
function plainBatch(b: FrameBatch) {
  return { ...b, rows: b.rows.map((r) => ({ ...r, bytes: hex(r.bytes) ?? '' })) };
}

interface Golden {
  name: string;
  kind: 'frames' | 'rx' | 'tx' | 'totals' | 'gap' | 'preview';
  hex: string;
  record: Record<string, unknown>;
}

// The one golden copy of the wire, which the back end's encoder tests read too.
const golden = JSON.parse(fs.readFileSync(path.resolve(import.meta.dirname, '../../../tests/fixtures/bus_messages.json'), 'utf8')) as {
  layout: Record<string, [string, string, number][]>;
  cases: Golden[];
};
const goldenCase = (name: string) => golden.cases.find((c) => c.name === name)!;

describe('golden channel messages', () => {
  it('declares the golden layout', () => {
    const declared = Object.fromEntries(
      Object.entries(SECTIONS).map(([name, fields]) => {
        let at = 0;
        return [name, fields.map(([field, type]) => [field, type, (at += WIRE_SIZE[type]) - WIRE_SIZE[type]])];
      }),
    );
    expect(declared).toEqual(golden.layout);
  });

  for (const m of golden.cases) {
    it(`decodes and writes ${m.name}`, () => {
      const buf = hexToBuffer(m.hex);
      expect(new Uint8Array(buf)[0]).toBe(
        { frames: BUS_FRAMES, rx: BUS_RX, tx: BUS_TX, totals: BUS_TOTALS, gap: BUS_GAP, preview: BUS_PREVIEW }[m.kind],
      );
      if (m.kind === 'frames') {
        expect(plainBatch(decodeFrameBatch(buf))).toEqual(m.record);
        const rec = m.record as unknown as Omit<BatchRecord, 'rows'> & { rows: (Omit<RowRecord, 'bytes'> & { bytes: string })[] };
        const written = framesMessage({ ...rec, rows: rec.rows.map((r) => ({ ...r, bytes: bytesOf(r.bytes) })) });
        // a counter above 2^53 reaches the page rounded, so only its decoding is compared
        if (Number.isSafeInteger(rec.total)) expect(hex(new Uint8Array(written))).toBe(m.hex);
      } else if (m.kind === 'rx') {
        const c = decodeRxChunk(buf);
        expect({ ...c, bytes: hex(c.bytes) }).toEqual(m.record);
        const rec = m.record as { bytes: string; tsFirst: number; tsLast: number; emitTs: number };
        expect(hex(new Uint8Array(rxMessage({ ...rec, bytes: bytesOf(rec.bytes) })))).toBe(m.hex);
      } else if (m.kind === 'totals' || m.kind === 'preview') {
        expect(decodeTotals(buf)).toEqual(m.record);
        const kind = m.kind === 'totals' ? BUS_TOTALS : BUS_PREVIEW;
        expect(hex(new Uint8Array(totalsMessage(m.record as unknown as TotalsRecord, kind)))).toBe(m.hex);
      } else if (m.kind === 'gap') {
        expect(hex(new Uint8Array(gapMessage()))).toBe(m.hex);
      } else {
        const c = decodeTxChunk(buf);
        expect({ ...c, bytes: hex(c.bytes) }).toEqual(m.record);
        const rec = m.record as { bytes: string; ts: number };
        expect(hex(new Uint8Array(txMessage({ ...rec, bytes: bytesOf(rec.bytes) })))).toBe(m.hex);
      }
    });
  }
});

describe('frame batch decoding', () => {
  it('shares table entries between rows, maps the no-error id and keeps byte views', () => {
    const buf = hexToBuffer(goldenCase('frames-error-after-fields').hex);
    const b = decodeFrameBatch(buf);
    expect(b.rows[0].tplId).toBe('t1');
    expect(b.rows[1].tplName).toBe('温度帧');
    expect(b.rows[0].error).toBeNull();
    expect(b.rows[0].fields.map((f) => f.text)).toEqual([null, '自动']);
    // a view into the message, not a copy
    expect(b.rows[0].bytes!.buffer).toBe(buf);
    expect('bytes' in b.rows[1]).toBe(false);
  });

  it('reads presence and flag bytes as the layout says', () => {
    const w = new BusWriter().u8(1).u64(5).u64(1).u64(0).u64(0);
    w.u16(4).text('a').text('b').text('c').text('x');
    w.u32(1);
    // valid byte 2, error id 65535, bytes flag 1 with length 0, one field whose text flag is 2
    w.u16(0).u16(1).u16(2).u64(1).u64(2).u32(0).u8(2).u16(0xffff).u8(1).u32(0);
    w.u16(1).u16(3).u16(3).f64(1.5).f64(-2.25).u8(2);
    const b = decodeFrameBatch(w.buffer());
    const row = b.rows[0];
    expect(row.valid).toBe(false);
    expect(row.error).toBeNull();
    expect(row.bytes).toBeInstanceOf(Uint8Array);
    expect(row.bytes!.length).toBe(0);
    expect(row.fields).toEqual([{ id: 'x', name: 'x', raw: 1.5, value: -2.25, text: null }]);
  });

  it('rounds u64 values above 2^53 to the nearest double', () => {
    const big = (1n << 53n) + 1n;
    const w = new BusWriter().u8(1).u64(big).u64(0xffffffffffffffffn).u64(0).u64(0).u16(0).u32(0);
    const b = decodeFrameBatch(w.buffer());
    expect(b.emitTs).toBe(Number(big));
    expect(b.total).toBe(2 ** 64);
  });

  it('turns malformed UTF-8 into U+FFFD', () => {
    const w = new BusWriter().u8(1).u64(0).u64(0).u64(0).u64(0).u16(1).u16(2).raw([0xc3, 0x28]).u32(1);
    w.u16(0).u16(0).u16(0).u64(0).u64(0).u32(0).u8(1).u16(0xffff).u8(0).u16(0);
    expect(decodeFrameBatch(w.buffer()).rows[0].tplId).toBe('\ufffd(');
  });

  it.each([
    ['a truncated header', new BusWriter().u8(1).u64(0).u32(0)],
    ['a row count past the end', new BusWriter().u8(1).u64(0).u64(0).u64(0).u64(0).u16(0).u32(1)],
    ['a text id outside the table', new BusWriter().u8(1).u64(0).u64(0).u64(0).u64(0).u16(0).u32(1).u16(0)],
    [
      'frame bytes longer than the message',
      new BusWriter()
        .u8(1)
        .u64(0)
        .u64(0)
        .u64(0)
        .u64(0)
        .u16(1)
        .text('t')
        .u32(1)
        .u16(0)
        .u16(0)
        .u16(0)
        .u64(0)
        .u64(0)
        .u32(9)
        .u8(1)
        .u16(0xffff)
        .u8(1)
        .u32(9)
        .u8(0),
    ],
  ])('throws on %s', (_name, w) => {
    expect(() => decodeFrameBatch(w.buffer())).toThrow();
  });
});

describe('received and sent bytes', () => {
  it('decodes a received chunk as a view', () => {
    const buf = rxMessage({ tsFirst: 10, tsLast: 11, emitTs: 12, bytes: [1, 2, 3] });
    const c = decodeRxChunk(buf);
    expect([c.tsFirst, c.tsLast, c.emitTs]).toEqual([10, 11, 12]);
    expect([...c.bytes]).toEqual([1, 2, 3]);
    expect(c.bytes.buffer).toBe(buf);
    expect(c.bytes.byteOffset).toBe(RX_HEAD.size);
  });

  it('decodes a sent chunk', () => {
    const c = decodeTxChunk(txMessage({ ts: 99, bytes: [0x41, 0x42] }));
    expect(c.ts).toBe(99);
    expect([...c.bytes]).toEqual([0x41, 0x42]);
  });

  it('throws when the length passes the end', () => {
    expect(() => decodeRxChunk(new BusWriter().u8(2).u64(1).u64(1).u64(1).u32(5).raw([1]).buffer())).toThrow();
    expect(() => decodeTxChunk(new BusWriter().u8(3).u64(1).u32(2).buffer())).toThrow();
  });
});

describe('base64ToBytes', () => {
  it.each([
    ['', []],
    ['qlU=', [0xaa, 0x55]],
    ['qlUBAgMA', [0xaa, 0x55, 1, 2, 3, 0]],
    ['/w==', [255]],
  ])('%s', (b64, bytes) => {
    expect([...base64ToBytes(b64)]).toEqual(bytes);
  });
});
