import { afterEach, describe, expect, it, vi } from 'vitest';
import fixture from '../tests/texts.fixture.json';
import {
  applyDocumentLanguage,
  EN_TEXTS,
  getLocale,
  notifyLocaleChanged,
  pick,
  subscribeLocale,
  translate,
  ZH_TEXTS,
} from './i18n';

// The key list and the rows that fix a text, as the interface's text table gives them.
const KEYS = fixture.keys as string[];
const ROWS = fixture.rows as unknown as Record<string, [string | null, string]>;

afterEach(() => localStorage.clear());

const setLocale = (v: unknown) => localStorage.setItem('vs.settings', JSON.stringify({ locale: v }));

describe('text tables', () => {
  it('hold exactly the listed keys, English in the listed order', () => {
    expect(KEYS).toHaveLength(207);
    expect(Object.keys(EN_TEXTS)).toEqual(KEYS);
    expect(Object.keys(ZH_TEXTS).sort()).toEqual([...KEYS].sort());
  });

  it('have the listed number of keys per area', () => {
    const count: Record<string, number> = {};
    for (const k of Object.keys(ZH_TEXTS)) count[k.split('.')[0]] = (count[k.split('.')[0]] ?? 0) + 1;
    expect(count).toEqual({ app: 1, c: 11, iface: 6, title: 8, set: 103, tb: 20, st: 3, con: 22, hx: 15, tbl: 18 });
  });

  it('give the fixed texts byte for byte', () => {
    for (const [key, [zh, en]] of Object.entries(ROWS)) {
      if (zh !== null) expect([key, ZH_TEXTS[key]]).toEqual([key, zh]);
      expect([key, EN_TEXTS[key]]).toEqual([key, en]);
    }
  });

  it('have a non-empty text for every key in both languages', () => {
    for (const k of KEYS) {
      expect(ZH_TEXTS[k], k).toBeTruthy();
      expect(EN_TEXTS[k], k).toBeTruthy();
    }
  });
});

describe('lookups', () => {
  it('speak Chinese without stored settings', () => {
    expect(getLocale()).toBe('zh');
    expect(translate('tb.connect')).toBe('连接');
    expect(pick('帧', 'fr')).toBe('帧');
  });

  it.each([['EN'], ['english'], [null], [1]])('a stored locale of %j speaks Chinese', (v) => {
    setLocale(v);
    expect(translate('tb.connect')).toBe('连接');
  });

  it('unreadable settings speak Chinese', () => {
    localStorage.setItem('vs.settings', '{locale: en');
    expect(getLocale()).toBe('zh');
  });

  it('follow the stored text at every lookup', () => {
    expect(translate('st.connected')).toBe('已连接');
    setLocale('en');
    expect(translate('st.connected')).toBe('Connected');
    expect(translate('set.layouts.applied')).toBe('Layout applied: ');
    expect(pick('帧', 'fr')).toBe('fr');
    setLocale('zh');
    expect(translate('st.connected')).toBe('已连接');
  });

  it('fall back to the key itself', () => {
    setLocale('en');
    expect(translate('no.such.key')).toBe('no.such.key');
    expect(translate('__proto__')).toBe('__proto__');
    expect(translate('toString')).toBe('toString');
  });

  it('tell the locale listeners', () => {
    const seen = vi.fn();
    const off = subscribeLocale(seen);
    notifyLocaleChanged();
    off();
    notifyLocaleChanged();
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe('page language', () => {
  it('follows the stored locale, so the page is never offered for translation into its own language', () => {
    setLocale('en');
    applyDocumentLanguage();
    expect(document.documentElement.lang).toBe('en');
    localStorage.clear();
    applyDocumentLanguage();
    expect(document.documentElement.lang).toBe('zh-CN');
  });
});
