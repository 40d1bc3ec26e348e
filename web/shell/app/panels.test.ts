import { afterEach, describe, expect, it } from 'vitest';
import { PANEL_COMPONENTS, PANEL_IDS, panelTitle, panelTitles } from './panels';
import { updateSettings } from '../settings/appSettings';
import { compareNames, SAME_NAMES } from '../../tests/compareNames';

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

describe('the panel registry', () => {
  it('has a component for every panel id, and beside them only the extension panel and the empty area', () => {
    expect(compareNames(Object.keys(PANEL_COMPONENTS), [...PANEL_IDS, 'aiExtPanel', 'placeholder']), 'PANEL_COMPONENTS against PANEL_IDS').toEqual(
      SAME_NAMES,
    );
  });
});
