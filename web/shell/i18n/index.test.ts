import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyDocumentLanguage,
  EN_TEXTS,
  getLocale,
  notifyLocaleChanged,
  pick,
  subscribeLocale,
  type TextKey,
  translate,
  ZH_TEXTS,
} from '.';

afterEach(() => localStorage.clear());

const setLocale = (v: unknown) => localStorage.setItem('vs.settings', JSON.stringify({ locale: v }));

// The compiler checks that both tables have every key; what it cannot see is an empty text.
describe('text tables', () => {
  it.each([
    ['zh', ZH_TEXTS],
    ['en', EN_TEXTS],
  ] as const)('give every key a non-blank %s text', (_, table) => {
    const texts: Readonly<Record<string, string>> = table;
    for (const k of Object.keys(ZH_TEXTS)) expect(texts[k]?.trim(), k).toBeTruthy();
    expect(Object.keys(texts).sort()).toEqual(Object.keys(ZH_TEXTS).sort());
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
    expect(translate('no.such.key' as TextKey)).toBe('no.such.key');
    expect(translate('__proto__' as TextKey)).toBe('__proto__');
    expect(translate('toString' as TextKey)).toBe('toString');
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
