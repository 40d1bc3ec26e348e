import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { choose, mount, typeInto, unmount, type Mounted } from '../../tests/render';
import { field } from '../../tests/templateFixtures';
import { fieldByteSize, type FrameTemplate } from './ruleModel';
import { TEMPLATE_COLORS } from '../common/palette';

let history: typeof import('./rulesHistory');
let ruleStore: typeof import('./rulesStore');
let selection: typeof import('./templateSelection');
let updates: typeof import('./templateUpdates');
let m: Mounted | null = null;

beforeEach(async () => {
  localStorage.clear();
  const { vi } = await import('vitest');
  vi.resetModules();
  const { ipcMock } = await import('../../tests/ipcMock');
  ipcMock.reset();
  ipcMock.handle('parser_set_rules', () => null);
  history = await import('./rulesHistory');
  ruleStore = await import('./rulesStore');
  selection = await import('./templateSelection');
  updates = await import('./templateUpdates');
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
});

function setup(extra: Partial<FrameTemplate> = {}, select?: string) {
  const t: FrameTemplate = {
    id: 't',
    name: 'T',
    color: '#4e9cef',
    enabled: true,
    boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 11, maxLength: 512 },
    checksum: null,
    fields: [field('a', 2, { type: 'uint16' }), field('b', 6, { type: 'uint16', name: 'B' })],
    ...extra,
  };
  updates.setTemplates([t]);
  selection.setSelection(select ? { kind: 'field', templateId: 't', fieldId: select } : { kind: 'template', templateId: 't' });
  return t;
}

async function show() {
  const { PropertiesPanel } = await import('./PropertiesPanel');
  m = mount(<PropertiesPanel />);
}

const q = <T extends HTMLElement = HTMLElement>(id: string) => m!.host.querySelector(`[data-testid="${id}"]`) as T | null;
const tpl = () => ruleStore.getTemplates()[0];
const fieldOf = (id: string) => tpl().fields.find((f) => f.id === id)!;
const enter = (id: string, text: string) => {
  const el = q<HTMLInputElement>(id)!;
  typeInto(el, text);
  act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
};
const click = (el: HTMLElement | null) => act(() => el!.click());

describe('what is shown', () => {
  it('asks for a selection, and says when the template or field is gone', async () => {
    await show();
    expect(m!.host.textContent).toContain('在左侧选择模板，或在 Hex 区框选字节后右键定义字段。');
    act(() => selection.setSelection({ kind: 'template', templateId: 'gone' }));
    expect(m!.host.textContent).toContain('模板已删除');
    setup();
    act(() => selection.setSelection({ kind: 'field', templateId: 't', fieldId: 'gone' }));
    expect(m!.host.textContent).toContain('字段已删除');
  });
});

describe('template view', () => {
  it('header bytes: full-width separators read, bad text is refused, empty is a header too', async () => {
    setup();
    await show();
    enter('prop-header', '0xAA；0x55');
    expect(tpl().boundary.headerBytes).toEqual([0xaa, 0x55]);
    enter('prop-header', 'AA 5G');
    expect(q('prop-header')!.className).toContain('bad');
    expect(tpl().boundary.headerBytes).toEqual([0xaa, 0x55]);
    enter('prop-header', '');
    expect(tpl().boundary.headerBytes).toEqual([]);
  });

  it('footer mode shows 0D 0A before any footer is stored, and refuses an empty footer', async () => {
    setup();
    await show();
    choose(q<HTMLSelectElement>('prop-mode')!, 'footer');
    expect(tpl().boundary.mode).toBe('footer');
    expect(tpl().boundary.footerBytes).toBeUndefined();
    expect(q<HTMLInputElement>('prop-footer')!.value).toBe('0D 0A');
    enter('prop-footer', '');
    expect(q('prop-footer')!.className).toContain('bad');
    expect(tpl().boundary.footerBytes).toBeUndefined();
  });

  it('a template without checksum shows none; choosing an algorithm creates one with coverage 0..-1', async () => {
    setup();
    await show();
    expect(q<HTMLSelectElement>('prop-algo')!.value).toBe('none');
    expect(q('prop-cov-start')).toBeNull();
    choose(q<HTMLSelectElement>('prop-algo')!, 'crc16_modbus');
    expect(tpl().checksum).toEqual({ algo: 'crc16_modbus', coverageStart: 0, coverageEnd: -1, endian: 'little' });
    expect(q<HTMLInputElement>('prop-cov-start')!.value).toBe('0');
    expect(q<HTMLInputElement>('prop-cov-end')!.value).toBe('-1');
  });

  it('adds a field after the header and turns to it; lists the discriminators in force', async () => {
    setup({
      boundary: {
        mode: 'fixedLength',
        headerBytes: [0xaa, 0x55],
        fixedLength: 11,
        discOffset: 1,
        discValue: [0x55],
        discs: [{ offset: 3, value: [1] }],
      },
    });
    await show();
    expect(q('prop-disc-summary')!.textContent).toContain('当前生效: @1=55, @3=01');
    click(q('prop-add-field'));
    const added = tpl().fields[2];
    expect(added).toMatchObject({ name: '字段3', role: 'data', offset: 2, type: 'uint8', color: TEMPLATE_COLORS[2] });
    expect(selection.getSelection()).toEqual({ kind: 'field', templateId: 't', fieldId: added.id });
    expect(q('prop-field')).not.toBeNull();
  });
});

describe('field view', () => {
  it('refuses a move past the frame, asks before running into the next field', async () => {
    setup({}, 'a');
    await show();
    enter('prop-offset', '10');
    expect(q('prop-confirm')!.textContent).toContain('无法修改：字段将延伸到 12 B，超出帧长 11 B。请先增大「总帧长/最大帧长」或缩小字段。');
    expect(q('prop-confirm-ok')).toBeNull();
    expect(fieldOf('a').offset).toBe(2);
    enter('prop-offset', '5');
    expect(q('prop-confirm')!.textContent).toContain('修改后将覆盖字段「B」的前 1 字节。是否继续？');
    expect(fieldOf('a').offset).toBe(2);
    click(q('prop-confirm-ok'));
    expect(fieldOf('a').offset).toBe(5);
    expect(q('prop-confirm')).toBeNull();
  });

  it('a change that passes leaves a pending question standing; cancel clears it', async () => {
    setup({}, 'a');
    await show();
    enter('prop-offset', '5');
    enter('prop-offset', '3.4');
    expect(fieldOf('a').offset).toBe(3);
    expect(q('prop-confirm')).not.toBeNull();
    click(q('prop-confirm-cancel'));
    expect(q('prop-confirm')).toBeNull();
  });

  it.each([
    { from: {}, to: 'ascii', size: 4 },
    { from: {}, to: 'bcd', size: 2 },
    { from: { size: 3 }, to: 'ascii', size: 3 },
    { from: { disc: [1, 2, 3, 4, 5] }, to: 'ascii', size: 5 },
  ])('type uint16 → $to sets size $size, and back to uint16 clears it', async ({ from, to, size }) => {
    setup(
      {
        boundary: { mode: 'fixedLength', headerBytes: [], fixedLength: 64, maxLength: 512 },
        fields: [field('a', 2, { type: 'uint16', ...from })],
      },
      'a',
    );
    await show();
    choose(q<HTMLSelectElement>('prop-type')!, to);
    expect(fieldOf('a')).toMatchObject({ type: to, size });
    choose(q<HTMLSelectElement>('prop-type')!, 'uint16');
    expect(fieldOf('a').size).toBeNull();
  });

  it('scale reads a decimal comma and ignores letters', async () => {
    setup({}, 'a');
    await show();
    enter('prop-scale', '12,5');
    expect(fieldOf('a').scale).toBe(12.5);
    enter('prop-scale', '1,000');
    expect(fieldOf('a').scale).toBe(1);
    enter('prop-scale', 'abc');
    expect(fieldOf('a').scale).toBe(1);
    expect(q<HTMLInputElement>('prop-scale')!.value).toBe('1');
  });

  it('discriminator: on stores 00, a value of three bytes widens the field', async () => {
    setup({}, 'a');
    await show();
    click(q('prop-disc-switch'));
    expect(fieldOf('a').disc).toEqual([0]);
    enter('prop-disc-value', '45 56 23');
    expect(fieldOf('a').disc).toEqual([0x45, 0x56, 0x23]);
    expect(fieldByteSize(fieldOf('a'))).toBe(3);
  });

  it('a template-level discriminator at the field offset shows on; off removes it too', async () => {
    setup({ boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 11, discOffset: 2, discValue: [0x51] } }, 'a');
    await show();
    expect(q('prop-disc-switch')!.getAttribute('aria-checked')).toBe('true');
    expect(q<HTMLInputElement>('prop-disc-value')!.value).toBe('51');
    click(q('prop-disc-switch'));
    expect(fieldOf('a').disc).toBeUndefined();
    expect(tpl().boundary).toMatchObject({ discOffset: null, discValue: null, discs: [] });
  });

  it('a csv field shows delimiter and element type and no byte order, which its text has not; uint8 hides it, uint16 shows it', async () => {
    setup({ fields: [field('a', 0, { type: 'csv' }), field('u', 4), field('w', 5, { type: 'uint16' })] }, 'a');
    await show();
    expect(m!.host.textContent).toContain('分隔符');
    expect(q('prop-endian')).toBeNull();
    act(() => selection.setSelection({ kind: 'field', templateId: 't', fieldId: 'u' }));
    expect(q('prop-endian')).toBeNull();
    act(() => selection.setSelection({ kind: 'field', templateId: 't', fieldId: 'w' }));
    expect(q('prop-endian')).not.toBeNull();
  });

  it('follows undo at once', async () => {
    setup({}, 'a');
    await show();
    enter('prop-scale', '3');
    act(() => history.undoRules());
    expect(q<HTMLInputElement>('prop-scale')!.value).toBe('1');
  });
});
