import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../tests/render';
import { template } from '../tests/templateFixtures';

vi.mock('../shell/ipc/ipc', async () => (await import('../tests/ipcMock')).withShell({}));

type TS = typeof import('./templateStore');
let ts: TS;
let panel: typeof import('./FrameCanvasPanel');
let ipc: typeof import('../tests/ipcMock')['ipcMock'];
let m: Mounted | null = null;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  ipc = (await import('../tests/ipcMock')).ipcMock;
  ipc.reset();
  ipc.handle('parser_set_rules', () => null);
  ts = await import('./templateStore');
  panel = await import('./FrameCanvasPanel');
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

const q = (id: string) => m!.host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const show = () => (m = mount(<panel.FrameCanvasPanel />));
const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

describe('frame canvas panel', () => {
  it('shows the veil with nothing to draw and a skeleton with its badge for a template without frames', async () => {
    show();
    expect(q('fc-veil')?.textContent).toContain('等待有效帧…');
    expect(q('fc-nav')?.textContent).toBe('');
    act(() => ts.setTemplates([template('a', 'Alpha', { boundary: { mode: 'fixedLength', headerBytes: [0xaa, 0x55], fixedLength: 12 } })]));
    expect(q('fc-veil')).toBeNull();
    expect(q('fc-badge')?.textContent).toBe('未见有效帧');
    expect(q('fc-badge')?.className).not.toContain('seen');
    expect(q('fc-nav')?.textContent).toBe('骨架编辑 · 未收流');
    expect(q('fc-canvas')?.getAttribute('data-n')).toBe('12');
  });

  it('groups enabled templates into tabs and follows the store selection', async () => {
    act(() =>
      ts.setTemplates([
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
    act(() => ts.setSelection({ kind: 'template', templateId: 'b' }));
    await flush();
    expect(q('fc-canvas')?.getAttribute('data-n')).toBe('20');
    act(() => (tabs[1].querySelector('button') as HTMLButtonElement).click());
    expect(ts.getRulesState().selection).toEqual({ kind: 'template', templateId: 'c' });
    expect(m!.host.querySelectorAll('.fc-tab')[1].className).toContain('current');
  });

  it.each([
    ['accepted', true, 'ok', 1600],
    ['refused', false, 'err', 4000],
  ])('saves through the parser: %s', async (_w, accept, state, ms) => {
    vi.useFakeTimers();
    act(() => ts.setTemplates([template('a', 'Alpha')]));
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
    act(() => ts.setTemplates([template('a', 'Alpha')]));
    show();
    act(() => (q('fc-prev') as HTMLButtonElement).click());
    expect(q('fc-follow')?.getAttribute('data-following')).toBe('true');
  });
});
