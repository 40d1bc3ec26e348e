import { describe, expect, it } from 'vitest';
import {
  buildCanvasBlocks,
  cellText,
  cutText,
  flowCanvasBlocks,
  formatByteCount,
  hitTestCanvas,
  layoutCanvas,
  roleTag,
  ROLE_TAGS,
  skeletonLength,
  stepPosition,
  tailByteSize,
  wheelRows,
  type CanvasBlock,
} from './frameCanvasModel';
import type { FieldDef, FrameTemplate } from '../templates/ruleModel';

const LABELS = { header: '帧头', footer: '帧尾', checksum: '校验' };

function field(id: string, offset: number, type: string, extra: Partial<FieldDef> = {}): FieldDef {
  return { id, name: id, role: 'data', offset, type, endian: 'little', color: '#4e9cef', ...extra };
}

function tpl(extra: Omit<Partial<FrameTemplate>, 'boundary'> & { boundary?: Partial<FrameTemplate['boundary']> } = {}): FrameTemplate {
  const { boundary, ...rest } = extra;
  return {
    id: 't1',
    name: 'T',
    color: '#4e9cef',
    enabled: true,
    fields: [],
    ...rest,
    boundary: { mode: 'fixedLength', headerBytes: [], ...boundary },
  } as FrameTemplate;
}

const shape = (blocks: CanvasBlock[]) => blocks.map((b) => `${b.kind}:${b.start}+${b.len}`);

describe('sizes', () => {
  it.each([
    ['none', 0],
    ['', 0],
    ['sum8', 1],
    ['xor8', 1],
    ['crc32', 4],
    ['crc16_modbus', 2],
    // a name the parser does not know: the width it reads it with
    ['made_up', 1],
  ])('checksum %s reserves %d tail cells', (algo, n) => {
    const t = tpl({ checksum: { algo, coverageStart: 0, coverageEnd: 0, endian: 'little' } });
    expect(tailByteSize(t)).toBe(n);
  });

  it.each([
    ['fixed length taken as it stands', tpl({ boundary: { fixedLength: 200 } }), 200],
    [
      'footer mode: max(2, 6) + 1 + 2 + 4',
      tpl({
        boundary: { mode: 'footer', headerBytes: [0xaa, 0x55], footerBytes: [0x0d, 0x0a] },
        fields: [field('a', 2, 'float32')],
        checksum: { algo: 'sum8', coverageStart: 0, coverageEnd: 0, endian: 'little' },
      }),
      13,
    ],
    ['capped at 64', tpl({ boundary: { mode: 'lengthField' }, fields: [field('a', 60, 'uint32')] }), 64],
    ['at least 8', tpl({ boundary: { mode: 'lengthField', headerBytes: [1] } }), 8],
  ])('skeleton: %s', (_w, t, n) => {
    expect(skeletonLength(t)).toBe(n);
  });
});

describe('buildCanvasBlocks', () => {
  it.each([
    ['no template: one gap', null, 5, ['gap:0+5']],
    [
      '12-byte skeleton with a 2-byte header',
      tpl({ boundary: { fixedLength: 12, headerBytes: [0xaa, 0x55] } }),
      12,
      ['hdr:0+2', 'gap:2+10'],
    ],
    [
      'footer template',
      tpl({
        boundary: { mode: 'footer', headerBytes: [0xaa, 0x55], footerBytes: [0x0d, 0x0a] },
        fields: [field('a', 2, 'float32')],
        checksum: { algo: 'sum8', coverageStart: 0, coverageEnd: 0, endian: 'little' },
      }),
      13,
      ['hdr:0+2', 'fld:2+4', 'gap:6+4', 'ftr:10+3'],
    ],
    [
      'field inside the header is passed over',
      tpl({ boundary: { headerBytes: [1, 2, 3] }, fields: [field('a', 1, 'uint16')] }),
      6,
      ['hdr:0+3', 'gap:3+3'],
    ],
    [
      'field reaching past the header overlaps it',
      tpl({ boundary: { headerBytes: [1, 2] }, fields: [field('a', 1, 'uint16')] }),
      5,
      ['hdr:0+2', 'fld:1+2', 'gap:3+2'],
    ],
    [
      'overlapping fields both drawn',
      tpl({ fields: [field('a', 0, 'uint32'), field('b', 2, 'uint16')] }),
      6,
      ['fld:0+4', 'fld:2+2', 'gap:4+2'],
    ],
    ['field at the frame end gives no block', tpl({ fields: [field('a', 6, 'uint16')] }), 6, ['gap:0+6']],
    ['field cut at the frame end', tpl({ fields: [field('a', 4, 'uint32')] }), 6, ['gap:0+4', 'fld:4+2']],
    [
      'field reaching into the tail shortens it',
      tpl({ fields: [field('a', 0, 'uint32')], checksum: { algo: 'crc16_modbus', coverageStart: 0, coverageEnd: 0, endian: 'little' } }),
      5,
      ['fld:0+4', 'ftr:4+1'],
    ],
    [
      'equal offsets keep store order',
      tpl({ fields: [field('b', 0, 'uint8'), field('a', 0, 'uint16')] }),
      3,
      ['fld:0+1', 'fld:0+2', 'gap:2+1'],
    ],
  ])('%s', (_w, t, n, want) => {
    expect(shape(buildCanvasBlocks(t, n, LABELS))).toEqual(want);
  });

  it('labels the tail by footer or checksum and carries field data', () => {
    const t = tpl({
      fields: [field('a', 0, 'uint8', { locked: true, role: 'id', color: '#39c5cf' })],
      checksum: { algo: 'sum8', coverageStart: 0, coverageEnd: 0, endian: 'little' },
    });
    const blocks = buildCanvasBlocks(t, 4, LABELS);
    expect(blocks[0]).toMatchObject({ key: 'fa', fid: 'a', locked: true, role: 'id', color: '#39c5cf', label: 'a' });
    expect(blocks[blocks.length - 1]).toMatchObject({ key: 'ck0', label: '校验' });
  });
});

describe('flowCanvasBlocks', () => {
  const gapBlock = (start: number, len: number, kind: CanvasBlock['kind'] = 'gap'): CanvasBlock => ({
    start,
    len,
    kind,
    key: kind + start,
    fid: null,
    color: '',
    label: '',
    role: null,
    locked: false,
  });

  it('holds 9 cells a row at s 28 and W 300', () => {
    const rows = flowCanvasBlocks([gapBlock(0, 20)], 28, 300);
    expect(rows.map((r) => r.pieces.map((p) => p.hi - p.lo + 1))).toEqual([[9], [9], [2]]);
    expect(rows[1].y).toBe(12 + 36);
  });

  it('splits a 4-byte field 2 + 2 two cells before the row end, continuing only from the first piece', () => {
    const rows = flowCanvasBlocks([gapBlock(0, 7), gapBlock(7, 4, 'fld'), gapBlock(11, 1)], 28, 300);
    const pieces = rows.flatMap((r) => r.pieces).filter((p) => p.block.kind === 'fld');
    expect(pieces.map((p) => [p.lo, p.hi, p.toNext, p.fromPrev, p.first])).toEqual([
      [7, 8, true, false, true],
      [9, 10, false, true, false],
    ]);
    expect(pieces[0].x0).toBe(10 + 7 * 28);
    expect(pieces[0].x1).toBe(10 + 9 * 28 - 4);
  });

  it('gives a too narrow row one cell', () => {
    const rows = flowCanvasBlocks([gapBlock(0, 3)], 28, 30);
    expect(rows.map((r) => r.pieces.length)).toEqual([1, 1, 1]);
  });

  it('reflows at W − 14 when rows overflow', () => {
    const blocks = [gapBlock(0, 200)];
    const lay = layoutCanvas(blocks, 28, 300, 200);
    expect(lay.overflow).toBe(true);
    expect(lay.rows[0].pieces[0].hi + 1).toBe(Math.floor((300 - 14 - 14 - 10 - 4) / 28));
    expect(lay.scrollRange).toBe(lay.rows.length - lay.visibleRows);
    expect(layoutCanvas([gapBlock(0, 5)], 28, 300, 200)).toMatchObject({ overflow: false, scrollRange: 0 });
  });
});

describe('texts', () => {
  const measure = (s: string) => s.length * 10;
  it.each([
    ['abc', 30, 'abc'],
    ['abcdef', 40, 'abc…'],
    ['abcdef', 10, '…'],
    ['abcdef', 5, ''],
  ])('cutText(%s, %d)', (text, w, want) => {
    expect(cutText(text, w, measure)).toBe(want);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_576, '1.0 MB'],
  ])('formatByteCount(%d)', (n, want) => {
    expect(formatByteCount(n)).toBe(want);
  });

  it('fills skeleton cells from header, discriminator and footer bytes', () => {
    const t = tpl({
      boundary: { mode: 'footer', headerBytes: [0xaa, 0x55], footerBytes: [0x0d, 0x0a] },
      fields: [field('a', 2, 'uint16', { disc: [0x7] })],
      checksum: { algo: 'sum8', coverageStart: 0, coverageEnd: 0, endian: 'little' },
    });
    const n = skeletonLength(t);
    const blocks = buildCanvasBlocks(t, n, LABELS);
    const at = (o: number) =>
      cellText(
        blocks.find((b) => o >= b.start && o < b.start + b.len)!,
        o,
        n,
        t,
        null,
      );
    expect(Array.from({ length: n }, (_, o) => at(o))).toEqual(['AA', '55', '07', '--', '··', '··', '··', '··', '--', '0D', '0A']);
    expect(cellText(blocks[0], 0, n, t, new Uint8Array([0x0f]))).toBe('0F');
  });

  it('has a tag for every role and a neutral one for unknown roles', () => {
    expect(ROLE_TAGS.checksum2).toMatchObject({ tag: 'CK2', color: '#e5534b' });
    expect(roleTag('mystery').tag).toBe('?');
    expect(roleTag('__proto__').tag).toBe('?');
  });

  it.each([
    [5, -1, 10, 4],
    [0, -1, 10, 0],
    [9, 1, 10, 9],
    [-1, 1, 10, 1],
    [3, 1, 0, null],
  ])('step from %d by %d in %d frames', (cur, d, n, want) => {
    expect(stepPosition(cur, d, n)).toBe(want);
  });
});

describe('pointer geometry', () => {
  const blocks = buildCanvasBlocks(tpl({ boundary: { fixedLength: 30, headerBytes: [1, 2] } }), 30, LABELS);
  const lay = layoutCanvas(blocks, 28, 300, 400);
  it.each([
    ['first header cell', 10, 12, 0],
    ['second cell of the gap', 10 + 3 * 28 + 1, 20, 3],
    ['first cell of the second row', 11, 12 + 36 + 5, 9],
    ['the 4 px after a piece', 10 + 2 * 28 - 2, 20, null],
    ['between rows', 20, 12 + 28 + 2, null],
    ['above the rows', 20, 5, null],
    ['below the last row', 20, 390, null],
  ])('%s', (_w, x, y, want) => {
    expect(hitTestCanvas(lay, 28, 0, x, y)?.offset ?? null).toBe(want);
  });

  it('counts the scrolled rows', () => {
    expect(hitTestCanvas(lay, 28, 1.6, 11, 20)?.offset).toBe(9);
  });

  it.each([
    [100, 6],
    [10, 2],
    [-120, -6],
    [0, 0],
  ])('wheel %d scrolls %d rows', (d, rows) => {
    expect(wheelRows(d)).toBe(rows);
  });
});
