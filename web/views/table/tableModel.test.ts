import { describe, expect, it } from 'vitest';
import type { FrameField, FrameRow } from '../../shell/ipc/channelClient';
import { frameRow } from '../../tests/frameBatches';
import type { FrameTemplate } from '../templates/ruleModel';
import { csvCell, csvText, exportTable, round6, xlsxBytes } from './tableExport';
import {
  atBottom,
  cellText,
  comparatorOf,
  fieldColumns,
  filterQuery,
  formatCellNumber,
  formatRowTime,
  nextSort,
  rowMatches,
  shownFieldColumns,
  TPL_COLUMN,
  TS_COLUMN,
  VALID_COLUMN,
  virtualWindow,
  visibleTableRows,
  wheelPixels,
} from './tableModel';

const collator = new Intl.Collator('zh');
const fld = (id: string, value: number, text: string | null = null, name = id): FrameField => ({ id, name, raw: value, value, text });
const tpl = (id: string, name: string, fields: string[]): FrameTemplate => ({
  id,
  name,
  color: '#4e9cef',
  enabled: true,
  boundary: { mode: 'fixedLength', headerBytes: [] },
  fields: fields.map((f) => ({ id: `${id}.${f}`, name: f, role: 'data', offset: 0, type: 'uint8', endian: 'little', color: '#000000' })),
});
const at = (h: number, m: number, s: number, ms: number) => new Date(2026, 0, 2, h, m, s, ms).getTime();

describe('columns and cells', () => {
  const cols = fieldColumns([tpl('a', 'A', ['x']), tpl('b', 'B', ['y'])]);
  it('labels field columns "template·field" in template order', () => {
    expect(cols.map((c) => c.label)).toEqual(['A·x', 'B·y']);
    expect(shownFieldColumns(cols, new Set(['a.x'])).map((c) => c.label)).toEqual(['B·y']);
  });

  it('shows each cell as its text, its number or a dash', () => {
    const row = frameRow({ tplId: 'a', tplName: 'A', tsMs: at(9, 5, 7, 42), fields: [fld('a.x', 0.1234567)] });
    expect([TS_COLUMN, TPL_COLUMN, ...cols, VALID_COLUMN].map((c) => cellText(row, c))).toEqual(['09:05:07.042', 'A', '0.1235', '–', 'OK']);
    expect(cellText(frameRow({ tplId: 'a', valid: false }), VALID_COLUMN)).toBe('ERR');
    expect(cellText(frameRow({ tplId: 'a', fields: [fld('a.x', 0, 'hi')] }), cols[0])).toBe('hi');
  });

  it.each([
    [42, '42'],
    [3.14159, '3.1416'],
    [2.5, '2.5'],
    [0.00001, '0'],
    [-0.00001, '0'],
    [-1.23456, '-1.2346'],
    [1e21, '1e+21'],
  ])('formats %s as %s', (v, want) => {
    expect(formatCellNumber(v)).toBe(want);
  });

  it('writes the time with every part padded', () => {
    expect(formatRowTime(at(0, 0, 0, 5))).toBe('00:00:00.005');
    expect(formatRowTime(at(23, 59, 9, 999))).toBe('23:59:09.999');
  });
});

describe('filter', () => {
  const row = frameRow({
    tplId: 'a',
    tplName: 'IMU',
    tsMs: at(12, 5, 1, 0),
    fields: [fld('r', 3.14159, null, 'roll'), fld('s', 0, 'Hello', 'label')],
  });
  it.each([
    ['  Roll ', true],
    ['imu', true],
    ['12:05', true],
    ['3.1415', true],
    ['3.1416', false],
    ['hello', true],
    ['pitch', false],
    ['   ', true],
  ])('%j matches: %s', (text, want) => {
    expect(rowMatches(row, filterQuery(text))).toBe(want);
  });
});

describe('sort', () => {
  it('cycles ascending, descending, unsorted; another column starts ascending', () => {
    const a = nextSort(null, 'ts');
    expect(a).toEqual({ key: 'ts', dir: 1 });
    expect(nextSort(a, 'ts')).toEqual({ key: 'ts', dir: -1 });
    expect(nextSort({ key: 'ts', dir: -1 }, 'ts')).toBeNull();
    expect(nextSort({ key: 'ts', dir: -1 }, 'tpl')).toEqual({ key: 'tpl', dir: 1 });
  });

  const r = (n: number, part: Partial<FrameRow>) => frameRow({ tplId: 't', seq: n, ...part });
  const rows = [
    r(0, { tsMs: 3, tplName: '乙', fields: [fld('v', 2)] }),
    r(1, { tsMs: 1, tplName: '甲', valid: false, fields: [] }),
    r(2, { tsMs: 2, tplName: '乙', fields: [fld('v', -1)] }),
    r(3, { tsMs: 2, tplName: 'a', fields: [fld('v', 10)] }),
  ];
  const order = (key: string, dir: 1 | -1) => visibleTableRows(rows, '', { key, dir }, collator).map((x) => x.seq);
  it.each([
    ['ts', 1, [1, 2, 3, 0]],
    ['ts', -1, [0, 2, 3, 1]],
    ['valid', 1, [1, 0, 2, 3]],
    ['v', 1, [1, 2, 0, 3]],
    ['v', -1, [3, 0, 2, 1]],
  ] as const)('%s %s keeps equal rows in arrival order', (key, dir, want) => {
    expect(order(key, dir)).toEqual(want);
  });

  it.each([1, -1] as const)('orders numbers %s as the comparison does, ties, ±0, infinities and missing values included', (dir) => {
    const values = [3, -0, 0, Infinity, 3, -Infinity, undefined, 1.5, 0, undefined, -2, 3];
    const many = values.map((v, i) => r(i, { fields: v === undefined ? [] : [fld('v', v)] }));
    const cmp = comparatorOf('v', collator, many);
    const want = [...many].sort((a, b) => dir * cmp(a, b)).map((x) => x.seq);
    expect(visibleTableRows(many, '', { key: 'v', dir }, collator).map((x) => x.seq)).toEqual(want);
  });

  it.each([1, -1] as const)('orders many spread-out numbers %s as the comparison does', (dir) => {
    // values that differ in every part of their bits, with repeats, so each pass of the
    // number sort has work; times and template names too
    let seed = 7;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const pool = [0, -0, 1e-300, -1e-300, 5e300, -5e300, 1 / 3, -1 / 3, 2 ** 40 + 1, 0.1 + 0.2];
    const many = Array.from({ length: 3000 }, (_, i) => {
      const v = rnd() < 0.1 ? pool[i % pool.length] : (rnd() - 0.5) * 10 ** Math.floor(rnd() * 12 - 6);
      return r(i, { tsMs: Math.floor(rnd() * 500), tplName: ['乙', '甲', 'a', 'B'][i % 4], fields: rnd() < 0.05 ? [] : [fld('v', v)] });
    });
    for (const key of ['v', 'ts', 'tpl']) {
      const cmp = comparatorOf(key, collator, many);
      const want = [...many].sort((a, b) => dir * cmp(a, b)).map((x) => x.seq);
      expect(visibleTableRows(many, '', { key, dir }, collator).map((x) => x.seq)).toEqual(want);
    }
  });

  it('still sorts a field holding NaN', () => {
    const withNaN = [r(0, { fields: [fld('v', 2)] }), r(1, { fields: [fld('v', NaN)] }), r(2, { fields: [fld('v', 1)] })];
    expect(visibleTableRows(withNaN, '', { key: 'v', dir: 1 }, collator)).toHaveLength(3);
  });

  it('orders template names by Chinese collation', () => {
    const names = visibleTableRows(rows, '', { key: 'tpl', dir: 1 }, collator).map((x) => x.tplName);
    expect(names.indexOf('甲')).toBeLessThan(names.indexOf('乙'));
    expect(names.filter((n) => n === '乙')).toHaveLength(2);
  });

  it('compares texts by collation when either row has one', () => {
    const withText = frameRow({ tplId: 't', fields: [fld('v', 0, 'b')] });
    const noText = frameRow({ tplId: 't', fields: [fld('v', 99)] });
    const cmp = comparatorOf('v', collator, [withText, noText]);
    expect(cmp(noText, withText)).toBeLessThan(0); // '' before 'b'
    expect(cmp(frameRow({ tplId: 't' }), frameRow({ tplId: 't' }))).toBe(0);
  });

  it('leaves the published rows unchanged', () => {
    const before = rows.map((x) => x.seq);
    visibleTableRows(rows, '', { key: 'ts', dir: 1 }, collator);
    expect(rows.map((x) => x.seq)).toEqual(before);
  });
});

describe('virtual window and following', () => {
  it.each([
    // scrollTop, viewport, n, first, end
    [0, 240, 1000, 0, 18],
    [26 * 100, 240, 1000, 96, 114],
    [26 * 995, 240, 1000, 991, 1000],
    [0, 240, 3, 0, 3],
    [0, 240, 0, 0, 0],
  ])('top %s, height %s, %s rows: [%s, %s)', (top, h, n, first, end) => {
    expect(virtualWindow(top, h, n)).toEqual({ first, end });
  });

  it('counts as at the bottom within 48 px', () => {
    expect(atBottom(1000 - 240 - 47, 240, 1000)).toBe(true);
    expect(atBottom(1000 - 240 - 48, 240, 1000)).toBe(false);
    expect(wheelPixels({ deltaX: 0, deltaY: 3, deltaMode: 1 })).toEqual({ dx: 0, dy: 99 });
    expect(wheelPixels({ deltaX: 5, deltaY: -7, deltaMode: 0 })).toEqual({ dx: 5, dy: -7 });
  });
});

describe('export', () => {
  const cols = fieldColumns([tpl('a', 'A', ['x']), tpl('b', 'B', ['y'])]);
  const rows = [
    frameRow({ tplId: 'a', tplName: 'A', tsMs: at(1, 2, 3, 4), fields: [fld('a.x', 0.1234567)] }),
    frameRow({ tplId: 'b', tplName: 'B', tsMs: at(1, 2, 3, 5), fields: [fld('b.y', 42)] }),
    frameRow({ tplId: 'a', tplName: 'A', tsMs: at(1, 2, 3, 6), valid: false, error: '校验失败 sum8' }),
    frameRow({ tplId: 'a', tplName: '=cmd', tsMs: at(1, 2, 3, 7), valid: false, error: null, fields: [fld('a.x', 0, '1,2,3')] }),
  ];

  it('writes status first, then the shown field columns', () => {
    expect(exportTable(rows, cols)).toEqual([
      ['时间', '模板', '状态', 'A·x', 'B·y'],
      ['01:02:03.004', 'A', 'OK', 0.123457, ''],
      ['01:02:03.005', 'B', 'OK', '', 42],
      ['01:02:03.006', 'A', '校验失败 sum8', '', ''],
      ['01:02:03.007', '=cmd', 'ERR', '1,2,3', ''],
    ]);
  });

  it.each([
    [0.1234567, 0.123457],
    [0.1234565, 0.123456], // the double lies just below the half
    [-0.0000004, 0],
    [0.0078125, 0.007813], // an exact half, away from zero
    [-0.0078125, -0.007813],
    [1e21, 1e21],
  ])('rounds %s to %s', (v, want) => {
    expect(Object.is(round6(v), want)).toBe(true);
  });

  it.each([
    ['1,2,3', '"1,2,3"'],
    ['5"', '"5"""'],
    ['a\nb', '"a\nb"'],
    ['plain', 'plain'],
    ['=SUM(A1)', "'=SUM(A1)"],
    ['+1', "'+1"],
    ['-2', "'-2"],
    ['@x', "'@x"],
    ['\tx', "'\tx"],
    ['\rx', `"'\rx"`],
    ['=a,b', `"'=a,b"`],
    [-3, '-3'],
    [-0, '0'],
    [1e21, '1e+21'],
    [0.000001, '0.000001'],
  ])('writes the cell %j as %j', (v, want) => {
    expect(csvCell(v)).toBe(want);
  });

  it('begins with the byte-order mark and joins lines by CR LF without a last break', () => {
    const text = csvText([
      ['a', 'b'],
      [1, 'x'],
    ]);
    expect(text).toBe('\uFEFFa,b\r\n1,x');
  });

  it('round-trips the table through a workbook with typed cells', async () => {
    const table = exportTable(rows, cols);
    const bytes = await xlsxBytes(table);
    expect(bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)).toBe(true);
    const XLSX = await import('xlsx');
    const book = XLSX.read(Uint8Array.from(bytes), { type: 'array' });
    expect(book.SheetNames).toEqual(['数据']);
    const sheet = book.Sheets['数据'];
    const back = XLSX.utils.sheet_to_json<(string | number)[]>(sheet, { header: 1, defval: '' });
    expect(back).toEqual(table);
    expect(sheet['D2'].t).toBe('n');
    expect(sheet['B5'].t).toBe('s');
    expect(sheet['B5'].v).toBe('=cmd');
    // a field the row's template does not have is no cell at all, not an empty text
    expect(sheet['E2']).toBeUndefined();
    expect(sheet['D3']).toBeUndefined();
  });

  it('deflates the parts of the workbook', async () => {
    const wide = fieldColumns([
      tpl(
        'a',
        'A',
        Array.from({ length: 40 }, (_, i) => `f${i}`),
      ),
    ]);
    const many = Array.from({ length: 200 }, (_, i) =>
      frameRow({ tplId: 'a', tplName: 'A', tsMs: at(1, 2, 3, i), fields: wide.slice(0, 5).map((c, k) => fld(c.key, i * 0.5 + k)) }),
    );
    const bytes = Uint8Array.from(await xlsxBytes(exportTable(many, wide)));
    // the zip's local headers: name and compression method of each part
    const view = new DataView(bytes.buffer);
    const parts = new Map<string, number>();
    for (let at = 0; view.getUint32(at, true) === 0x04034b50;) {
      const name = new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + view.getUint16(at + 26, true)));
      parts.set(name, view.getUint16(at + 8, true));
      at += 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true) + view.getUint32(at + 18, true);
    }
    expect(parts.get('xl/worksheets/sheet1.xml')).toBe(8);
    expect(new Set(parts.values())).toEqual(new Set([8]));
  });
});
