import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newThrottle, throttleSend } from './sendThrottle';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('send throttle', () => {
  it('sends at once, then the newest value of the interval when it has passed', () => {
    let at = 1000;
    const sent: [number, number][] = [];
    const t = newThrottle<number>();
    const push = (v: number) =>
      throttleSend(
        t,
        v,
        50,
        () => at,
        (x) => sent.push([x, at]),
      );
    push(1);
    at += 10;
    push(2);
    at += 10;
    push(3);
    at += 30;
    vi.advanceTimersByTime(40); // the timer set at 1010 for the rest of the interval
    expect(sent).toEqual([
      [1, 1000],
      [3, 1050],
    ]);
  });

  it('never sends a held value after a newer one went out while its timer was late', () => {
    let at = 1000;
    const sent: number[] = [];
    const t = newThrottle<number>();
    const push = (v: number) =>
      throttleSend(
        t,
        v,
        50,
        () => at,
        (x) => sent.push(x),
      );
    push(1);
    at += 10;
    push(2); // held for the timer due at 1050
    at += 60; // the page was busy: the timer has not run yet
    push(3);
    vi.runAllTimers();
    expect(sent).toEqual([1, 3]);
  });
});
