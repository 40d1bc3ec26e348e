import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showToast, TOAST_MAX_SHOWN, TOAST_MS } from './toast';

const host = () => document.querySelector<HTMLElement>('body > .ai-toast-host')!;
const shown = () => [...host().querySelectorAll<HTMLElement>('.ai-toast')].filter((t) => !t.hidden).map((t) => t.textContent);
const more = () => host().querySelector('.ai-toast-more')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '';
});
afterEach(() => vi.useRealTimers());

describe('a flood of toasts', () => {
  it('keeps the newest few on screen and counts the rest until they expire', () => {
    for (let i = 1; i <= 300; i++) showToast(`t${i}`);
    expect(shown()).toEqual(['t298', 't299', 't300']);
    expect(shown()).toHaveLength(TOAST_MAX_SHOWN);
    expect(more()).toBe('还有 297 条通知');
    vi.advanceTimersByTime(TOAST_MS);
    expect(host().children).toHaveLength(0);
    expect(more()).toBeNull();
  });

  it('shows an older toast again when a shown one goes first', () => {
    for (const t of ['a', 'b', 'c', 'd', 'e']) showToast(t);
    expect(more()).toBe('还有 2 条通知');
    const toasts = [...host().querySelectorAll<HTMLElement>('.ai-toast')];
    toasts[4].remove(); // e.g. a toast the user dismissed
    showToast('f');
    expect(shown()).toEqual(['c', 'd', 'f']);
    expect(more()).toBe('还有 2 条通知');
    vi.advanceTimersByTime(TOAST_MS);
    expect(shown()).toEqual([]);
  });
});
