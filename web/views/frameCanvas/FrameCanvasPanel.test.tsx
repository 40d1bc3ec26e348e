import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { choose, mount, unmount, type Mounted } from '../../tests/render';
import { field, template } from '../../tests/templateFixtures';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

let ruleStore: typeof import('../templates/rulesStore');
let selection: typeof import('../templates/templateSelection');
let updates: typeof import('../templates/templateUpdates');
let panel: typeof import('./FrameCanvasPanel');
let ipc: (typeof import('../../tests/ipcMock'))['ipcMock'];
let m: Mounted | null = null;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  ipc.handle('parser_set_rules', () => null);
  ruleStore = await import('../templates/rulesStore');
  selection = await import('../templates/templateSelection');
  updates = await import('../templates/templateUpdates');
  panel = await import('./FrameCanvasPanel');
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

// the dialogs stand in the window's own layer, outside the panel's element
const q = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const show = () => (m = mount(<panel.FrameCanvasPanel />));
const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

describe('frame canvas panel', () => {
  it('shows the veil with nothing to draw and a skeleton with its badge for a template without frames', async () => {
    show();
    expect(q('fc-veil')?.textContent).toContain('等待有效帧…');
    expect(q('fc-nav')?.textContent).toBe('');
    act(() =>
      updates.setTemplates([template('a', 'Alpha', { boundary: { mode: 'fixedLength', headerBytes: [0xaa, 0x55], fixedLength: 12 } })]),
    );
    expect(q('fc-veil')).toBeNull();
    expect(q('fc-badge')?.textContent).toBe('未见有效帧');
    expect(q('fc-badge')?.className).not.toContain('seen');
    expect(q('fc-nav')?.textContent).toBe('骨架编辑 · 未收流');
    expect(q('fc-canvas')?.getAttribute('data-n')).toBe('12');
  });

  it('groups enabled templates into tabs and follows the store selection', async () => {
    act(() =>
      updates.setTemplates([
        template('a', 'Alpha', { groupKey: 'g1' }),
        template('b', 'Beta', { groupKey: 'g1', boundary: { mode: 'fixedLength', headerBytes: [1], fixedLength: 20 } }),
        template('c', 'Gamma'),
        template('d', 'Off', { enabled: false }),
      ]),
    );
    show();
    const tabs = [...m!.host.querySelectorAll('.fc-tab')];
    expect(tabs).toHaveLength(2);
    expect(tabs[0].querySelectorAll('option')).toHaveLength(2);
    expect(tabs[0].className).toContain('current');
    act(() => selection.setSelection({ kind: 'template', templateId: 'b' }));
    await flush();
    expect(q('fc-canvas')?.getAttribute('data-n')).toBe('20');
    act(() => (tabs[1].querySelector('button') as HTMLButtonElement).click());
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: 'c' });
    expect(m!.host.querySelectorAll('.fc-tab')[1].className).toContain('current');
  });

  it.each([
    ['accepted', true, 'ok', 1600],
    ['refused', false, 'err', 4000],
  ])('saves through the parser: %s', async (_w, accept, state, ms) => {
    vi.useFakeTimers();
    act(() => updates.setTemplates([template('a', 'Alpha')]));
    ipc.handle('parser_set_rules', () => {
      if (!accept) throw new Error('bad template');
      return null;
    });
    show();
    const save = q('fc-save') as HTMLButtonElement;
    act(() => save.click());
    expect(q('fc-save')?.getAttribute('data-state')).toBe('saving');
    await flush();
    expect(q('fc-save')?.getAttribute('data-state')).toBe(state);
    act(() => vi.advanceTimersByTime(ms - 10));
    expect(q('fc-save')?.getAttribute('data-state')).toBe(state);
    act(() => vi.advanceTimersByTime(20));
    expect(q('fc-save')?.getAttribute('data-state')).toBe('idle');
  });

  it('does nothing when stepping in an empty archive', () => {
    act(() => updates.setTemplates([template('a', 'Alpha')]));
    show();
    act(() => (q('fc-prev') as HTMLButtonElement).click());
    expect(q('fc-follow')?.getAttribute('data-following')).toBe('true');
  });
});

describe('frame canvas menus, dialogs and message box', () => {
  // a 600 × 300 body, a 2D context that draws nothing, animation frames as timers
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      x: 0,
      y: 0,
      left: 0,
      top: 0,
      right: 600,
      bottom: 300,
      width: 600,
      height: 300,
      toJSON: () => ({}),
    });
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(600);
    const ctx = new Proxy({}, { get: (_t, k) => (k === 'measureText' ? () => ({ width: 6 }) : () => undefined), set: () => true });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 0) as unknown as number);
    vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const paint = () => act(async () => new Promise((r) => setTimeout(r, 5)));
  // the middle of cell i on the first row at cell size 28
  const at = (i: number) => ({ clientX: 10 + i * 28 + 12, clientY: 12 + 14, bubbles: true });
  const canvas = () => q('fc-canvas')!;
  const menuEntry = (text: string) =>
    [...document.querySelectorAll<HTMLElement>('[data-testid="fc-menu"] .aiw-menu-item')].find((e) => e.textContent?.includes(text));
  async function defineOver(lo: number, hi: number) {
    act(() => {
      canvas().dispatchEvent(new PointerEvent('pointerdown', { ...at(lo), button: 0 }));
      canvas().dispatchEvent(new PointerEvent('pointermove', { ...at(hi), button: 0 }));
      canvas().dispatchEvent(new PointerEvent('pointerup', { ...at(hi), button: 0 }));
    });
    await paint();
    act(() => canvas().dispatchEvent(new MouseEvent('contextmenu', { ...at(hi), cancelable: true })));
    await flush();
    act(() => menuEntry('定义为字段')!.click());
    await flush();
  }

  it('refuses a field past the frame end with the reason and keeps the dialog open', async () => {
    act(() => updates.setTemplates([template('a', 'Alpha', { boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 8 } })]));
    show();
    await paint();
    await defineOver(6, 7);
    expect(q('field-dialog')?.textContent).toContain('帧内偏移 6 · 长度 2B');
    choose(q('fd-type') as HTMLSelectElement, 'float32');
    act(() => q('fd-ok')!.click());
    expect(document.querySelector('[data-testid="fc-msg"]')?.textContent).toContain('无法保存：字段将延伸到 10 B，超出帧长 8 B。');
    expect(document.querySelector('[data-testid="fc-msg-confirm"]')).toBeNull();
    act(() => (document.querySelector('[data-testid="fc-msg-cancel"]') as HTMLElement).click());
    expect(q('field-dialog')).not.toBeNull();
    expect(ruleStore.getTemplates()[0].fields).toHaveLength(0);
  });

  it('asks before overlapping the next field, then stores both', async () => {
    act(() =>
      updates.setTemplates([
        template('a', 'Alpha', {
          boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 16 },
          fields: [field('next', 8, { name: 'Next', type: 'uint16' })],
        }),
      ]),
    );
    show();
    await paint();
    await defineOver(6, 7);
    choose(q('fd-type') as HTMLSelectElement, 'float32');
    act(() => q('fd-ok')!.click());
    expect(document.querySelector('[data-testid="fc-msg"]')?.textContent).toContain(
      '保存后将覆盖字段「Next」的前 2 字节（两字段重叠）。是否继续？',
    );
    act(() => (document.querySelector('[data-testid="fc-msg-confirm"]') as HTMLElement).click());
    const fields = ruleStore.getTemplates()[0].fields;
    expect(fields.map((f) => [f.offset, f.type])).toEqual([
      [8, 'uint16'],
      [6, 'float32'],
    ]);
    expect(q('field-dialog')).toBeNull();
    expect(selection.getSelection()).toEqual({ kind: 'field', templateId: 'a', fieldId: fields[1].id });
  });

  it.each([
    ['inserts a cell', '在此格前插入格', 2, 3, null],
    ['shows the refusal of a cell deletion in the message box', '删除此格', 2, 2, '删除后帧长不能小于帧头 + 1 字节'],
    ['deletes a cell', '删除此格', 4, 3, null],
  ])('%s', async (_w, entry, length, after, refusal) => {
    act(() =>
      updates.setTemplates([template('a', 'Alpha', { boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: length } })]),
    );
    show();
    await paint();
    act(() => canvas().dispatchEvent(new MouseEvent('contextmenu', { ...at(1), cancelable: true })));
    await flush();
    act(() => menuEntry(entry)!.click());
    await flush();
    expect(document.querySelector('[data-testid="fc-msg"]')?.textContent ?? null).toBe(refusal === null ? null : `字段冲突${refusal}取消`);
    expect(ruleStore.getTemplates()[0].boundary.fixedLength).toBe(after);
  });
});
