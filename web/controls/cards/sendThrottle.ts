// The send throttle of continuous sliders and joysticks: a value goes out at
// once when the interval has passed since the last send, else it waits as the
// one pending value for one timer; the newest value always goes out.

export interface Throttle<T> {
  last: number;
  pending: T | undefined;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export const newThrottle = <T>(): Throttle<T> => ({ last: 0, pending: undefined, timer: undefined });

export function dropPending<T>(t: Throttle<T>): void {
  t.pending = undefined;
  if (t.timer !== undefined) clearTimeout(t.timer);
  t.timer = undefined;
}

/**
 * Offers a value. A value sent at once also drops an older pending one, so a
 * late timer never sends a stale value after a newer one.
 */
export function throttleSend<T>(t: Throttle<T>, v: T, gapMs: number, now: () => number, send: (v: T) => void, mayWait = true): void {
  const at = now();
  if (at - t.last >= gapMs) {
    dropPending(t);
    t.last = at;
    send(v);
    return;
  }
  t.pending = v;
  if (t.timer !== undefined || !mayWait) return;
  t.timer = setTimeout(
    () => {
      t.timer = undefined;
      if (t.pending === undefined) return;
      const next = t.pending;
      t.pending = undefined;
      t.last = now();
      send(next);
    },
    gapMs - (at - t.last),
  );
}
