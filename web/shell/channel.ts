// The one way parts of the page tell each other things: a typed channel whose
// emit reaches every subscriber during the call. State that is read later is a
// store (store.ts); a message that is acted on once is a channel.
import { ListenerSet } from './store';

export interface Channel<T> {
  emit(value: T): void;
  /** Returns the remover. */
  subscribe(listener: (value: T) => void): () => void;
}

export function createChannel<T = void>(): Channel<T> {
  const listeners = new ListenerSet<T>();
  return {
    emit: (value) => listeners.notify(value),
    subscribe: (listener) => listeners.add(listener),
  };
}

/**
 * A channel carried by a named window event, for the events other parts of the
 * page know by name. `read` turns an event's detail into the value, or SKIP
 * to ignore that event; `write` gives the detail for a value.
 */
export const SKIP: unique symbol = Symbol('skip');

export function createWindowChannel<T = void>(
  name: string,
  read: (detail: unknown) => T | typeof SKIP,
  write: (value: T) => unknown = () => undefined,
): Channel<T> {
  return {
    emit(value) {
      const detail = write(value);
      window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
    },
    subscribe(listener) {
      const fn = (e: Event) => {
        const value = read((e as CustomEvent).detail ?? undefined);
        if (value === SKIP) return;
        try {
          listener(value);
        } catch (err) {
          console.error('listener failed', err);
        }
      };
      window.addEventListener(name, fn);
      return () => window.removeEventListener(name, fn);
    },
  };
}
