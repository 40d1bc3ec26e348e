import { describe, expect, it } from 'vitest';
import { formatHud } from './PerfHud';

describe('performance overlay text', () => {
  it.each([
    [false, '60fps · 长2 · 渲15 · IPC3/12ms'],
    [true, '60fps · lt2 · ren15 · IPC3/12ms'],
  ])('english=%s', (en, text) => {
    expect(formatHud({ fps: 60, longTasks: 2, renders: 15, avg: 2.6, max: 11.5 }, en)).toBe(text);
  });
});
