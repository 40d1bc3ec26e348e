import { afterEach, describe, expect, it } from 'vitest';
import { PANEL_COMPONENTS, PANEL_IDS, panelTitle, panelTitles } from './panels';
import { updateSettings } from '../shell/settings/appSettings';
import { compareNames, SAME_NAMES } from '../tests/compareNames';
import { ARCHIVE_PANEL_ID } from '../views/frames/frameArchive';
import { TABLE_PANEL_ID } from '../views/table/tableStore';
import { PLOT_PANEL_ID } from '../views/plot/plotStore';
import { ATTITUDE_PANEL_ID } from '../views/attitude/attitudeStore';
import { HEX_PANEL_ID } from '../views/hex/useHexSearch';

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
    expect(
      compareNames(Object.keys(PANEL_COMPONENTS), [...PANEL_IDS, 'aiExtPanel', 'placeholder']),
      'PANEL_COMPONENTS against PANEL_IDS',
    ).toEqual(SAME_NAMES);
  });

  it('holds the panels whose presence the stores collect for and the shortcuts wait for', () => {
    const collecting = [ARCHIVE_PANEL_ID, TABLE_PANEL_ID, PLOT_PANEL_ID, ATTITUDE_PANEL_ID, HEX_PANEL_ID];
    expect(compareNames(collecting, PANEL_IDS).notDeclared, 'ids the stores wait for that no panel has').toEqual([]);
  });
});
