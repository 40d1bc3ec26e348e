import { afterEach, describe, expect, it } from 'vitest';
import { PANEL_IDS, panelTitle, panelTitles } from './panels';
import { updateSettings } from '../settings/appSettings';

afterEach(() => updateSettings({ locale: 'zh' }));

describe('panel titles', () => {
  it('follow the language at every lookup', () => {
    expect(Object.keys(panelTitles())).toEqual([...PANEL_IDS]);
    expect(panelTitle('hexview')).toBe('Hex 数据流');
    expect(panelTitle('plot2d')).toBe('2D 曲线');
    updateSettings({ locale: 'en' });
    expect(panelTitle('hexview')).toBe('Hex Stream');
    expect(panelTitle('view3d')).toBe('3D Attitude');
    expect(panelTitles().video).toBe('Video Link');
  });

  it('name an extension panel of a deleted extension "AI 面板", and any other id by itself', () => {
    expect(panelTitle('ext-panel-gone')).toBe('AI 面板');
    expect(panelTitle('ph-1234')).toBe('ph-1234');
    expect(panelTitle('toString')).toBe('toString');
    updateSettings({ locale: 'en' });
    expect(panelTitle('ext-panel-gone')).toBe('AI Panel');
  });
});
