import { afterEach, describe, expect, it, vi } from 'vitest';
import { keysWithPrefix, plainCopy, readJson, safeMerge, writeJson } from './storage';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('local storage helper', () => {
  it('removes an unreadable value unless asked to keep it', () => {
    localStorage.setItem('vs.rules', '{broken');
    expect(readJson('vs.rules')).toBeUndefined();
    expect(localStorage.getItem('vs.rules')).toBeNull();
    localStorage.setItem('vs.settings', '{broken');
    expect(readJson('vs.settings', { keepBad: true })).toBeUndefined();
    expect(localStorage.getItem('vs.settings')).toBe('{broken');
  });

  it('round-trips JSON and reports a failing write', () => {
    expect(writeJson('vs.x', { a: [1] })).toBe(true);
    expect(readJson('vs.x')).toEqual({ a: [1] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(writeJson('vs.y', 1)).toBe(false);
  });

  it('lists keys by prefix', () => {
    localStorage.setItem('vs.a', '1');
    localStorage.setItem('vs.b', '1');
    localStorage.setItem('other', '1');
    expect(keysWithPrefix('vs.').sort()).toEqual(['vs.a', 'vs.b']);
  });

  it('merges plain objects deeply and never along __proto__, constructor or prototype', () => {
    const stored = JSON.parse('{"a":{"b":2},"__proto__":{"polluted":1},"constructor":{"prototype":{"x":1}},"list":[3]}');
    const out = safeMerge({ a: { b: 1, c: 1 }, list: [1, 2] }, stored);
    expect(out).toEqual({ a: { b: 2, c: 1 }, list: [3] });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
    expect(Object.prototype.hasOwnProperty.call(out, 'constructor')).toBe(false);
  });
});

describe('plainCopy', () => {
  it('copies deeply, leaving out undefined values and the keys that reach a prototype', () => {
    const src = JSON.parse('{"a":[{"b":1}],"__proto__":{"x":1},"constructor":2,"c":{"prototype":3,"d":"e"}}');
    src.u = undefined;
    const copy = plainCopy(src);
    expect(copy).toEqual({ a: [{ b: 1 }], c: { d: 'e' } });
    expect(Object.keys(copy)).toEqual(['a', 'c']);
    copy.a[0].b = 2;
    expect(src.a[0].b).toBe(1);
  });
});
