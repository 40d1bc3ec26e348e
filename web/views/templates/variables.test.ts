import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FrameBatch, FrameField, FrameRow } from '../../shell/ipc/channelClient';
import type { FieldDef, FrameTemplate } from './ruleModel';

const frameHandlers = vi.hoisted(() => new Set<(b: FrameBatch) => void>());
vi.mock('../../shell/ipc/channelClient', () => ({
  subscribeFrames: (h: (b: FrameBatch) => void) => {
    frameHandlers.add(h);
    return () => frameHandlers.delete(h);
  },
}));

type V = typeof import('./variables');
let v: V;
let hexSel: typeof import('../hex/hexSelection');
let factories: typeof import('./templateFactories');
let selection: typeof import('./templateSelection');
let updates: typeof import('./templateUpdates');

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  frameHandlers.clear();
  vi.resetModules();
  const { ipcMock } = await import('../../tests/ipcMock');
  ipcMock.reset();
  ipcMock.handle('parser_set_rules', () => null);
  hexSel = await import('../hex/hexSelection');
  factories = await import('./templateFactories');
  selection = await import('./templateSelection');
  updates = await import('./templateUpdates');
  v = await import('./variables');
});

afterEach(() => {
  vi.useRealTimers();
});

function field(id: string, name: string, extra: Partial<FieldDef> = {}): FieldDef {
  return { id, name, role: 'data', offset: 1, type: 'uint8', endian: 'little', color: '#3fb950', ...extra };
}

function tpl(id: string, fields: FieldDef[], enabled = true): FrameTemplate {
  return {
    id,
    name: id,
    color: '#4e9cef',
    enabled,
    boundary: { mode: 'footer', headerBytes: [], footerBytes: [10] },
    fields,
  };
}

const rec = (id: string, value: number, text: string | null = null, name = id): FrameField => ({ id, name, raw: value, value, text });

function row(tplId: string, fields: FrameField[], valid = true): FrameRow {
  return { tplId, tplName: tplId, color: '', tsMs: 1, seq: 0, len: 4, valid, error: valid ? null : 'bad', fields };
}

function deliver(...rows: FrameRow[]): void {
  const batch: FrameBatch = { rows, total: rows.length, errors: 0, dropped: 0, emitTs: 0 };
  for (const h of frameHandlers) h(batch);
}

const names = () => v.listVariables().map((x) => x.name);

describe('building', () => {
  it('names fields uniquely over enabled templates, skipping headers', () => {
    factories.addTemplates([
      tpl('a', [field('h', '帧头', { role: 'header' }), field('t1', '温度'), field('t2', ' 温度 '), field('blank', '  ')]),
      tpl('b', [field('t3', '温度'), field('s', '名称', { type: 'ascii' })]),
      tpl('off', [field('x', 'x')], false),
    ]);
    v.initVariables();
    expect(v.listVariables()).toEqual([
      { name: '温度', tplId: 'a', fieldId: 't1', kind: 'num' },
      { name: '温度_1', tplId: 'a', fieldId: 't2', kind: 'num' },
      { name: 'blank', tplId: 'a', fieldId: 'blank', kind: 'num' },
      { name: '温度_2', tplId: 'b', fieldId: 't3', kind: 'num' },
      { name: '名称', tplId: 'b', fieldId: 's', kind: 'str' },
    ]);
  });

  it('keeps values through selection changes and template edits that leave the variable', () => {
    factories.addTemplates([tpl('a', [field('t', 'T'), field('u', 'U')])]);
    v.initVariables();
    deliver(row('a', [rec('t', 5), rec('u', 6)]));
    v.setVariable('scripted', 1);
    const version = v.getVariablesVersion();
    selection.setSelection({ kind: 'template', templateId: 'a' });
    hexSel.setHexSelection({ start: 0, end: 1, bytes: [1, 2] });
    expect(v.getVariablesVersion()).toBe(version);
    updates.updateField('a', 'u', { name: 'U2' });
    expect(v.getVariablesVersion()).toBe(version + 1);
    expect(names()).toEqual(['T', 'U2']);
    expect(v.getVariable('T')).toBe(5);
    expect(v.getVariable('U')).toBeUndefined();
    expect(v.getVariable('U2')).toBeUndefined();
    expect(v.getVariable('scripted')).toBe(1);
  });

  it('an emptied list ignores frames', () => {
    v.initVariables();
    deliver(row('a', [rec('t', 5)]));
    vi.advanceTimersByTime(500);
    expect(v.getVariablesVersion()).toBe(1);
    expect(v.getVariable('t')).toBeUndefined();
  });
});

describe('frames', () => {
  beforeEach(() => {
    factories.addTemplates([tpl('a', [field('t', 'T'), field('s', 'S', { type: 'ascii' }), field('c', '通道', { type: 'csv' })])]);
    v.initVariables();
  });

  it('takes values of valid rows only, texts for text fields', () => {
    deliver(row('a', [rec('t', 3), rec('s', 0, null)]));
    expect(v.getVariable('T')).toBe(3);
    expect(v.getVariable('S')).toBe('');
    deliver(row('a', [rec('t', 9), rec('s', 0, 'GPGGA')], false));
    expect(v.getVariable('T')).toBe(3);
    deliver(row('a', [rec('s', 0, 'GPGGA'), rec('unknown', 1)]));
    expect(v.getVariable('S')).toBe('GPGGA');
  });

  it('adds csv channels as they arrive; they go with the next rebuild', () => {
    deliver(row('a', [rec('c', 0, '1.5,,3'), rec('c#1', 1.5, null, '通道1'), rec('c#3', 3, null, '通道3'), rec('zz#1', 2, null)]));
    expect(names()).toEqual(['T', 'S', '通道', '通道1', '通道3']);
    expect(v.listVariables()[3]).toEqual({ name: '通道1', tplId: 'a', fieldId: 'c#1', kind: 'num' });
    expect(v.getVariable('通道')).toBe(0);
    expect(v.getVariable('通道3')).toBe(3);
    updates.updateField('a', 't', { name: 'T2' });
    expect(names()).toEqual(['T2', 'S', '通道']);
  });

  it('notifies at most once per 100 ms while values change, and once more after the burst', () => {
    const heard = vi.fn();
    v.subscribeVariables(heard);
    deliver(row('a', [rec('t', 1)]));
    vi.advanceTimersByTime(50);
    deliver(row('a', [rec('t', 2)]));
    vi.advanceTimersByTime(49);
    expect(heard).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(heard).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(100);
    expect(heard).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(500);
    expect(heard).toHaveBeenCalledTimes(2);
    deliver(row('a', [rec('t', 2)])); // no change: nothing to tell
    v.setVariable('x', 1);
    vi.advanceTimersByTime(100);
    expect(heard).toHaveBeenCalledTimes(3);
  });
});

describe('interpolateVariables', () => {
  beforeEach(() => {
    v.setVariable('name', 1500);
    v.setVariable('温度', 23.46);
    v.setVariable('名称', 'abc');
    v.setVariable('x', 5);
  });

  it.each([
    ['no braces', 'plain', 'plain'],
    ['a plain value', '{name}', '1500'],
    ['an unknown name stays', '{nobody:.2f} {}', '{nobody:.2f} {}'],
    ['fixed decimals', '{温度:.1f}', '23.5'],
    ['a text', '{名称:str}', 'abc'],
    ['a text under a numeric format', '{名称:.2f}', 'abc'],
    ['a number as text', '{x:str}', '5'],
    ['double braces keep the outer pair', '{{x}}', '{5}'],
    ['white space round name and format', '{ 温度 : .2f :ignored}', '23.46'],
  ])('%s', (_what, text, want) => {
    expect(v.interpolateVariables(text)).toBe(want);
  });

  it.each([
    ['d', -0.5, '0'],
    ['d', 2.5, '3'],
    ['d', -2.5, '-2'],
    ['0', 2.7, '3'],
    ['2', 1.005, '1.00'], // the binary value lies below 1.005
    ['.1f', -0.25, '-0.3'],
    ['', 1e-7, '0'],
    ['', 0.30000000000000004, '0.3'],
    ['', 0.1234567, '0.123457'],
    ['', 2, '2'],
    ['', 1.5, '1.5'],
    ['', 1e21, '1e+21'],
    ['x', 1.25, '1.25'],
  ])('format "%s" of %d gives %s', (format, value, want) => {
    v.setVariable('n', value);
    expect(v.interpolateVariables(format ? `{n:${format}}` : '{n}')).toBe(want);
  });

  it('refuses a precision above 100 decimals with an error for the caller', () => {
    expect(v.interpolateVariables('{x:.100f}')).toHaveLength(102);
    expect(() => v.interpolateVariables('{x:.101f}')).toThrow(/100/);
    expect(() => v.interpolateVariables('{x:101}')).toThrow(/100/);
  });
});
