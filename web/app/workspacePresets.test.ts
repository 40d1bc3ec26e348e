import { describe, expect, it } from 'vitest';
import { presetGeometry, presetPlan } from './workspacePresets';
import { PANEL_IDS } from '../shell/common/panelIds';
import { WORKSPACES } from '../shell/settings/appSettings';
import { compareNames } from '../tests/compareNames';

const step = (key: string, w: number, h: number, id: string) => presetPlan(key, w, h).steps.find((s) => s.id === id)!;

describe('preset geometry', () => {
  it('on 1280 × 800 gives "proto" a main area 960 wide, sides 320, table and controls 400 high', () => {
    expect(presetGeometry(1280, 800)).toEqual({ L: 320, R: 320, C: 640, T: 400, P: 320 });
    expect(step('proto', 1280, 800, 'framecanvas').initialWidth).toBe(960);
    expect(step('proto', 1280, 800, 'properties')).toMatchObject({ initialWidth: 320, minimumWidth: 230, minimumHeight: 260 });
    expect(step('proto', 1280, 800, 'table')).toMatchObject({ initialHeight: 400, minimumHeight: 140 });
    expect(step('proto', 1280, 800, 'controls')).toMatchObject({ initialHeight: 400, minimumHeight: 120 });
    expect(step('proto', 1280, 800, 'plot2d')).toMatchObject({ initialWidth: 320, minimumWidth: 240 });
    expect(step('proto', 1280, 800, 'templates')).toEqual({ id: 'templates', minimumWidth: 200 });
  });

  it('holds the centre at 480 on a 960 px window', () => {
    expect(presetGeometry(960, 700)).toEqual({ L: 240, R: 260, C: 480, T: 350, P: 280 });
    expect(step('console', 960, 700, 'hexview').initialWidth).toBe(480);
    expect(step('video', 960, 700, 'video').initialWidth).toBe(740);
    expect(step('console', 960, 700, 'console').initialHeight).toBe(280);
    expect(step('video', 960, 700, 'hexview').initialHeight).toBe(245);
    expect(step('video', 960, 700, 'console').initialHeight).toBe(210);
  });

  it.each([
    ['proto', 'framecanvas', ['templates', 'framecanvas', 'hexview', 'console', 'properties', 'table', 'plot2d', 'controls']],
    ['attitude', 'framecanvas', ['templates', 'framecanvas', 'hexview', 'console', 'view3d', 'properties', 'table', 'plot2d', 'controls']],
    ['analyze', 'plot2d', ['templates', 'plot2d', 'hexview', 'console', 'properties', 'table', 'view3d', 'controls']],
    ['console', 'hexview', ['templates', 'hexview', 'console', 'controls']],
    ['video', 'video', ['templates', 'video', 'hexview', 'properties', 'console']],
    ['anything', 'framecanvas', ['templates', 'framecanvas', 'hexview', 'console', 'properties', 'table', 'plot2d', 'controls']],
  ])('"%s" adds its panels in order and activates %s', (key, active, ids) => {
    const plan = presetPlan(key, 1280, 800);
    expect(plan.steps.map((s) => s.id)).toEqual(ids);
    expect(plan.active).toBe(active);
  });

  it('places the analyze 3D view beside the main area', () => {
    expect(step('analyze', 1280, 800, 'view3d').position).toEqual({ referencePanel: 'plot2d', direction: 'right' });
    expect(step('attitude', 1280, 800, 'view3d').position).toEqual({ referencePanel: 'framecanvas', direction: 'within' });
  });

  it.each(WORKSPACES)('"%s" places only registered panels, each beside one placed before it', (key) => {
    const plan = presetPlan(key, 1280, 800);
    const ids = plan.steps.map((s) => s.id);
    expect(compareNames(ids, PANEL_IDS).notDeclared, 'panels the preset names that PANEL_IDS lacks').toEqual([]);
    const late = plan.steps.filter((s, i) => s.position && !ids.slice(0, i).includes(s.position.referencePanel)).map((s) => s.id);
    expect(late, 'panels placed beside one not placed yet').toEqual([]);
    expect(ids).toContain(plan.active);
  });
});
