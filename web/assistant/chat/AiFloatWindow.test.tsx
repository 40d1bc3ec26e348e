import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';
import { FLOAT_KEY } from './floatGeometry';

vi.mock('./AiAssistantPanel', () => ({
  AiAssistantPanel: (p: { onDock?: () => void }) => (
    <button type="button" className="stub-dock" onClick={p.onDock}>
      dock
    </button>
  ),
}));

const { AiFloatWindow } = await import('./AiFloatWindow');

let m: Mounted | null = null;
let onDock: ReturnType<typeof vi.fn<() => void>>;
let onClose: ReturnType<typeof vi.fn<() => void>>;

function setPage(w: number, h: number, zoom = '') {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: w });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: h });
  document.documentElement.style.setProperty('zoom', zoom);
}

function show() {
  onDock = vi.fn<() => void>();
  onClose = vi.fn<() => void>();
  m = mount(<AiFloatWindow onDock={onDock} onClose={onClose} />);
}

const $ = (sel: string) => document.querySelector<HTMLElement>(sel);
const stored = () => JSON.parse(localStorage.getItem(FLOAT_KEY)!);
const box = () => {
  const s = $('.ai-float')!.style;
  return { left: parseFloat(s.left), top: parseFloat(s.top), w: parseFloat(s.width), h: parseFloat(s.height) };
};
const pointer = (target: EventTarget, type: string, x: number, y: number, button = 0) =>
  act(() => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button }));
  });

beforeEach(() => {
  localStorage.clear();
  setPage(1280, 800);
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  document.documentElement.style.removeProperty('zoom');
});

describe('the floating assistant window', () => {
  it('opens clamped from storage, writes the result, and follows a shrinking page', () => {
    setPage(1000, 700);
    localStorage.setItem(FLOAT_KEY, JSON.stringify({ right: -500, bottom: 5000, w: 100, h: 100 }));
    show();
    expect(box()).toEqual({ left: 920, top: 0, w: 320, h: 280 });
    expect(stored()).toEqual({ right: -240, bottom: 420, w: 320, h: 280, min: false });
    setPage(600, 700);
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(box().left).toBe(520);
  });

  it('resizes by the grip at 125 % with the bottom-right corner in place', () => {
    setPage(1600, 1000, '125%');
    show();
    const before = box();
    const grip = $('[data-testid="ai-float-grip"]')!;
    pointer(grip, 'pointerdown', 500, 500);
    pointer(window, 'pointermove', 600, 550);
    pointer(window, 'pointerup', 600, 550);
    pointer(window, 'pointermove', 900, 900); // the drag has ended
    const after = box();
    expect(after.w - before.w).toBeCloseTo(80);
    expect(after.h - before.h).toBeCloseTo(40);
    expect(after.left + after.w).toBeCloseTo(before.left + before.w);
    expect(after.top + after.h).toBeCloseTo(before.top + before.h);
    expect(stored()).toMatchObject({ right: 24, bottom: 24, w: 480, h: 600 });
  });

  it('moves by the head bar but not from its buttons nor with another button', () => {
    show();
    const head = $('.ai-float-head')!;
    const start = box();
    pointer($('.ai-float-btn')!, 'pointerdown', 100, 100);
    pointer(window, 'pointermove', 50, 50);
    pointer(head, 'pointerdown', 100, 100, 2);
    pointer(window, 'pointermove', 50, 50);
    expect(box()).toEqual(start);
    pointer(head, 'pointerdown', 100, 100);
    pointer(window, 'pointermove', 60, 70);
    pointer(window, 'pointerup', 60, 70);
    expect(box()).toEqual({ ...start, left: start.left - 40, top: start.top - 30 });
  });

  it('minimises to the bubble and back, remembers it, and hands on close and dock', () => {
    show();
    act(() => $('.ai-float-btn[title="最小化到气泡"]')!.click());
    expect($('.ai-float')).toBeNull();
    expect($('.ai-bubble')!.title).toBe('展开 AI 助手（Ctrl+K）');
    expect(stored().min).toBe(true);
    unmount(m!);
    show(); // closed while minimised: opens as the bubble again
    act(() => $('.ai-bubble')!.click());
    expect($('.ai-float')).not.toBeNull();
    act(() => void $('.ai-float-head')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect($('.ai-bubble')).not.toBeNull();
    act(() => $('.ai-bubble')!.click());
    act(() => $('.stub-dock')!.click());
    expect(onDock).toHaveBeenCalledTimes(1);
    act(() => $('.ai-float-btn[title="关闭浮窗"]')!.click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
