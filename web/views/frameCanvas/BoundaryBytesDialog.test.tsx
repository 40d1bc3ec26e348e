import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, typeInto, unmount, type Mounted } from '../../tests/render';
import { freshPage } from '../../tests/freshPage';
import { template } from '../../tests/templateFixtures';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

let history: typeof import('../templates/rulesHistory');
let selection: typeof import('../templates/templateSelection');
let updates: typeof import('../templates/templateUpdates');
let dlg: typeof import('./BoundaryBytesDialog');
let m: Mounted | null = null;

beforeEach(async () => {
  (await freshPage()).handle('parser_set_rules', () => null);
  history = await import('../templates/rulesHistory');
  selection = await import('../templates/templateSelection');
  updates = await import('../templates/templateUpdates');
  dlg = await import('./BoundaryBytesDialog');
  updates.setTemplates([template('t', 'Tpl', { boundary: { mode: 'footer', headerBytes: [0xaa, 0x55], footerBytes: [0x0d, 0x0a] } })]);
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

// the dialog stands in the window's own layer, outside its host
const q = <T extends HTMLElement = HTMLElement>(id: string) => document.querySelector<T>(`[data-testid="${id}"]`);
const text = () => q<HTMLInputElement>('bb-text')!.value;

function open(kind: 'hdr' | 'ftr', bytes: number[]) {
  const onSave = vi.fn<(b: number[]) => void>();
  const onCancel = vi.fn();
  m = mount(<dlg.BoundaryBytesDialog rec={{ kind, tplId: 't', tplName: 'Tpl', bytes }} onSave={onSave} onCancel={onCancel} />);
  return { onSave, onCancel };
}

describe('boundary bytes dialog', () => {
  it('reads full-width separators and 0x prefixes, saves on Enter', () => {
    const { onSave } = open('hdr', [0xaa, 0x55]);
    expect(q('boundary-dialog')?.textContent).toContain('编辑帧头');
    expect(text()).toBe('AA 55');
    expect(document.activeElement).toBe(q('bb-text'));
    typeInto(q<HTMLInputElement>('bb-text')!, 'AA,0x55；0c');
    expect(q('bb-info')?.textContent).toBe('当前 3 字节 · 空格/逗号分隔');
    act(() => q('bb-text')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(onSave).toHaveBeenCalledWith([0xaa, 0x55, 0x0c]);
  });

  it('shows a parse failure, disables −1 and refuses to save', () => {
    const { onSave } = open('hdr', [0xaa]);
    typeInto(q<HTMLInputElement>('bb-text')!, 'AA 5G');
    expect(q('bb-info')?.textContent).toBe('解析失败');
    expect(q<HTMLButtonElement>('bb-minus')?.disabled).toBe(true);
    expect(q('bb-err')).toBeNull();
    act(() => q('bb-save')!.click());
    expect(onSave).not.toHaveBeenCalled();
    expect(q('bb-err')?.textContent).toBe('输入无效：仅接受 0–255 的十六进制字节，如 AA 55 0C');
    act(() => q('bb-clear')!.click());
    expect(text()).toBe('');
    expect(q('bb-err')).toBeNull();
    expect(q('bb-info')?.textContent).toBe('当前 0 字节 · 空格/逗号分隔');
    expect(q<HTMLButtonElement>('bb-minus')?.disabled).toBe(true);
  });

  it('adds and removes one byte in the starting form', () => {
    open('ftr', [0xaa, 0x55]);
    expect(q('boundary-dialog')?.textContent).toContain('编辑帧尾');
    act(() => q('bb-plus')!.click());
    expect(text()).toBe('AA 55 00');
    typeInto(q<HTMLInputElement>('bb-text')!, 'aa,0x1');
    act(() => q('bb-minus')!.click());
    expect(text()).toBe('AA');
  });

  it('saves an empty list', () => {
    const { onSave } = open('ftr', [0x0d]);
    act(() => q('bb-clear')!.click());
    act(() => q('bb-save')!.click());
    expect(onSave).toHaveBeenCalledWith([]);
  });

  it('follows the store: an edit elsewhere or an undo replaces the text', () => {
    open('ftr', [0x0d, 0x0a]);
    typeInto(q<HTMLInputElement>('bb-text')!, '0d 0a');
    act(() => selection.setSelection({ kind: 'template', templateId: 't' }));
    expect(text()).toBe('0d 0a'); // parses to the stored bytes: left as typed
    typeInto(q<HTMLInputElement>('bb-text')!, '0D 0A 0B');
    act(() => updates.updateBoundary('t', { footerBytes: [0x2c] }));
    expect(text()).toBe('2C');
    act(() => history.undoRules());
    expect(text()).toBe('0D 0A');
  });

  it('keeps keys in its input', () => {
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    open('hdr', [1]);
    act(() => q('bb-text')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    document.removeEventListener('keydown', outer);
    expect(outer).not.toHaveBeenCalled();
  });
});
