import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { mount as mountNode, unmount } from '../../tests/render';
import { CardWidget, customCardDocument, type WidgetProps } from './CardWidgets';
import { newCard, type Card } from './cardModel';

let m: { host: HTMLDivElement; root: Root } | undefined;
afterEach(() => {
  if (m) unmount(m);
  m = undefined;
});

function props(card: Card, extra: Partial<WidgetProps> = {}): WidgetProps {
  return {
    card,
    rect: { left: 4, top: 4, width: 128, height: 128 },
    renaming: false,
    resizable: true,
    onMenu: vi.fn(),
    onDragStart: vi.fn(),
    onResizeStart: vi.fn(),
    onRenameCommit: vi.fn(),
    onRenameCancel: vi.fn(),
    onDropTemplate: vi.fn(),
    ...extra,
  };
}
const key = (type: 'keydown' | 'keyup', init: KeyboardEventInit, target: EventTarget = window) =>
  act(() => void target.dispatchEvent(new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init })));

describe('card widgets', () => {
  const sliderShown = () => ({
    text: m!.host.querySelector('[data-testid="slider-value"]')!.textContent,
    number: m!.host.querySelector<HTMLInputElement>('.slider-number')!.value,
  });

  it('a slider whose step changes shows the snapped value and hands it to the panel as the one to send, sending nothing', () => {
    const onValue = vi.fn();
    const onHold = vi.fn();
    const card = { ...newCard('slider', 's', 0, 0), min: 0, max: 100, step: 1 };
    m = mountNode(<CardWidget {...props(card, { initial: 7, onValue, onHold })} />);
    expect(sliderShown()).toEqual({ text: '7', number: '7' });
    act(() => m!.root.render(<CardWidget {...props({ ...card, step: 5 }, { initial: 7, onValue, onHold })} />));
    expect(sliderShown()).toEqual({ text: '5', number: '5' });
    expect(onHold.mock.calls.map((c) => c[1])).toEqual([5]);
    expect(onValue).not.toHaveBeenCalled();
  });

  it.each([
    [12.5, '12.5'],
    [-2.5, '-2.5'],
    [1000, '1000'],
  ])('a 0..100 step-1 slider drawn anew at %s shows that value, the one it sends', (initial, text) => {
    const onHold = vi.fn();
    const card = { ...newCard('slider', 's', 0, 0), min: 0, max: 100, step: 1 };
    m = mountNode(<CardWidget {...props(card, { initial, onHold })} />);
    expect(sliderShown()).toEqual({ text, number: text });
    expect(onHold).not.toHaveBeenCalled();
  });

  it('a number typed off the grid and left shows the snapped value the slider reports', () => {
    const onValue = vi.fn();
    const card = { ...newCard('slider', 's', 0, 0), min: 0, max: 100, step: 1 };
    m = mountNode(<CardWidget {...props(card, { initial: 50, onValue })} />);
    const field = m.host.querySelector<HTMLInputElement>('.slider-number')!;
    act(() => field.focus());
    for (const typed of ['4', '42', '42.', '42.5']) {
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, typed);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    expect(field.value).toBe('42.5');
    act(() => field.blur());
    expect(sliderShown()).toEqual({ text: '43', number: '43' });
    expect(onValue.mock.calls.at(-1)![1]).toBe(43);
  });

  it('a key monitor answers its key once per hold and ignores shortcuts and typing', () => {
    const onSend = vi.fn();
    m = mountNode(<CardWidget {...props({ ...newCard('keymon', 'k', 0, 0), key: 'k' }, { onSend })} />);
    key('keydown', { key: 'k', ctrlKey: true });
    key('keydown', { key: 'K', metaKey: true });
    key('keydown', { key: 'k', altKey: true });
    const field = document.createElement('input');
    document.body.appendChild(field);
    key('keydown', { key: 'k' }, field);
    expect(onSend).not.toHaveBeenCalled();
    key('keydown', { key: 'K' });
    key('keydown', { key: 'k', repeat: true });
    key('keyup', { key: 'k' });
    expect(onSend.mock.calls.map((c) => c[1])).toEqual([
      { phase: 'press', key: 'k' },
      { phase: 'release', key: 'k' },
    ]);
    field.remove();
  });

  it('a keypad reports the direction of the first matching key', () => {
    const onSend = vi.fn();
    m = mountNode(<CardWidget {...props({ ...newCard('keypad', 'p', 0, 0), keys: ['w', 's', 'a', 'd'] }, { onSend })} />);
    key('keydown', { key: 'D' });
    expect(onSend.mock.calls[0][1]).toEqual({ dir: 3, dirName: '右', phase: 'press', key: 'D' });
  });

  const press = (el: Element, type: string, init: MouseEventInit) =>
    act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: 120, clientY: 10, ...init })));

  it.each([
    ['joystick', 'joystick-pad'],
    ['keypad', 'keypad-dir-0'],
    ['keymon', 'keymon-key'],
  ] as const)('a context-menu press on a %s reports nothing', (type, testId) => {
    const onSend = vi.fn();
    m = mountNode(<CardWidget {...props(newCard(type, 'x', 0, 0), { onSend })} />);
    const el = m.host.querySelector(`[data-testid="${testId}"]`)!;
    press(el, 'pointerdown', { button: 2 });
    press(window as unknown as Element, 'pointermove', { button: 2, clientX: 128 });
    press(el, 'pointerup', { button: 2 });
    expect(onSend).not.toHaveBeenCalled();
    if (type === 'joystick') expect((m.host.querySelector('.joystick-knob') as HTMLElement).style.transform).toContain('+ 0px');
  });

  it('a joystick drag reports to the handler of the latest drawing', () => {
    const first = vi.fn();
    const latest = vi.fn();
    const card = { ...newCard('joystick', 'j', 0, 0), minIntervalMs: 0 };
    m = mountNode(<CardWidget {...props(card, { onSend: first })} />);
    act(() => m!.root.render(<CardWidget {...props(card, { onSend: latest })} />));
    const pad = m.host.querySelector('[data-testid="joystick-pad"]')!;
    pad.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 100 }) as DOMRect;
    press(pad, 'pointerdown', { button: 0, clientX: 50, clientY: 50 });
    press(window as unknown as Element, 'pointermove', { button: 0, clientX: 90, clientY: 50 });
    expect(first).not.toHaveBeenCalled();
    expect(latest.mock.calls.at(-1)![1]).toMatchObject({ x: expect.any(Number), y: 0 });
    expect(latest.mock.calls.at(-1)![1].x).toBeGreaterThan(0);
  });

  it('a custom card runs in a frame with scripts only, under a policy with no network', () => {
    m = mountNode(<CardWidget {...props({ ...newCard('custom', 'c', 0, 0), html: '<b>hi</b>' })} />);
    const frame = m.host.querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(customCardDocument('<b>hi</b>')).toMatch(/default-src 'none'.*connect-src 'none'/);
  });

  it('a command dropped on a card is read, an unreadable one ignored', () => {
    const onDropTemplate = vi.fn();
    const card = newCard('button', 'b', 0, 0);
    m = mountNode(<CardWidget {...props(card, { onDropTemplate })} />);
    const el = m.host.querySelector('[data-testid="control-card"]')!;
    const drop = (data: string) => {
      const ev = new Event('drop', { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
      ev.dataTransfer = { types: ['text/vs-cmd'], getData: () => data };
      act(() => void el.dispatchEvent(ev));
    };
    drop('{"template":"X!"}');
    drop('{oops');
    expect(onDropTemplate.mock.calls.map((c) => c[1])).toEqual([{ template: 'X!' }]);
  });
});
