import { afterEach, describe, expect, it } from 'vitest';
import { USER_SCROLL_GRACE_MS, watchScrollIntent } from './scrollIntent';

let clock = 0;
const el = document.createElement('div');
const field = document.createElement('input');
document.body.append(el, field);
const intent = watchScrollIntent(el, () => clock);

afterEach(() => {
  clock += 10 * USER_SCROLL_GRACE_MS;
});

describe('scroll intent', () => {
  it.each([
    ['a wheel turn', () => el.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 })), true],
    ['Ctrl+wheel (page zoom)', () => el.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true })), false],
    ['PageUp on the page', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true })), true],
    ['PageUp in a text field', () => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true })), false],
    ['a letter key', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true })), false],
    ['nothing (a resize)', () => {}, false],
  ])('%s counts as the user: %s', (_name, input, expected) => {
    input();
    expect(intent.isUserScroll()).toBe(expected);
    clock += USER_SCROLL_GRACE_MS + 1;
    expect(intent.isUserScroll()).toBe(false);
  });

  it('holds while the scroll bar is dragged and a moment after the release', () => {
    el.dispatchEvent(new Event('pointerdown'));
    clock += 5 * USER_SCROLL_GRACE_MS;
    expect(intent.isUserScroll()).toBe(true);
    window.dispatchEvent(new Event('pointerup'));
    clock += USER_SCROLL_GRACE_MS - 1;
    expect(intent.isUserScroll()).toBe(true);
    clock += 2;
    expect(intent.isUserScroll()).toBe(false);
  });
});
