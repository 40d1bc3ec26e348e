import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AUTO_SLOT_ID,
  LAYOUTS_KEY,
  deleteLayoutSlot,
  getLayoutSlot,
  getLayoutSlots,
  layoutSlotsFull,
  loadLayoutSlots,
  renameLayoutSlot,
  saveAutoBackupLayout,
  saveLayoutSlot,
  subscribeLayoutSlots,
} from './layoutSlots';

const L = { grid: 1 };
const names = () => getLayoutSlots().slots.map((s) => s.name);

beforeEach(() => {
  localStorage.clear();
  loadLayoutSlots();
});
afterEach(() => vi.useRealTimers());

describe('loading', () => {
  it.each([
    ['unreadable text is removed', '{nope', [], false],
    ['slots not a list', '{"slots": 3}', [], true],
    [
      'entries without id, text name or layout are left out',
      JSON.stringify({
        slots: [
          { id: 'a', name: 'A', layout: {}, ts: 1 },
          { id: 'b', name: 7, layout: {} },
          { name: 'C', layout: {} },
          { id: 'd', name: 'D' },
        ],
      }),
      ['A'],
      true,
    ],
  ])('%s', (_what, text, want, kept) => {
    localStorage.setItem(LAYOUTS_KEY, text);
    loadLayoutSlots();
    expect(names()).toEqual(want);
    expect(localStorage.getItem(LAYOUTS_KEY) !== null).toBe(kept);
  });
});

describe('saving', () => {
  it('names a blank slot by the count of slots, the automatic one included; cuts names to 24', () => {
    saveAutoBackupLayout(L);
    saveLayoutSlot('   ', L);
    expect(names()).toEqual(['上次切换前的布局（自动）', '布局 2']);
    const id = saveLayoutSlot(`  ${'长'.repeat(30)}  `, L)!;
    expect(getLayoutSlot(id)!.name).toBe('长'.repeat(24));
  });

  it('keeps one automatic slot, the newest', () => {
    saveAutoBackupLayout({ n: 1 });
    saveAutoBackupLayout({ n: 2 });
    const autos = getLayoutSlots().slots.filter((s) => s.auto);
    expect(autos).toEqual([expect.objectContaining({ id: AUTO_SLOT_ID, layout: { n: 2 }, auto: true })]);
  });

  it('past 12 slots gives up the automatic slot, then refuses instead of dropping a named layout', () => {
    for (let i = 1; i <= 12; i++) expect(saveLayoutSlot(`n${i}`, L)).not.toBeNull();
    saveAutoBackupLayout(L);
    expect(getLayoutSlots().slots).toHaveLength(13);
    expect(layoutSlotsFull()).toBe(false);
    expect(saveLayoutSlot('n13', L)).not.toBeNull();
    expect(getLayoutSlots().slots).toHaveLength(13);
    expect(getLayoutSlot(AUTO_SLOT_ID)).toBeNull();
    expect(layoutSlotsFull()).toBe(true);
    expect(saveLayoutSlot('n14', L)).toBeNull();
    expect(names()).toEqual([...Array.from({ length: 13 }, (_, i) => `n${i + 1}`)]);
  });

  it('refuses a 13th named slot when there is no automatic slot', () => {
    const ids = Array.from({ length: 12 }, (_, i) => saveLayoutSlot(`n${i + 1}`, L)!);
    expect(layoutSlotsFull()).toBe(true);
    expect(saveLayoutSlot('more', L)).toBeNull();
    expect(names()[0]).toBe('n1');
    // deleting one frees a slot
    deleteLayoutSlot(ids[4]);
    expect(layoutSlotsFull()).toBe(false);
    expect(saveLayoutSlot('more', L)).not.toBeNull();
  });
});

describe('changes', () => {
  it('notify at once and write 250 ms after the last change', () => {
    vi.useFakeTimers();
    const heard = vi.fn();
    const off = subscribeLayoutSlots(heard);
    const a = saveLayoutSlot('a', L)!;
    vi.advanceTimersByTime(200);
    renameLayoutSlot(a, '  b  ');
    expect(heard).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(200);
    expect(localStorage.getItem(LAYOUTS_KEY)).toBeNull();
    vi.advanceTimersByTime(60);
    expect(JSON.parse(localStorage.getItem(LAYOUTS_KEY)!).slots.map((s: { name: string }) => s.name)).toEqual(['b']);
    off();
  });

  it('a rename to blank keeps the old name; delete removes the slot', () => {
    const a = saveLayoutSlot('keep', L)!;
    renameLayoutSlot(a, '   ');
    expect(getLayoutSlot(a)!.name).toBe('keep');
    deleteLayoutSlot(a);
    expect(getLayoutSlot(a)).toBeNull();
  });
});
