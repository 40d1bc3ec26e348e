// Interface texts in Chinese (the default) and English, and the lookups.
import { useSyncExternalStore } from 'react';
import { createStore } from '../store';
import { readText } from '../storage';
import { EN_TEXTS } from './en';
import { type TextKey, ZH_TEXTS } from './zh';

export { EN_TEXTS, ZH_TEXTS, type TextKey };

export type Locale = 'zh' | 'en';

const SETTINGS_KEY = 'vs.settings';

// The locale follows the stored settings text, so a lookup right after the
// settings store wrote sees the new language in every window of the page
// storage; the text is parsed again only when it changed.
let cachedText: string | null | undefined;
let cachedLocale: Locale = 'zh';

export function getLocale(): Locale {
  const text = readText(SETTINGS_KEY);
  if (text !== cachedText) {
    cachedText = text;
    cachedLocale = 'zh';
    if (text !== null) {
      try {
        const v = JSON.parse(text) as unknown;
        if (v && typeof v === 'object' && (v as { locale?: unknown }).locale === 'en') cachedLocale = 'en';
      } catch {
        /* unreadable settings speak Chinese */
      }
    }
  }
  return cachedLocale;
}

/**
 * The key's text in the chosen language, with each "{name}" filled from `vars`;
 * a key built at run time that has no text yields itself.
 */
export function translate(key: TextKey, vars?: Readonly<Record<string, string | number>>): string {
  const table: Readonly<Record<string, string>> = getLocale() === 'en' ? EN_TEXTS : ZH_TEXTS;
  const text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

/** An inline pair: the English text in English, else the Chinese one. */
export function pick(zh: string, en: string): string {
  return getLocale() === 'en' ? en : zh;
}

/** The page's language attribute for a locale: the web view reads it and offers no translation of a page in its own language. */
export function documentLanguage(locale: Locale): string {
  return locale === 'en' ? 'en' : 'zh-CN';
}

export function applyDocumentLanguage(locale: Locale = getLocale()): void {
  document.documentElement.lang = documentLanguage(locale);
}

// a counter of language changes: components re-render when it moves
const localeVersion = createStore(0);

export function subscribeLocale(listener: () => void): () => void {
  return localeVersion.subscribe(listener);
}

export function notifyLocaleChanged(): void {
  localeVersion.set(localeVersion.getSnapshot() + 1);
}

/** Re-renders the component after a language change and yields the locale. */
export function useLocale(): Locale {
  useSyncExternalStore(localeVersion.subscribe, localeVersion.getSnapshot, localeVersion.getSnapshot);
  return getLocale();
}
