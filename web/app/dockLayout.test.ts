import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDockview, type DockviewApi } from 'dockview-react';
import { LAYOUT_KEY, applyPreset, applySavedLayout, getDock, openPanel, saveCurrentLayout, startDock, stopDock } from './dockLayout';
import { AUTO_SLOT_ID, getLayoutSlot, getLayoutSlots, loadLayoutSlots, saveLayoutSlot } from '../shell/common/layoutSlots';
import { isPanelOpen, isPanelVisible } from '../shell/common/panelPresence';
import { getControls, renameControlPage, resetControlsForTest } from '../controls/cards/controlPages';

interface Node {
  type: 'branch' | 'leaf';
  data: Node[] | { views: string[]; activeView?: string };
}
function arrangement(node: Node, horizontal: boolean, top = true): string {
  if (node.type === 'branch' && (node.data as Node[]).length === 1) return arrangement((node.data as Node[])[0], !horizontal, top);
  if (node.type === 'leaf') {
    const { views, activeView } = node.data as { views: string[]; activeView?: string };
    if (views.length === 1) return views[0];
    const first = activeView ?? views[0];
    return `[${[first, ...views.filter((v) => v !== first)].join(', ')}]`;
  }
  const s = (node.data as Node[]).map((c) => arrangement(c, !horizontal, false)).join(horizontal ? ' beside ' : ' over ');
  return top ? s : `(${s})`;
}
const shape = (api: DockviewApi) => {
  const j = api.toJSON();
  return arrangement(j.grid.root as unknown as Node, j.grid.orientation === 'HORIZONTAL');
};

// jsdom lays nothing out; the dock only needs the observer to exist
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let api: DockviewApi;
let host: HTMLElement;

function newDock(): DockviewApi {
  host = document.createElement('div');
  document.body.appendChild(host);
  return createDockview(host, {
    createComponent: () => {
      const element = document.createElement('div');
      return { element, init: () => {} };
    },
  });
}

beforeEach(() => {
  localStorage.clear();
  loadLayoutSlots();
  resetControlsForTest();
  api = newDock();
});

afterEach(() => {
  stopDock();
  api.dispose();
  host.remove();
});

describe('dock start', () => {
  it('builds the preset of the settings when nothing is stored, and pushes presence', () => {
    expect(startDock(api, () => 'console')).toBe(true);
    expect(shape(api)).toBe('templates beside ((hexview beside controls) over console)');
    expect(api.getPanel('templates')!.api.title).toBe('协议模板');
    expect(isPanelOpen('console')).toBe(true);
    expect(isPanelOpen('table')).toBe(false);
  });

  it('restores the stored layout', () => {
    startDock(api, () => 'video');
    const stored = JSON.stringify(api.toJSON());
    stopDock();
    api.dispose();
    localStorage.setItem(LAYOUT_KEY, stored);
    api = newDock();
    expect(startDock(api, () => 'proto')).toBe(false);
    expect(shape(api)).toBe('templates beside ((video beside (properties over console)) over hexview)');
  });

  it.each([['{"grid": 5'], ['{"grid":{"root":{"type":"leaf"}}}'], ['null']])(
    'removes an unreadable stored layout (%s) and builds the preset',
    (text) => {
      localStorage.setItem(LAYOUT_KEY, text);
      vi.spyOn(console, 'error').mockImplementation(() => {});
      expect(startDock(api, () => 'console')).toBe(true);
      expect(localStorage.getItem(LAYOUT_KEY)).toBeNull();
      expect(shape(api)).toBe('templates beside ((hexview beside controls) over console)');
    },
  );

  it('writes the layout at most once per animation frame', async () => {
    startDock(api, () => 'proto');
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    for (let i = 0; i < 20; i++) api.getPanel(i % 2 ? 'hexview' : 'console')!.api.setActive();
    const layoutWrites = () => setItem.mock.calls.filter((c) => c[0] === LAYOUT_KEY).length;
    expect(layoutWrites()).toBe(0);
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect(layoutWrites()).toBe(1);
    expect(JSON.parse(localStorage.getItem(LAYOUT_KEY)!).grid).toBeTruthy();
    setItem.mockRestore();
  });
});

describe('presets', () => {
  it('keep the layout before the switch in the automatic slot', () => {
    startDock(api, () => 'console');
    const before = shape(api);
    applyPreset('analyze');
    expect(shape(api)).toBe('templates beside (([plot2d, hexview, console] beside view3d) over table) beside (properties over controls)');
    const auto = getLayoutSlot(AUTO_SLOT_ID)!;
    expect(auto.auto).toBe(true);
    expect(auto.name).toBe('上次切换前的布局（自动）');
    applyPreset('video');
    expect(getLayoutSlots().slots.filter((s) => s.auto)).toHaveLength(1);
    // the automatic slot brings the earlier layout back
    expect(applySavedLayout(AUTO_SLOT_ID)).toBe(true);
    expect(shape(api)).toContain('plot2d');
    void before;
  });

  it('"attitude" twice creates its control page once; a renamed page makes the next switch create one', () => {
    startDock(api, () => 'proto');
    applyPreset('attitude');
    applyPreset('attitude');
    const pages = getControls().pages.filter((p) => p.name === '姿态调参');
    expect(pages).toHaveLength(1);
    const page = pages[0];
    expect(getControls().activePageId).toBe(page.id);
    expect([page.cols, page.rows]).toEqual([12, 8]);
    expect(page.cards.map((c) => [c.name, c.x, c.y, c.w, c.h, c.type])).toEqual([
      ['参数1', 0, 0, 2, 1, 'slider'],
      ['参数2', 4, 0, 2, 1, 'slider'],
      ['参数3', 8, 0, 2, 1, 'slider'],
      ['参数4', 0, 2, 2, 1, 'slider'],
      ['参数5', 4, 2, 2, 1, 'slider'],
      ['参数6', 8, 2, 2, 1, 'slider'],
    ]);
    expect(shape(api)).toBe(
      'templates beside ([framecanvas, hexview, console, view3d] over (table beside plot2d)) beside (properties over controls)',
    );
    renameControlPage(page.id, '我的页');
    applyPreset('attitude');
    expect(getControls().pages.filter((p) => p.name === '姿态调参')).toHaveLength(1);
    // the default page, the renamed one and the new one
    expect(getControls().pages).toHaveLength(3);
  });
});

describe('saved layouts', () => {
  it('a slot that cannot be restored answers false and leaves the previous layout', () => {
    startDock(api, () => 'console');
    const before = shape(api);
    const id = saveLayoutSlot('坏的', {
      grid: { root: { type: 'branch', data: [{ type: 'leaf', data: { views: ['x'] } }] } },
      panels: {},
    })!;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(applySavedLayout(id)).toBe(false);
    expect(shape(api)).toBe(before);
    expect(isPanelOpen('console')).toBe(true);
    expect(applySavedLayout('no-such-slot')).toBe(false);
  });

  it('saving the current layout needs panels and room', () => {
    startDock(api, () => 'console');
    expect(saveCurrentLayout('  甲  ')).toBe(true);
    expect(getLayoutSlots().slots.at(-1)!.name).toBe('甲');
    for (let i = 0; i < 11; i++) expect(saveCurrentLayout(`L${i}`)).toBe(true);
    expect(saveCurrentLayout('第十三个')).toBe(false);
    expect(getLayoutSlots().slots).toHaveLength(12);
    api.clear();
    expect(saveCurrentLayout('空')).toBe(false);
  });
});

describe('opening panels', () => {
  it('activates a present panel, adds a missing one beside the active panel, fills an empty dock', async () => {
    startDock(api, () => 'console');
    openPanel('hexview');
    expect(api.activePanel!.id).toBe('hexview');
    expect(api.panels).toHaveLength(4);

    openPanel('table');
    expect(api.getPanel('table')!.group.id).toBe(api.getPanel('hexview')!.group.id);
    expect(api.getPanel('table')!.api.title).toBe('数据表格');
    await Promise.resolve();
    expect(isPanelVisible('table')).toBe(true);
    expect(isPanelVisible('hexview')).toBe(false);

    openPanel('ext-panel-gone');
    const ext = api.getPanel('ext-panel-gone')!;
    expect(ext.api.title).toBe('AI 面板');
    expect(ext.params).toEqual({ extId: 'gone' });

    for (const p of [...api.panels]) api.removePanel(p);
    expect(api.groups).toHaveLength(0);
    openPanel('video');
    expect(api.groups).toHaveLength(1);
    expect(getDock()!.panels.map((p) => p.id)).toEqual(['video']);
  });
});
