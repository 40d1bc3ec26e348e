// The five workspace presets (their keys are the settings' WORKSPACES): geometry from
// the window size, the panels in the order they are added, and the control page of the
// attitude preset.
import { importControlPage, getControls } from '../controls/cards/controlPages';
import { panelTitle } from './panels';

export interface PresetGeometry {
  L: number;
  R: number;
  C: number;
  T: number;
  P: number;
}

export function presetGeometry(width: number, height: number): PresetGeometry {
  const L = Math.max(240, Math.round(0.25 * width));
  const R = Math.max(260, Math.round(0.25 * width));
  const C = Math.max(480, width - L - R);
  const T = Math.round(0.5 * height);
  const P = Math.max(280, Math.round(C / 2));
  return { L, R, C, T, P };
}

export type Direction = 'left' | 'right' | 'above' | 'below' | 'within';

export interface PresetStep {
  id: string;
  position?: { referencePanel: string; direction: Direction };
  initialWidth?: number;
  initialHeight?: number;
  minimumWidth?: number;
  minimumHeight?: number;
}

export interface PresetPlan {
  steps: PresetStep[];
  /** the panel made active at the end */
  active: string;
}

const at = (referencePanel: string, direction: Direction) => ({ referencePanel, direction });

/** The panels of a preset in the order they go into an empty dock. */
export function presetPlan(key: string, width: number, height: number): PresetPlan {
  const { C, R, T, P } = presetGeometry(width, height);
  const steps: PresetStep[] = [{ id: 'templates', minimumWidth: 200 }];
  if (key === 'console') {
    steps.push(
      { id: 'hexview', position: at('templates', 'right'), initialWidth: C },
      { id: 'console', position: at('hexview', 'below'), initialHeight: Math.round(0.4 * height), minimumHeight: 140 },
      { id: 'controls', position: at('hexview', 'right'), initialWidth: R, minimumWidth: 230 },
    );
    return { steps, active: 'hexview' };
  }
  if (key === 'video') {
    steps.push(
      { id: 'video', position: at('templates', 'right'), initialWidth: C + R },
      { id: 'hexview', position: at('video', 'below'), initialHeight: Math.round(0.35 * height), minimumHeight: 140 },
      { id: 'properties', position: at('video', 'right'), initialWidth: R, minimumWidth: 230 },
      { id: 'console', position: at('properties', 'below'), initialHeight: Math.round(0.3 * height), minimumHeight: 120 },
    );
    return { steps, active: 'video' };
  }
  const main = key === 'analyze' ? 'plot2d' : 'framecanvas';
  steps.push(
    { id: main, position: at('templates', 'right'), initialWidth: C + R },
    { id: 'hexview', position: at(main, 'within') },
    { id: 'console', position: at(main, 'within') },
  );
  if (key === 'attitude') steps.push({ id: 'view3d', position: at(main, 'within') });
  steps.push(
    { id: 'properties', position: at(main, 'right'), initialWidth: R, minimumWidth: 230, minimumHeight: 260 },
    { id: 'table', position: at(main, 'below'), initialHeight: T, minimumHeight: 140 },
  );
  if (key === 'analyze') steps.push({ id: 'view3d', position: at('plot2d', 'right'), initialWidth: P, minimumWidth: 240 });
  else steps.push({ id: 'plot2d', position: at('table', 'right'), initialWidth: P, minimumWidth: 240 });
  steps.push({ id: 'controls', position: at('properties', 'below'), initialHeight: T, minimumHeight: 120 });
  return { steps, active: main };
}

/** What the presets need of the dock. */
export interface PresetDock {
  addPanel(options: {
    id: string;
    component: string;
    title: string;
    position?: { referencePanel: string; direction: Direction };
    initialWidth?: number;
    initialHeight?: number;
    minimumWidth?: number;
    minimumHeight?: number;
  }): unknown;
  getPanel(id: string): { api: { setActive(): void } } | undefined;
}

/** Fills an empty dock with a preset, sized for the window as it is now. */
export function buildPresetLayout(dock: PresetDock, key: string): void {
  const plan = presetPlan(key, window.innerWidth, window.innerHeight);
  for (const s of plan.steps) dock.addPanel({ ...s, component: s.id, title: panelTitle(s.id) });
  dock.getPanel(plan.active)?.api.setActive();
}

export const ATTITUDE_PAGE_NAME = '姿态调参';

/** The attitude preset's page of six sliders, created unless a page has its name. */
export function ensureAttitudePage(): string | null {
  if (getControls().pages.some((p) => p.name === ATTITUDE_PAGE_NAME)) return null;
  const cards = Array.from({ length: 6 }, (_, i) => ({
    type: 'slider',
    name: `参数${i + 1}`,
    x: (i % 3) * 4,
    y: Math.floor(i / 3) * 2,
    w: 2,
    h: 1,
  }));
  return importControlPage({ name: ATTITUDE_PAGE_NAME, cols: 12, rows: 8, cards });
}
