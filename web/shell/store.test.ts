import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore, createThrottledStore, debounce, ListenerSet, setTogether, stage, throttle, ticker } from './store';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('store', () => {
  it('replaces the snapshot, notifies, and the remover stops notifications', () => {
    const s = createStore({ n: 0 });
    const first = s.getSnapshot();
    const seen = vi.fn();
    const off = s.subscribe(seen);
    s.patch({ n: 1 });
    expect(s.getSnapshot()).not.toBe(first);
    expect(s.getSnapshot().n).toBe(1);
    s.set(s.getSnapshot()); // same object: nothing to tell
    expect(seen).toHaveBeenCalledTimes(1);
    off();
    s.patch({ n: 2 });
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('a throwing listener does not stop the others', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const ls = new ListenerSet();
    const after = vi.fn();
    ls.add(() => {
      throw new Error('x');
    });
    ls.add(after);
    ls.notify();
    expect(after).toHaveBeenCalledTimes(1);
  });

  it('a change over several stores is in place before any listener runs; unchanged parts tell no one', () => {
    const a = createStore(0);
    const b = createStore('x');
    const c = createStore({ same: true });
    const heard: string[] = [];
    a.subscribe(() => heard.push(`a sees b=${b.getSnapshot()}`));
    b.subscribe(() => heard.push(`b sees a=${a.getSnapshot()}`));
    c.subscribe(() => heard.push('c'));
    setTogether(stage(a, 1), stage(b, 'y'), stage(c, c.getSnapshot()));
    expect(heard).toEqual(['a sees b=y', 'b sees a=1']);
  });
});

describe('timing helpers', () => {
  it('throttle folds every request within the window into one trailing run', () => {
    const fn = vi.fn();
    const t = throttle(fn, 200);
    t.schedule();
    vi.advanceTimersByTime(150);
    t.schedule();
    t.schedule();
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(fn).toHaveBeenCalledTimes(1);
    // the window does not slide: a burst spanning 500 ms gives three runs
    for (let i = 0; i < 50; i++) {
      t.schedule();
      vi.advanceTimersByTime(10);
    }
    expect(fn).toHaveBeenCalledTimes(1 + 2);
    vi.advanceTimersByTime(200);
    expect(fn).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(4);
  });

  it('debounce runs once, ms after the last request; flush and cancel', () => {
    const fn = vi.fn();
    const d = debounce(fn, 250);
    d.schedule();
    vi.advanceTimersByTime(200);
    d.schedule();
    vi.advanceTimersByTime(200);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(fn).toHaveBeenCalledTimes(1);
    d.schedule();
    expect(d.pending()).toBe(true);
    d.flush();
    expect(fn).toHaveBeenCalledTimes(2);
    expect(d.pending()).toBe(false);
    d.flush(); // nothing pending: no run
    d.schedule();
    d.cancel();
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it('ticker runs every ms while started', () => {
    const fn = vi.fn();
    const t = ticker(fn, 500);
    t.start();
    t.start();
    vi.advanceTimersByTime(1600);
    expect(fn).toHaveBeenCalledTimes(3);
    t.stop();
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(3);
  });

  it('a throttled store shows new values at once and notifies at most every ms', () => {
    const s = createThrottledStore({ rx: 0 }, 200);
    const seen = vi.fn();
    s.subscribe(seen);
    for (let i = 1; i <= 100; i++) s.patch({ rx: i });
    expect(s.getSnapshot().rx).toBe(100);
    expect(seen).not.toHaveBeenCalled();
    vi.advanceTimersByTime(200);
    expect(seen).toHaveBeenCalledTimes(1);
    s.patch({ rx: 0 });
    s.notifyNow(); // a reset is told at once
    expect(seen).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(400);
    expect(seen).toHaveBeenCalledTimes(2);
  });
});
