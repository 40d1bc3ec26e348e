import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { applyZoom, dockThemeClass, getZoomFactor, isDarkTheme, resolveTheme, ZOOM_EVENT } from './theme';
import { THEMES } from '../settings/appSettings';

describe('theme', () => {
  it('resolves "system" by the system preference and marks the dark themes', () => {
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('system', false)).toBe('light');
    expect(THEMES.filter((t) => isDarkTheme(t, false))).toEqual(['dark', 'navy', 'glaze']);
    expect(dockThemeClass('system', true)).toBe('dockview-theme-dark');
    expect(dockThemeClass('begonia', true)).toBe('dockview-theme-light');
  });
});

describe('zoom', () => {
  it('sets the root style in percent and dispatches the event once', () => {
    const seen = vi.fn();
    window.addEventListener(ZOOM_EVENT, seen);
    applyZoom(125);
    window.removeEventListener(ZOOM_EVENT, seen);
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('125%');
    expect(seen).toHaveBeenCalledTimes(1);
    expect(getZoomFactor()).toBe(1.25);
  });

  it.each([
    ['', 1],
    ['abc', 1],
    ['-10%', 1],
    ['90%', 0.9],
  ])('a zoom style of %j gives the factor %d', (z, f) => {
    document.documentElement.style.setProperty('zoom', z);
    expect(getZoomFactor()).toBe(f);
  });
});

describe('reading the theme variables back', () => {
  it('reports the set variables trimmed and cut, and "dark" without a data-theme', async () => {
    const { readThemeVars, THEME_VARS } = await import('./theme');
    const root = document.documentElement;
    root.removeAttribute('data-theme');
    root.style.setProperty('--accent', '  #123456 ');
    root.style.setProperty('--shadow', `0 0 ${'1px '.repeat(80)}`);
    const { vars, theme } = readThemeVars();
    expect(theme).toBe('dark');
    expect(vars['--accent']).toBe('#123456');
    expect(vars['--shadow']).toHaveLength(200);
    expect(Object.keys(vars).every((k) => (THEME_VARS as readonly string[]).includes(k))).toBe(true);
    root.setAttribute('data-theme', 'navy');
    expect(readThemeVars().theme).toBe('navy');
    root.removeAttribute('style');
  });

  it('names the variables every built-in theme defines', async () => {
    const { THEME_VARS } = await import('./theme');
    const css = fs.readFileSync(path.resolve(import.meta.dirname, '../styles.css'), 'utf8');
    const blocks = [...css.matchAll(/:root\[data-theme="(\w+)"\]\s*\{([^}]*)\}/g)];
    expect(blocks.length).toBeGreaterThan(0);
    for (const [, name, body] of blocks) {
      const declared = [...body.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]);
      expect([name, declared.sort()]).toEqual([name, [...THEME_VARS].sort()]);
    }
  });
});
