import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { choose, mount, typeInto, unmount, type Mounted } from '../../tests/render';
import { field } from '../../tests/templateFixtures';
import { FieldDefineDialog } from './FieldDefineDialog';
import { buildFieldRecord, placementOutcome, startingForm, type FieldDialogRecord } from './fieldDefineModel';
import type { FieldDef } from '../templates/ruleModel';

let m: Mounted | null = null;
afterEach(() => {
  if (m) unmount(m);
  m = null;
});

const rec = (lo: number, size: number, extra: Partial<FieldDialogRecord> = {}): FieldDialogRecord => ({
  kind: 'field',
  tplId: 't',
  tplName: 'Tpl',
  lo,
  size,
  isAscii: false,
  ...extra,
});

function open(r: FieldDialogRecord) {
  const onConfirm = vi.fn<(f: FieldDef) => void>();
  const onCancel = vi.fn();
  m = mount(<FieldDefineDialog rec={r} onConfirm={onConfirm} onCancel={onCancel} />);
  return { onConfirm, onCancel };
}
// the dialog stands in the window's own layer, outside its host
const q = <T extends HTMLElement = HTMLElement>(id: string) => document.querySelector<T>(`[data-testid="${id}"]`);
const typeOptions = () => [...q<HTMLSelectElement>('fd-type')!.options].map((o) => o.text);

describe('field dialog', () => {
  it('suggests float32 for 4 bytes, then warns and suggests when uint16 is chosen', () => {
    open(rec(6, 4));
    expect(q('field-dialog')?.textContent).toContain('定义字段');
    expect(q('field-dialog')?.textContent).toContain('Tpl · 帧内偏移 6 · 长度 4B');
    expect(q<HTMLInputElement>('fd-name')?.value).toBe('四元数W');
    expect(document.activeElement).toBe(q('fd-name'));
    expect(q<HTMLSelectElement>('fd-type')?.value).toBe('float32');
    expect(typeOptions().slice(0, 4)).toEqual(['float32 ✓推荐', 'uint32 ✓推荐', 'int32 ✓推荐', 'uint8']);
    expect(q<HTMLSelectElement>('fd-endian')?.value).toBe('little');
    expect(document.querySelector('.fc-role.on')?.getAttribute('data-role')).toBe('data');
    expect(q('fd-warn')).toBeNull();
    expect(q('fd-suggest')).toBeNull();
    choose(q<HTMLSelectElement>('fd-type')!, 'uint16');
    expect(q('fd-warn')?.textContent).toBe('所选类型占 2B ≠ 选区 4B — 请核对长度');
    expect(q('fd-suggest')?.textContent).toBe('智能推荐: float32 / uint32 / int32（4字节）');
  });

  it.each([
    [3, 'uint32', '保留', '所选类型占 4B ≠ 选区 3B — 请核对长度'],
    [5, 'uint8', '字段5', '所选类型占 1B ≠ 选区 5B — 请核对长度'],
    [8, 'float64', '字段5', null],
  ])('a %i-byte selection starts as %s named %s', (size, type, name, warn) => {
    open(rec(5, size));
    expect(q<HTMLSelectElement>('fd-type')?.value).toBe(type);
    expect(q<HTMLInputElement>('fd-name')?.value).toBe(name);
    expect(q('fd-warn')?.textContent ?? null).toBe(warn);
  });

  it('takes the selection size for ascii and confirms the record', () => {
    const { onConfirm } = open(rec(5, 5));
    choose(q<HTMLSelectElement>('fd-type')!, 'ascii');
    expect(q('fd-warn')).toBeNull();
    expect(q<HTMLSelectElement>('fd-endian')?.disabled).toBe(true);
    typeInto(q<HTMLInputElement>('fd-name')!, '  ');
    typeInto(q<HTMLInputElement>('fd-unit')!, ' V ');
    typeInto(q<HTMLInputElement>('fd-scale')!, 'abc');
    act(() => (document.querySelector('[data-role="seq"]') as HTMLButtonElement).click());
    act(() => (document.querySelector('[data-color="#db61a2"]') as HTMLButtonElement).click());
    act(() => q('fd-ok')!.click());
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onConfirm.mock.calls[0][0]).toMatchObject({
      name: '字段5',
      role: 'seq',
      offset: 5,
      type: 'ascii',
      size: 5,
      scale: null,
      unit: 'V',
      color: '#db61a2',
      locked: false,
      bits: null,
      csvDelim: null,
      csvType: null,
    });
  });

  it('shows the csv inputs and stores the delimiter', () => {
    const { onConfirm } = open(rec(3, 6));
    choose(q<HTMLSelectElement>('fd-type')!, 'csv');
    expect(typeOptions()).toContain('csv·自适应');
    typeInto(q<HTMLInputElement>('fd-delim')!, '');
    choose(q<HTMLSelectElement>('fd-csvtype')!, 'int16');
    act(() => q('fd-ok')!.click());
    expect(onConfirm.mock.calls[0][0]).toMatchObject({ type: 'csv', csvDelim: ',', csvType: 'int16', size: null });
  });

  it('edits a field from its own values and keeps its id, lock and bits', () => {
    const speed = field('s1', 4, {
      name: 'Speed',
      type: 'int16',
      role: 'id',
      unit: 'rpm',
      color: '#39c5cf',
      scale: 0.5,
      locked: true,
      bits: { index: 1, count: 2 },
      disc: [7],
    });
    const { onConfirm } = open(rec(4, 2, { edit: true, field: speed }));
    expect(q('field-dialog')?.textContent).toContain('编辑字段');
    expect(q<HTMLInputElement>('fd-name')?.value).toBe('Speed');
    expect(q<HTMLSelectElement>('fd-type')?.value).toBe('int16');
    expect(q<HTMLInputElement>('fd-unit')?.value).toBe('rpm');
    expect(q<HTMLInputElement>('fd-scale')?.value).toBe('0.5');
    expect(document.querySelector('.fc-role.on')?.getAttribute('data-role')).toBe('id');
    expect(document.querySelector('.fc-color.on')?.getAttribute('data-color')).toBe('#39c5cf');
    expect(q('fd-ok')?.textContent).toBe('保存修改');
    act(() => q('fd-ok')!.click());
    expect(onConfirm.mock.calls[0][0]).toMatchObject({ id: 's1', name: 'Speed', offset: 4, locked: true, bits: { index: 1, count: 2 } });
  });

  it('keeps keys in its inputs and cancels on a press on the veil', () => {
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    const { onCancel } = open(rec(0, 2));
    act(() => {
      q('fd-name')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
      q('fd-name')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    document.removeEventListener('keydown', outer);
    expect(outer).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
    act(() => q('fc-dialog-veil')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('field record and placement texts', () => {
  const zh = (a: string) => a;
  it('builds a new record with a fresh id and the default name', () => {
    const form = startingForm({ lo: 9, size: 7 }, zh, () => '#4e9cef');
    expect(form).toMatchObject({
      name: '字段9',
      role: 'data',
      type: 'uint8',
      endian: 'little',
      color: '#4e9cef',
      csvDelim: ',',
      csvType: 'float32',
    });
    expect(buildFieldRecord({ lo: 9, size: 7 }, { ...form, scale: ' 100 ' }, zh, () => 'new-id')).toMatchObject({
      id: 'new-id',
      scale: 100,
      unit: null,
      size: null,
    });
  });

  it.each([
    [
      { overFrame: '字段将延伸到 70 B，超出帧长 64 B' },
      'refuse',
      '无法保存：字段将延伸到 70 B，超出帧长 64 B。请先增大「总帧长/最大帧长」或缩小字段。',
    ],
    [{ overlapName: 'Next', overlapBytes: 2 }, 'confirm', '保存后将覆盖字段「Next」的前 2 字节（两字段重叠）。是否继续？'],
    [{}, 'store', undefined],
  ])('%o → %s', (w, kind, text) => {
    const out = placementOutcome(w, zh);
    expect(out.kind).toBe(kind);
    expect('text' in out ? out.text : undefined).toBe(text);
  });
});
