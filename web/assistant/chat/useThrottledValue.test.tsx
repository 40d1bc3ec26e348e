import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';
import { useThrottledValue } from './useThrottledValue';

function Shown({ text }: { text: string }) {
  return <span>{useThrottledValue(text, 150)}</span>;
}

let m: Mounted;
const shown = () => m.host.textContent;
const show = (text: string) => act(() => m.root.render(<Shown text={text} />));
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers({ now: 10_000 });
  m = mount(<Shown text="a" />);
});

afterEach(() => {
  unmount(m);
  vi.useRealTimers();
});

describe('useThrottledValue', () => {
  it('shows a change after a quiet spell at once and a quick one 150 ms later', () => {
    expect(shown()).toBe('a');
    wait(200);
    show('ab');
    expect(shown()).toBe('ab');
    wait(50);
    show('abc');
    expect(shown()).toBe('ab');
    wait(149);
    expect(shown()).toBe('ab');
    wait(1);
    expect(shown()).toBe('abc');
  });

  it('keeps the newest of quick changes and refreshes at least every 150 ms while they go on', () => {
    wait(200);
    show('1');
    const seen: string[] = [];
    for (let i = 2; i <= 20; i++) {
      wait(16);
      show(String(i));
      seen.push(shown()!);
    }
    // the change 160 ms after the last refresh is taken at once
    expect(seen).toEqual([...Array(9).fill('1'), ...Array(10).fill('11')]);
    wait(150);
    expect(shown()).toBe('20');
  });
});
