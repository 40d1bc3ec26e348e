import { describe, expect, it, vi } from 'vitest';
import { hostMenuItems, menuList, type HostMenuItem } from './widgetMenus';
import { readFrameMessage } from './widgetMessageRead';
import { AIW, FRAME_MENU_MAX_DEPTH, FRAME_MENU_MAX_TOTAL, type DeclaredMenu } from './widgetMessages';

const labels = (items: HostMenuItem[]) => items.map((i) => (i.sep ? '—' : i.label));

/** The menus of a frame's "aiw:menu-def", as the host reads them. */
function declared(menus: unknown): Record<string, DeclaredMenu> {
  const m = readFrameMessage({ type: AIW.menuDef, menus });
  if (m?.type !== AIW.menuDef) throw new Error('not read');
  return m.menus;
}

describe('widget menus', () => {
  it('keeps labelled items and separators, the first 24, and reports a pick by id, else label', () => {
    const items = [
      { id: 1 },
      { label: 7 },
      ...Array.from({ length: 30 }, (_, i) => ({ label: `L${i}`, ...(i === 0 ? {} : { id: `i${i}` }) })),
    ];
    const pick = vi.fn();
    const shown = hostMenuItems(declared({ fun: { items } }).fun.items, 'fun', pick);
    expect(labels(shown)).toEqual(Array.from({ length: 24 }, (_, i) => `L${i}`));
    shown[0].onClick!();
    shown[1].onClick!();
    expect(pick.mock.calls).toEqual([
      ['fun', 'L0'],
      ['fun', 'i1'],
    ]);
    const [nested] = hostMenuItems(
      declared({ m: { items: [{ label: 'p', checked: 1, children: [{ sep: true }, { label: 'c', checked: false }] }] } }).m.items,
      'm',
      pick,
    );
    expect(nested.checked).toBeUndefined();
    expect(labels(nested.children!)).toEqual(['—', 'c']);
    expect(nested.children![1].checked).toBe(false);
  });

  it.each([
    ['frame items, separator, system items', { items: [{ label: 'a' }] }, ['a', '—', 'S']],
    ['frame items alone when system is false', { items: [{ label: 'a' }], system: false }, ['a']],
    ['system items alone when the frame has none valid', { items: [{ nolabel: 1 }], system: false }, ['S']],
    ['system items alone for an entry that is no menu', 'menu', ['S']],
  ])('%s', (_, entry, shown) => {
    const system: HostMenuItem[] = [{ label: 'S' }];
    expect(labels(menuList({ menus: declared({ default: entry }), def: 'default' }, 'default', system, () => undefined))).toEqual(shown);
  });

  it('an unknown menu, or a name of the object prototype, with no system items shows nothing', () => {
    for (const name of ['x', 'constructor', '__proto__'])
      expect(menuList({ menus: declared({}), def: 'default' }, name, [], () => undefined)).toEqual([]);
  });

  it('reads a menu that holds itself, or one item many times over, into a bounded tree', () => {
    const level: Record<string, unknown>[] = [];
    // every item is the same one, whose children are the level itself: endless as a tree
    const item = { label: 'x', children: level };
    for (let i = 0; i < 24; i++) level.push(item);
    const menus = declared({ a: { items: level }, b: { items: level } });
    const count = (items: DeclaredMenu['items'], depth = 1): { n: number; depth: number } =>
      items.reduce(
        (acc, it) => {
          const below = it.children ? count(it.children, depth + 1) : { n: 0, depth };
          return { n: acc.n + 1 + below.n, depth: Math.max(acc.depth, below.depth) };
        },
        { n: 0, depth },
      );
    const a = count(menus.a.items);
    const b = count(menus.b.items);
    expect(a.n + b.n).toBe(FRAME_MENU_MAX_TOTAL);
    expect(a.depth).toBe(FRAME_MENU_MAX_DEPTH);
  });
});
