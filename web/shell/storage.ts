// Local storage that never throws: unreadable values are removed (unless the
// caller keeps them), full or blocked storage is reported, and merging stored
// objects never walks into __proto__ and friends.

const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);

function area(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null; // access itself can throw when storage is blocked
  }
}

export function readText(key: string): string | null {
  try {
    return area()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, text: string): boolean {
  try {
    const a = area();
    if (!a) return false;
    a.setItem(key, text);
    return true;
  } catch (e) {
    console.error(`storage: cannot write "${key}"`, e);
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    area()?.removeItem(key);
  } catch {
    /* nothing to do */
  }
}

export interface ReadOptions {
  /** Keep an unreadable value instead of removing it. */
  keepBad?: boolean;
}

/** The parsed JSON under key, or undefined when missing or unreadable. */
export function readJson<T = unknown>(key: string, opts: ReadOptions = {}): T | undefined {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as T;
  } catch {
    if (!opts.keepBad) removeKey(key);
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch (e) {
    console.error(`storage: cannot serialise "${key}"`, e);
    return false;
  }
  return writeText(key, text);
}

/** Every key that starts with prefix ("vs." for the application's own). */
export function keysWithPrefix(prefix: string): string[] {
  const out: string[] = [];
  try {
    const a = area();
    if (!a) return out;
    for (let i = 0; i < a.length; i++) {
      const k = a.key(i);
      if (k !== null && k.startsWith(prefix)) out.push(k);
    }
  } catch {
    /* blocked storage lists nothing */
  }
  return out;
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

/** The own enumerable keys of a stored object that are safe to copy. */
export function safeKeys(obj: Record<string, unknown>): string[] {
  return Object.keys(obj).filter((k) => !FORBIDDEN.has(k));
}

/**
 * A deep copy of JSON-like data without the keys that would reach an
 * object's prototype (__proto__, constructor, prototype).
 */
export function plainCopy<T>(v: T): T {
  if (Array.isArray(v)) return v.map((x) => plainCopy(x)) as T;
  if (v !== null && typeof v === 'object') {
    const src = v as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const k of safeKeys(src)) if (src[k] !== undefined) out[k] = plainCopy(src[k]);
    return out as T;
  }
  return v;
}

/**
 * Deep-merges plain objects from source into a copy of base. Arrays and other
 * values from source replace; __proto__, constructor and prototype are skipped.
 */
export function safeMerge<T>(base: T, source: unknown): T {
  if (!isPlainObject(base) || !isPlainObject(source)) {
    return source === undefined ? base : (source as T);
  }
  const out: Record<string, unknown> = {};
  for (const k of safeKeys(base)) out[k] = base[k];
  for (const k of safeKeys(source)) {
    const cur = out[k];
    const next = source[k];
    out[k] = isPlainObject(cur) && isPlainObject(next) ? safeMerge(cur, next) : next;
  }
  return out as T;
}
