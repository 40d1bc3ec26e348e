import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addUserCodec,
  exportUserCodecs,
  getUserCodec,
  getUserCodecs,
  importUserCodecs,
  importUserCodecsText,
  exportUserCodecsText,
  reloadUserCodecsForTest,
  removeUserCodec,
  subscribeUserCodecs,
  updateUserCodec,
  USER_CODECS_KEY,
} from './userCodecStore';
import type { CodecSegment } from './userCodecs';

const SEGS: CodecSegment[] = [
  { kind: 'fixed', label: '帧头', bytes: 'AA' },
  { kind: 'check', algo: 'sum8', be: false },
];

const load = (text?: string) => {
  localStorage.clear();
  if (text !== undefined) localStorage.setItem(USER_CODECS_KEY, text);
  reloadUserCodecsForTest();
};

beforeEach(() => load());
afterEach(() => vi.useRealTimers());

describe('user codec store', () => {
  it('removes a stored value that is not JSON and starts empty', () => {
    load('{not json');
    expect(getUserCodecs().codecs).toEqual([]);
    expect(localStorage.getItem(USER_CODECS_KEY)).toBeNull();
  });

  it('keeps only stored entries with an id, a name and a segment list', () => {
    load(
      JSON.stringify({
        codecs: [
          { id: 'a', name: 'A', segs: [] },
          { id: '', name: 'B', segs: [] },
          { id: 'c', name: 'C' },
          5,
          { id: 'd', name: 'D', segs: [], note: 'n' },
        ],
      }),
    );
    expect(getUserCodecs().codecs.map((c) => c.id)).toEqual(['a', 'd']);
    load(JSON.stringify({ codecs: 'x' }));
    expect(getUserCodecs().codecs).toEqual([]);
  });

  it('adds, updates and removes with a new snapshot each time, and writes 250 ms after the last change', () => {
    vi.useFakeTimers();
    const seen: unknown[] = [];
    const off = subscribeUserCodecs(() => seen.push(getUserCodecs()));
    const id = addUserCodec({ name: '舵机', note: '', segs: SEGS });
    expect(getUserCodec(id)).toMatchObject({ name: '舵机', segs: SEGS });
    updateUserCodec({ ...getUserCodec(id)!, name: '舵机2' });
    updateUserCodec({ id: 'none', name: 'x', note: '', createdAt: 0, segs: [] });
    vi.advanceTimersByTime(200);
    expect(localStorage.getItem(USER_CODECS_KEY)).toBeNull();
    removeUserCodec('other');
    vi.advanceTimersByTime(250);
    expect(JSON.parse(localStorage.getItem(USER_CODECS_KEY)!).codecs.map((c: { name: string }) => c.name)).toEqual(['舵机2']);
    expect(seen).toHaveLength(4);
    expect(new Set(seen).size).toBe(4);
    removeUserCodec(id);
    expect(getUserCodecs().codecs).toEqual([]);
    off();
  });

  it('exports a deep copy', () => {
    addUserCodec({ name: 'a', note: '', segs: SEGS });
    const out = exportUserCodecs();
    (out[0].segs[0] as { bytes: string }).bytes = 'FF';
    expect((getUserCodecs().codecs[0].segs[0] as { bytes: string }).bytes).toBe('AA');
  });

  it('imports with unique names, fresh ids and only plain keys', () => {
    addUserCodec({ name: '舵机', note: '', segs: SEGS });
    const seen = vi.fn();
    const off = subscribeUserCodecs(seen);
    const list = JSON.parse(
      '[{"name":"舵机","segs":[],"id":"keep?","createdAt":1,"extra":true},' +
        '{"name":"舵机","segs":[{"kind":"len","__proto__":{"x":1}}],"__proto__":{"polluted":1},"constructor":1},' +
        '{"name":"","segs":[]},{"name":"n"},7,null]',
    );
    expect(importUserCodecs(list)).toBe(2);
    expect(seen).toHaveBeenCalledTimes(1);
    const [, a, b] = getUserCodecs().codecs;
    expect([a.name, b.name]).toEqual(['舵机 (2)', '舵机 (3)']);
    expect(a.id).not.toBe('keep?');
    expect(a.createdAt).not.toBe(1);
    expect((a as unknown as { extra: boolean }).extra).toBe(true);
    expect(Object.keys(b)).not.toContain('constructor');
    expect(Object.prototype.hasOwnProperty.call(b, '__proto__')).toBe(false);
    expect(Object.prototype.hasOwnProperty.call(b.segs[0], '__proto__')).toBe(false);
    expect(importUserCodecs([{ name: 'x' }])).toBe(0);
    expect(seen).toHaveBeenCalledTimes(1);
    off();
  });

  it('reads an import text as a list or as one record, and round-trips the export', () => {
    expect(importUserCodecsText('{"name":"a","note":"","segs":[{"kind":"len"}]}')).toBe(1);
    expect(importUserCodecsText(exportUserCodecsText())).toBe(1);
    expect(getUserCodecs().codecs.map((c) => c.name)).toEqual(['a', 'a (2)']);
    expect(() => importUserCodecsText('nope')).toThrow('导入失败：不是有效的协议 JSON 文件');
    expect(importUserCodecsText('42')).toBe(0);
  });
});
