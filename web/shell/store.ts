// The store pattern of the front end: a snapshot, setters that replace it and
// notify, subscribe returning a remover, read by components through
// useSyncExternalStore. Busy stores update silently and notify on a timer.
import { useSyncExternalStore } from 'react';

export type Listener = () => void;

export interface Store<T> {
  getSnapshot(): T;
  /** Replaces the snapshot and notifies (nothing happens when it is the same object). */
  set(next: T): void;
  /** Shallow-merges a patch into a new snapshot and notifies. */
  patch(part: Partial<T>): void;
  /** Replaces the snapshot without notifying; pair with notify() or a throttle. */
  setSilently(next: T): void;
  notify(): void;
  subscribe(listener: Listener): () => void;
}

/** A set of listeners, each called in turn with the value; one that throws does not stop the rest. */
export class ListenerSet<T = void> {
  private readonly set = new Set<(value: T) => void>();

  add(listener: (value: T) => void): () => void {
    this.set.add(listener);
    return () => {
      this.set.delete(listener);
    };
  }

  notify(value: T): void {
    for (const l of [...this.set]) {
      try {
        l(value);
      } catch (e) {
        console.error('listener failed', e);
      }
    }
  }

  get size(): number {
    return this.set.size;
  }
}

export function createStore<T>(initial: T): Store<T> {
  let snapshot = initial;
  const listeners = new ListenerSet();
  const store: Store<T> = {
    getSnapshot: () => snapshot,
    set(next) {
      if (Object.is(next, snapshot)) return;
      snapshot = next;
      listeners.notify();
    },
    patch(part) {
      store.set({ ...snapshot, ...part });
    },
    setSilently(next) {
      snapshot = next;
    },
    notify: () => listeners.notify(),
    subscribe: (l) => listeners.add(l),
  };
  return store;
}

/** A store change made silently whose notification is still to be sent. */
export interface Staged {
  notify(): void;
}

const NOTHING_STAGED: Staged = { notify: () => {} };

/** Replaces the snapshot silently; the notice it answers notifies only when the snapshot changed. */
export function stage<T>(store: Pick<Store<T>, 'getSnapshot' | 'setSilently' | 'notify'>, next: T): Staged {
  if (Object.is(store.getSnapshot(), next)) return NOTHING_STAGED;
  store.setSilently(next);
  return { notify: () => store.notify() };
}

/**
 * One change over several stores: the arguments stage every part before any
 * listener runs, then the notices go out in the order given, so no listener
 * sees one part changed and another not yet (and React renders once).
 */
export function setTogether(...changes: readonly Staged[]): void {
  for (const c of changes) c.notify();
}

/** A component's subscription to a store (or to any getSnapshot/subscribe pair). */
export function useStore<T>(store: Pick<Store<T>, 'getSnapshot' | 'subscribe'>): T {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}

export interface Scheduled {
  /** Asks for a run; what happens depends on the helper. */
  schedule(): void;
  /** Runs at once when a run is pending. */
  flush(): void;
  cancel(): void;
  pending(): boolean;
}

/** A single pending run of fn; `restart` says whether a further schedule restarts the wait. */
function delayed(fn: () => void, ms: number, restart: boolean): Scheduled {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    timer = null;
    fn();
  };
  return {
    schedule() {
      if (timer !== null) {
        if (!restart) return;
        clearTimeout(timer);
      }
      timer = setTimeout(run, ms);
    },
    flush() {
      if (timer !== null) {
        clearTimeout(timer);
        run();
      }
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
    pending: () => timer !== null,
  };
}

/**
 * Runs fn at most once every ms: the first schedule starts a timer, later
 * ones while it runs are folded into that one run.
 */
export function throttle(fn: () => void, ms: number): Scheduled {
  return delayed(fn, ms, false);
}

/** Runs fn ms after the last schedule (each schedule restarts the wait). */
export function debounce(fn: () => void, ms: number): Scheduled {
  return delayed(fn, ms, true);
}

/** Calls fn every ms while started. */
export function ticker(fn: () => void, ms: number): { start(): void; stop(): void; running(): boolean } {
  let timer: ReturnType<typeof setInterval> | null = null;
  return {
    start() {
      if (timer === null) timer = setInterval(fn, ms);
    },
    stop() {
      if (timer !== null) clearInterval(timer);
      timer = null;
    },
    running: () => timer !== null,
  };
}

/**
 * A store whose changes reach listeners at most every ms: setters replace the
 * snapshot at once (readers see it directly) and the notification follows.
 */
export function createThrottledStore<T>(initial: T, ms: number): Store<T> & { notifyNow(): void } {
  const inner = createStore(initial);
  const later = throttle(() => inner.notify(), ms);
  return {
    getSnapshot: inner.getSnapshot,
    set(next) {
      if (Object.is(next, inner.getSnapshot())) return;
      inner.setSilently(next);
      later.schedule();
    },
    patch(part) {
      this.set({ ...inner.getSnapshot(), ...part });
    },
    setSilently: inner.setSilently,
    notify: () => later.schedule(),
    notifyNow() {
      later.cancel();
      inner.notify();
    },
    subscribe: inner.subscribe,
  };
}

/**
 * Like throttle, but a schedule while the wait runs is kept: when the timer
 * fires it arms itself once more, so the last change of a burst is followed
 * by one further run ms later.
 */
export function rearmingThrottle(fn: () => void, ms: number): Scheduled {
  let again = false;
  const inner = throttle(() => {
    if (again) {
      again = false;
      inner.schedule();
    }
    fn();
  }, ms);
  return {
    schedule() {
      if (inner.pending()) again = true;
      else inner.schedule();
    },
    flush: () => inner.flush(),
    cancel() {
      again = false;
      inner.cancel();
    },
    pending: () => inner.pending(),
  };
}
