import { describe, expect, it, vi } from 'vitest';
import { convertMenuItems, menuList, type HostMenuItem } from './widgetMenus';

const labels = (items: HostMenuItem[]) => items.map((i) => (i.sep ? '—' : i.label));

describe('widget menus', () => {
  it('keeps labelled items and separators, the first 24, and reports a pick by id, else label', () => {
    const declared = [
      { id: 1 },
      { label: 7 },
      ...Array.from({ length: 30 }, (_, i) => ({ label: `L${i}`, ...(i === 0 ? {} : { id: `i${i}` }) })),
    ];
    const pick = vi.fn();
    const items = convertMenuItems(declared, 'fun', pick);
    expect(labels(items)).toEqual(Array.from({ length: 24 }, (_, i) => `L${i}`));
    items[0].onClick!();
    items[1].onClick!();
    expect(pick.mock.calls).toEqual([
      ['fun', 'L0'],
      ['fun', 'i1'],
    ]);
    const [nested] = convertMenuItems([{ label: 'p', checked: 1, children: [{ sep: true }, { label: 'c', checked: false }] }], 'm', pick);
    expect(nested.checked).toBeUndefined();
    expect(labels(nested.children!)).toEqual(['—', 'c']);
    expect(nested.children![1].checked).toBe(false);
  });

  it.each([
    ['frame items, separator, system items', { items: [{ label: 'a' }] }, ['a', '—', 'S']],
    ['frame items alone when system is false', { items: [{ label: 'a' }], system: false }, ['a']],
    ['system items alone when the frame has none valid', { items: [{ nolabel: 1 }], system: false }, ['S']],
  ])('%s', (_, entry, shown) => {
    const system: HostMenuItem[] = [{ label: 'S' }];
    expect(labels(menuList({ menus: { default: entry }, def: 'default' }, 'default', system, () => undefined))).toEqual(shown);
  });

  it('an unknown menu with no system items shows nothing', () => {
    expect(menuList({ menus: {}, def: 'default' }, 'x', [], () => undefined)).toEqual([]);
  });
});
