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
