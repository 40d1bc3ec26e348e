import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { WidgetMenu } from './WidgetMenu';
import { mount as mountNode, unmount } from '../../tests/render';

let host: HTMLElement;
let root: Root;
afterEach(() => unmount({ host, root }));

function mount(onClose: () => void, pick: () => void) {
  const items = [
    { label: '一' },
    { label: '二', checked: true },
    { label: '三', disabled: true, onClick: pick },
    { label: '四', children: [{ label: '子', onClick: pick }] },
  ];
  ({ host, root } = mountNode(<WidgetMenu x={10} y={10} items={items} onClose={onClose} />));
}

const rows = () => [...document.querySelectorAll('.aiw-menu:not(.nested) > .aiw-menu-item')] as HTMLElement[];
const hover = (el: Element) => act(() => el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));

describe('WidgetMenu', () => {
  it("opens the fourth entry's submenu beside the menu, 73 px below its top, in window coordinates; a leaf closes every menu, then runs", () => {
    const onClose = vi.fn();
    const pick = vi.fn(() => expect(onClose).toHaveBeenCalled());
    mount(onClose, pick);
    expect(rows()[1].textContent).toBe('✓二');
    expect(rows()[3].textContent).toBe('四▸');
    act(() => rows()[2].click());
    expect(pick).not.toHaveBeenCalled();
    hover(rows()[3]);
    const sub = document.querySelector('.aiw-menu.nested') as HTMLElement;
    // the menu stands at (10, 10)
    expect([sub.style.left, sub.style.top]).toEqual(['160px', '83px']);
    hover(rows()[0]);
    expect(document.querySelector('.aiw-menu.nested')).toBeNull();
    hover(rows()[3]);
    act(() => (document.querySelector('.aiw-menu.nested .aiw-menu-item') as HTMLElement).click());
    expect(pick).toHaveBeenCalledTimes(1);
  });

  it('closes on Escape and on a press outside, not on a press inside', () => {
    const onClose = vi.fn();
    mount(onClose, () => {});
    act(() => rows()[0].dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    act(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
