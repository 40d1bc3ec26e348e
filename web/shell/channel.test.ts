import { afterEach, describe, expect, it, vi } from 'vitest';
import { createChannel, createWindowChannel, SKIP } from './channel';

afterEach(() => vi.restoreAllMocks());

describe('channel', () => {
  it('delivers each value during emit, to every subscriber, until removed', () => {
    const c = createChannel<number>();
    const a: number[] = [];
    const b: number[] = [];
    const offA = c.subscribe((v) => a.push(v));
    c.subscribe((v) => b.push(v));
    c.emit(1);
    offA();
    c.emit(2);
    expect([a, b]).toEqual([[1], [1, 2]]);
  });

  it('goes on past a listener that throws, and past one that removes itself', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const c = createChannel();
    const seen: string[] = [];
    const off = c.subscribe(() => {
      seen.push('once');
      off();
    });
    c.subscribe(() => {
      throw new Error('x');
    });
    c.subscribe(() => seen.push('last'));
    c.emit();
    c.emit();
    expect(seen).toEqual(['once', 'last', 'last']);
  });
});

describe('window channel', () => {
  const named = () =>
    createWindowChannel<string>(
      'test-named',
      (d) => (typeof d === 'object' && d !== null && typeof (d as { s?: unknown }).s === 'string' ? (d as { s: string }).s : SKIP),
      (s) => ({ s }),
    );

  it('carries values as the named event, and takes that event from anyone who raises it', () => {
    const c = named();
    const seen: string[] = [];
    const details: unknown[] = [];
    const raw = (e: Event) => details.push((e as CustomEvent).detail);
    window.addEventListener('test-named', raw);
    const off = c.subscribe((v) => seen.push(v));
    c.emit('a');
    window.dispatchEvent(new CustomEvent('test-named', { detail: { s: 'b' } }));
    window.dispatchEvent(new CustomEvent('test-named', { detail: { s: 3 } }));
    window.dispatchEvent(new CustomEvent('test-named'));
    off();
    window.removeEventListener('test-named', raw);
    c.emit('c');
    expect(seen).toEqual(['a', 'b']);
    expect(details[0]).toEqual({ s: 'a' });
  });

  it('keeps a listener that throws from stopping the event', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const c = named();
    const seen: string[] = [];
    const offs = [
      c.subscribe(() => {
        throw new Error('x');
      }),
      c.subscribe((v) => seen.push(v)),
    ];
    c.emit('a');
    for (const off of offs) off();
    expect(seen).toEqual(['a']);
  });
});
