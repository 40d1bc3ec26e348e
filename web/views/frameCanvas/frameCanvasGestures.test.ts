import { describe, expect, it } from 'vitest';
import { field, template } from '../../tests/templateFixtures';
import { canvasTooltipRows, cellEditable, contextMenuFor, doubleClickTarget, placeTooltip } from './frameCanvasGestures';
import { canvasMenuItems, type CanvasMenuActions } from './frameCanvasMenus';
import type { FrameTemplate } from '../templates/ruleModel';

const zh = (a: string, _b: string) => a;
const en = (_a: string, b: string) => b;

// header AA 55, fields A 2–3 and B 6 (locked), sum8 checksum at the end of 12 bytes
const fixed = template('t', 'T', {
  boundary: { mode: 'fixedLength', headerBytes: [0xaa, 0x55], fixedLength: 12 },
  checksum: { algo: 'sum8', coverageStart: 0, coverageEnd: 0, endian: 'little' },
  fields: [
    field('A', 2, { type: 'uint16', endian: 'big', scale: 0.01, unit: '°C', disc: [1, 2] }),
    field('B', 6, { locked: true, role: 'odd' }),
  ],
});
const footer = template('f', 'F', {
  boundary: { mode: 'footer', headerBytes: [0xaa], footerBytes: [0x0d, 0x0a] },
  fields: [field('X', 1, { type: 'float32' })],
});

describe('context menu, first match wins', () => {
  it.each([
    ['inside the selection', fixed, 7, { lo: 5, hi: 9 }, 12, { kind: 'sel', start: 5, size: 5 }, { lo: 5, hi: 9 }],
    ['on a field outside it', fixed, 3, { lo: 5, hi: 9 }, 12, { kind: 'field', fieldId: 'A', locked: false }, { lo: 3, hi: 3 }],
    ['on a locked field', fixed, 6, null, 12, { kind: 'field', fieldId: 'B', locked: true }, { lo: 6, hi: 6 }],
    ['on the header of a real frame', fixed, 1, null, 12, { kind: 'hdr', headerLength: 2 }, { lo: 1, hi: 1 }],
    ['on the header of a skeleton', fixed, 1, null, 0, { kind: 'sel', start: 1, size: 1 }, { lo: 1, hi: 1 }],
    ['on the checksum tail', fixed, 11, null, 12, { kind: 'ftr', footerMode: false }, { lo: 11, hi: 11 }],
    ['on the footer tail', footer, 8, null, 9, { kind: 'ftr', footerMode: true }, { lo: 8, hi: 8 }],
    ['on a gap', fixed, 9, null, 12, { kind: 'sel', start: 9, size: 1 }, { lo: 9, hi: 9 }],
  ] as const)('%s', (_w, t, offset, sel, realLen, menu, selection) => {
    const d = contextMenuFor(t as FrameTemplate, offset, sel, realLen);
    expect(d?.menu).toEqual({ tplId: t.id, ...menu });
    expect(d?.selection).toEqual(selection);
  });

  it('opens nothing without a current template', () => {
    expect(contextMenuFor(null, 1, null, 12)).toBeNull();
  });
});

describe('double-click', () => {
  it.each([
    ['header of a real frame', fixed, 0, 12, 'hdr'],
    ['header of a skeleton', fixed, 0, 0, null],
    ['checksum tail, not footer mode', fixed, 11, 12, null],
    ['footer tail', footer, 7, 9, 'ftr'],
    ['footer tail covered by a field', { ...footer, fields: [field('Y', 7)] }, 7, 9, null],
    ['a field', fixed, 3, 12, null],
  ] as const)('%s', (_w, t, offset, realLen, want) => {
    expect(doubleClickTarget(t as FrameTemplate, offset, realLen)).toBe(want);
  });
});

describe('insert and delete cell entries', () => {
  it.each([
    ['a free cell after the header', fixed, 4, 1, true],
    ['more than one cell', fixed, 4, 2, false],
    ['inside the header', fixed, 1, 1, false],
    ['a field cell', fixed, 3, 1, false],
    ['at fixedLength', fixed, 12, 1, false],
    ['the last cell', fixed, 11, 1, true],
    ['footer mode', footer, 5, 1, false],
  ] as const)('%s', (_w, t, start, size, want) => {
    expect(cellEditable(t as FrameTemplate, start, size)).toBe(want);
  });

  it('builds the menus with the entries in order and binds them', () => {
    const calls: string[] = [];
    const a = new Proxy({ pick: zh } as unknown as CanvasMenuActions, {
      get: (o, k) => (k === 'pick' ? o.pick : (...args: unknown[]) => calls.push(`${String(k)}(${args.join(',')})`)),
    });
    const labels = (m: Parameters<typeof canvasMenuItems>[0], t = fixed) =>
      canvasMenuItems(m, t, a)!.map((i) => (typeof i === 'object' && 'label' in i ? i.label + (i.disabled ? ' [off]' : '') : '-'));
    expect(labels({ kind: 'sel', tplId: 't', start: 4, size: 1 })).toEqual([
      '✎ 定义为字段…',
      '⤒ 在此格前插入格（帧长 +1）',
      '✕ 删除此格（帧长 −1）',
      '取消选择 (Esc)',
    ]);
    expect(labels({ kind: 'sel', tplId: 't', start: 4, size: 3 })).toEqual(['✎ 定义为字段…', '取消选择 (Esc)']);
    expect(labels({ kind: 'field', tplId: 't', fieldId: 'B', locked: true })).toEqual([
      '✎ 编辑字段…',
      '⨯ 取消字段定义（已锁定） [off]',
      '🔓 解锁字段',
    ]);
    expect(labels({ kind: 'field', tplId: 't', fieldId: 'A', locked: false })).toEqual(['✎ 编辑字段…', '⨯ 取消字段定义', '🔒 锁定字段']);
    expect(labels({ kind: 'ftr', tplId: 't', footerMode: false })).toEqual([
      '校验尾（长度由校验算法决定） [off]',
      '⚙ 查看校验配置',
      '取消选择 (Esc)',
    ]);
    expect(labels({ kind: 'ftr', tplId: 'f', footerMode: true }, footer)[0]).toBe('✎ 编辑帧尾字节…');
    const items = canvasMenuItems({ kind: 'sel', tplId: 't', start: 4, size: 1 }, fixed, a)!;
    for (const it of items) if (typeof it === 'object' && 'onClick' in it) it.onClick?.();
    expect(calls).toEqual(['defineField(t,4,1)', 'insertCell(t,4)', 'deleteCell(t,4)', 'clearSelection()']);
    expect(canvasMenuItems({ kind: 'hdr', tplId: 'gone', headerLength: 2 }, undefined, a)).toBeNull();
  });
});

describe('tooltip rows', () => {
  const rows = (
    t: FrameTemplate | null,
    kind: 'hdr' | 'fld' | 'gap' | 'ftr',
    offset: number,
    bytes: Uint8Array | null,
    pick: (a: string, b: string) => string = zh,
  ) =>
    canvasTooltipRows(
      { t, kind, offset, bytes, latest: { A: { value: 12.345678, text: null, ts: 0, seq: 0, valid: true } } },
      { pick },
    ).map((r) => (r.kind === 'byte' ? ['byte', r.hex, r.dec, r.ascii] : [r.label, r.value]));
  const frame = new Uint8Array([0xaa, 0x55, 0x41, 0x07, 0, 0, 9, 0, 0, 0, 0, 0x33]);

  it('describes the first byte of a field with its value, type and discriminator', () => {
    expect(rows(fixed, 'fld', 2, frame)).toEqual([
      ['byte', '41h', '65', 'A'],
      ['类别', '数据内容'],
      ['字段', 'A [DATA]'],
      ['类型', 'uint16 · BE × 0.01 °C'],
      ['识别', '01 02'],
      ['数值', '12.3457 °C'],
      ['位置', '帧内 2 B'],
    ]);
  });

  it('shows no value on a later byte, and none in a skeleton', () => {
    expect(rows(fixed, 'fld', 3, frame).map((r) => r[0])).toEqual(['byte', '类别', '字段', '类型', '位置']);
    expect(rows(fixed, 'fld', 2, null)).toContainEqual(['byte', '--', null, null]);
    expect(rows(fixed, 'fld', 2, null).map((r) => r[0])).not.toContain('数值');
  });

  it('gives a role outside the table a neutral label and tag, and marks the lock', () => {
    expect(rows(fixed, 'fld', 6, frame, en)).toEqual([
      ['byte', '09h', '9', '—'],
      ['Category', 'Other 🔒'],
      ['Field', 'B [?]'],
      ['Type', 'uint8'],
      ['Position', 'frame +6 B'],
    ]);
  });

  it.each([
    [
      'header with a byte',
      fixed,
      'hdr',
      0,
      frame,
      [
        ['byte', 'AAh', '170', '—'],
        ['类别', '帧头（保留区）'],
        ['位置', '帧内 0 B'],
      ],
    ],
    [
      'skeleton header',
      fixed,
      'hdr',
      1,
      null,
      [
        ['byte', '55h', '85', null],
        ['类别', '帧头（保留区）'],
        ['位置', '帧内 1 B'],
      ],
    ],
    [
      'checksum tail',
      fixed,
      'ftr',
      11,
      frame,
      [
        ['byte', '33h', '51', '3'],
        ['类别', '校验域 · sum8'],
        ['说明', '引擎自动计算 · 点击修改算法'],
        ['位置', '帧内 11 B'],
      ],
    ],
    [
      'footer tail in a skeleton',
      footer,
      'ftr',
      8,
      null,
      [
        ['byte', '--', null, null],
        ['类别', '帧尾（保留区）'],
        ['位置', '帧内 8 B'],
      ],
    ],
    [
      'gap without a byte',
      fixed,
      'gap',
      9,
      null,
      [
        ['类别', '未定义字节（帧长未被子字段覆盖）'],
        ['位置', '帧内 9 B'],
      ],
    ],
  ] as const)('%s', (_w, t, kind, offset, bytes, want) => {
    expect(rows(t as FrameTemplate, kind, offset, bytes)).toEqual(want);
  });

  it('keeps the tooltip 10 px inside the panel', () => {
    expect(placeTooltip(100, 50, 150, 80, 600, 400)).toEqual({ left: 114, top: 66 });
    expect(placeTooltip(560, 380, 150, 80, 600, 400)).toEqual({ left: 440, top: 310 });
  });
});
