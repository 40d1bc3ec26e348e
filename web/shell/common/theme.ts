// Applying the theme and the zoom to the page.
import { createWindowChannel } from '../channel';
import { DARK_THEMES, type ThemeId } from '../settings/appSettings';

export const ZOOM_EVENT = 'vs-zoom-change';
/** Told after the root element's zoom changed. */
export const zoomChanges = createWindowChannel<void>(ZOOM_EVENT, () => undefined);

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** The value of "data-theme" for a theme id; "system" becomes "dark" or "light". */
export function resolveTheme(theme: string, prefersDark: boolean = systemPrefersDark()): string {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme;
}

export function isDarkTheme(theme: string, prefersDark: boolean = systemPrefersDark()): boolean {
  return DARK_THEMES.includes(resolveTheme(theme, prefersDark) as ThemeId);
}

/** The dock's colour class for a theme. */
export function dockThemeClass(theme: string, prefersDark: boolean = systemPrefersDark()): string {
  return isDarkTheme(theme, prefersDark) ? 'dockview-theme-dark' : 'dockview-theme-light';
}

/** Sets "data-theme" on the root element at once. */
export function applyTheme(theme: string): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(theme));
}

/** The variables every built-in theme defines; widgets receive the window's colours through them. */
export const THEME_VARS = [
  '--bg',
  '--bg-panel',
  '--bg-inset',
  '--bg-titlebar',
  '--border',
  '--border-soft',
  '--text',
  '--text-dim',
  '--accent',
  '--accent-soft',
  '--danger',
  '--shadow',
  '--scrollbar',
  '--scrollbar-hover',
] as const;

const THEME_VALUE_MAX = 200;

/**
 * The computed values of the theme variables on the root element (empty ones
 * left out, each cut to 200 characters) and the built-in theme in effect.
 */
export function readThemeVars(): { vars: Record<string, string>; theme: string } {
  const root = document.documentElement;
  const computed = getComputedStyle(root);
  const vars: Record<string, string> = {};
  for (const name of THEME_VARS) {
    const v = computed.getPropertyValue(name).trim();
    if (v) vars[name] = v.slice(0, THEME_VALUE_MAX);
  }
  return { vars, theme: root.getAttribute('data-theme') ?? 'dark' };
}

/** Calls back when the system's light/dark preference changes; returns the remover. */
export function watchSystemScheme(cb: (prefersDark: boolean) => void): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const mq = matchMedia(DARK_QUERY);
  const h = (e: MediaQueryListEvent) => cb(e.matches);
  mq.addEventListener('change', h);
  return () => mq.removeEventListener('change', h);
}

/** Sets the root element's zoom in percent and tells the page. */
export function applyZoom(zoom: number): void {
  document.documentElement.style.setProperty('zoom', `${zoom}%`);
  zoomChanges.emit();
}

/** The zoom factor read back from the root element: 1 when unset or not a positive number. */
export function getZoomFactor(): number {
  const z = document.documentElement.style.getPropertyValue('zoom').trim();
  if (!z) return 1;
  const n = parseFloat(z);
  if (!Number.isFinite(n) || n <= 0) return 1;
  return z.endsWith('%') ? n / 100 : n;
}
