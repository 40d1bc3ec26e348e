// The page's table of field types and checksums against the copy the parser's own is held to,
// column by column, and the views' rules against the table: a row or a column changed on one
// side only, or a view that keeps a rule of its own, fails here or in the back end's tests.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { checksumByteSize } from '../frameCanvas/frameCanvasModel';
import { fieldByteSize } from '../templates/ruleModel';
import { CHECKSUM_ALGOS } from './formHelpers';
import {
  CHECKSUM_NAMES,
  CHECKSUM_ROWS,
  CSV_DEFAULT_ELEMENT,
  CSV_ELEMENT_TYPES,
  FIELD_TYPE_ROWS,
  hasByteOrder,
  OTHER_CHECKSUM_WIDTH,
  OTHER_FIELD_TYPE,
} from './ruleNames';

interface SharedTables {
  fieldTypes: { name: string; size: number | null; sized: boolean; byteOrder: boolean; csvElement: boolean }[];
  otherFieldType: { size: number; sized: boolean; byteOrder: boolean; csvElement: boolean };
  csvElementDefault: string;
  checksums: { name: string; width: number }[];
  otherChecksumWidth: number;
}

const shared = JSON.parse(
  fs.readFileSync(path.resolve(import.meta.dirname, '../../../tests/fixtures/rule_names.json'), 'utf8'),
) as SharedTables;
const byName = <T extends { name: string }>(rows: readonly T[]) => [...rows].sort((a, b) => a.name.localeCompare(b.name));

describe('the field types and checksums a template may name', () => {
  it('are the parser’s, row by row', () => {
    expect(byName(FIELD_TYPE_ROWS)).toEqual(byName(shared.fieldTypes));
    const { name, ...other } = OTHER_FIELD_TYPE;
    expect(name).toBe('');
    expect(other).toEqual(shared.otherFieldType);
    expect(CSV_DEFAULT_ELEMENT).toBe(shared.csvElementDefault);
    expect(byName(CHECKSUM_ROWS)).toEqual(byName(shared.checksums));
    expect(OTHER_CHECKSUM_WIDTH).toBe(shared.otherChecksumWidth);
  });

  it('are all offered by the checksum list, each with a label', () => {
    expect(CHECKSUM_ALGOS.map((a) => a.key)).toEqual([...CHECKSUM_NAMES]);
    for (const a of CHECKSUM_ALGOS) expect(a.zh && a.en, a.key).toBeTruthy();
  });
});

describe('the views read the table', () => {
  const unknown = { name: 'uint24', ...shared.otherFieldType };

  it('a field takes the bytes of its type’s row, its own size only where the row says so', () => {
    for (const row of [...shared.fieldTypes, unknown]) {
      // csv takes the rest of the frame: one cell on the canvas
      expect(fieldByteSize({ type: row.name }), row.name).toBe(row.size ?? 1);
      expect(fieldByteSize({ type: row.name, size: 7 }), row.name).toBe(row.sized ? 7 : (row.size ?? 1));
    }
  });

  it('a type has a byte order exactly where the parser reads one', () => {
    for (const row of [...shared.fieldTypes, unknown]) expect(hasByteOrder(row.name), row.name).toBe(row.byteOrder);
  });

  it('a csv field offers the element types of the table, the default first', () => {
    const elements = shared.fieldTypes.filter((r) => r.csvElement).map((r) => r.name);
    expect(CSV_ELEMENT_TYPES[0]).toBe(shared.csvElementDefault);
    expect([...CSV_ELEMENT_TYPES].sort()).toEqual(elements.sort());
  });

  it('the canvas gives a checksum the width the parser reads it with, a name it does not know too', () => {
    for (const row of [...shared.checksums, { name: 'crc8', width: shared.otherChecksumWidth }])
      expect(checksumByteSize({ checksum: { algo: row.name, coverageStart: 0, coverageEnd: -1, endian: 'little' } }), row.name).toBe(
        row.width,
      );
    expect(checksumByteSize({ checksum: null })).toBe(0);
  });
});
