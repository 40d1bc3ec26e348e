import { describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { decodeFrameBatch } from '../shell/ipc/busDecode';
import { hexToBuffer } from './busWriter';
import { encodeFrameBatch, frameBatch, frameRow, numField, textField } from './frameBatches';

const hex = (b: ArrayBuffer) => Buffer.from(new Uint8Array(b)).toString('hex');

const fixtures = [
  path.resolve(import.meta.dirname, 'fixtures/bus_messages.json'),
  path.resolve(import.meta.dirname, '../../tests/fixtures/bus_messages.json'),
].filter((f) => fs.existsSync(f));

describe('frame batch writer', () => {
  for (const file of fixtures) {
    const { cases } = JSON.parse(fs.readFileSync(file, 'utf8')) as { cases: { name: string; kind: string; hex: string }[] };
    for (const c of cases.filter((x) => x.kind === 'frames')) {
      it(`writes ${c.name} byte for byte`, () => {
        const batch = decodeFrameBatch(hexToBuffer(c.hex));
        // counters past 2^53 reach the page rounded, so only their decoded form can match
        const exact = [batch.total, batch.errors, batch.dropped, batch.emitTs].every(Number.isSafeInteger);
        const again = encodeFrameBatch(batch);
        if (exact) expect(hex(again)).toBe(c.hex);
        expect(decodeFrameBatch(again)).toEqual(batch);
      });
    }
  }

  it('round-trips rows with and without bytes, errors and texts through the decoder', () => {
    const rows = [
      frameRow({ tplId: 'a', seq: 10, fields: [numField('f1', 1.5), textField('f2', '状态 OK')] }),
      frameRow({ tplId: 'a', seq: 18, valid: false, bytes: undefined }),
      frameRow({ tplId: 'b', seq: 26, len: 3, fields: [numField('f1', -2)] }),
    ];
    const batch = frameBatch(rows, { total: 7, errors: 2, dropped: 5 });
    const back = decodeFrameBatch(encodeFrameBatch(batch));
    expect(back).toEqual(batch);
    expect(back.rows[1]).not.toHaveProperty('bytes');
    expect(back).toMatchObject({ total: 10, errors: 3, dropped: 5 });
  });
});
