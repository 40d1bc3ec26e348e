import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createDockview, type DockviewApi } from 'dockview-react';
import { startPanelScope } from './panelScope';

// jsdom lays nothing out; the dock only needs the observer to exist
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let api: DockviewApi;
let host: HTMLElement;
let stop: () => void;

// each panel draws a tool bar named after it, as the real panels do ("plot-bar", "tbl-bar", …)
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  api = createDockview(host, {
    createComponent: (o) => {
      const element = document.createElement('div');
      const bar = document.createElement('div');
      bar.className = `${o.id}-bar`;
      element.appendChild(bar);
      return { element, init: () => {} };
    },
  });
  stop = startPanelScope(api);
});

afterEach(() => {
  stop();
  api.dispose();
  host.remove();
});

const add = (id: string, position?: { referencePanel: string; direction: 'within' | 'right' | 'below' }) =>
  api.addPanel({ id, component: 'c', title: id, position });

/** What a style rule scoped to the panel reaches in the page: its own bar, and the content containers. */
function reach(id: string) {
  const bars = [...document.querySelectorAll(`[data-panel="${id}"] .${id}-bar`)];
  const containers = [...document.querySelectorAll(`[data-panel=${id}] .dv-content-container`)];
  return {
    bar: bars.length === 1 && bars[0].parentElement === api.getPanel(id)!.view.content.element,
    containers: containers.map((c) => api.groups.findIndex((g) => g.element.contains(c))),
  };
}

describe('panel scope', () => {
  it('reaches the shown tab of an area and follows tab changes, also in an area that is not the active one', () => {
    add('plot2d');
    add('table', { referencePanel: 'plot2d', direction: 'within' });
    add('hexview', { referencePanel: 'plot2d', direction: 'right' });
    expect(api.groups).toHaveLength(2);
    expect(reach('table')).toEqual({ bar: true, containers: [0] });
    // the tab behind is not in the page, so nothing of it is reached
    expect(reach('plot2d')).toEqual({ bar: false, containers: [] });
    expect(reach('hexview')).toEqual({ bar: true, containers: [1] });

    api.getPanel('plot2d')!.api.setActive();
    expect(reach('plot2d')).toEqual({ bar: true, containers: [0] });
    expect(reach('table').containers).toEqual([]);
    // a tab switched inside an area other than the active one
    api.getPanel('hexview')!.api.setActive();
    api.getGroup(api.groups[0].id)!.model.openPanel(api.getPanel('table')!, { skipSetGroupActive: true });
    expect(api.activeGroup).toBe(api.groups[1]);
    expect(reach('table')).toEqual({ bar: true, containers: [0] });
    expect(reach('hexview')).toEqual({ bar: true, containers: [1] });
  });

  it('follows a panel moved to another area or into a new one, and a closed tab', () => {
    add('plot2d');
    add('table', { referencePanel: 'plot2d', direction: 'within' });
    add('hexview', { referencePanel: 'plot2d', direction: 'right' });
    const table = api.getPanel('table')!;
    table.api.moveTo({ group: api.getPanel('hexview')!.group, position: 'center' });
    expect(api.groups.map((g) => g.element.getAttribute('data-panel'))).toEqual(['plot2d', 'table']);
    expect(reach('table').bar).toBe(true);

    // out to an area of its own below, which the move creates
    table.api.moveTo({ group: api.getPanel('plot2d')!.group, position: 'bottom' });
    expect(api.groups).toHaveLength(3);
    expect(api.getPanel('table')!.group.element.getAttribute('data-panel')).toBe('table');
    expect(api.getPanel('hexview')!.group.element.getAttribute('data-panel')).toBe('hexview');

    add('view3d', { referencePanel: 'hexview', direction: 'within' });
    api.removePanel(api.getPanel('view3d')!);
    expect(api.getPanel('hexview')!.group.element.getAttribute('data-panel')).toBe('hexview');
    expect(reach('hexview').bar).toBe(true);
  });

  it('marks a restored layout and panels whose ids are not the fixed ones', () => {
    add('console');
    add('ext-panel-abc', { referencePanel: 'console', direction: 'within' });
    const saved = api.toJSON();
    api.clear();
    api.fromJSON(saved);
    expect(api.groups[0].element.getAttribute('data-panel')).toBe('ext-panel-abc');
    expect(api.getPanel('console')!.view.content.element.getAttribute('data-panel')).toBe('console');
    api.getPanel('console')!.api.setActive();
    expect(reach('console')).toEqual({ bar: true, containers: [0] });
  });

  it('leaves the dock alone once stopped', () => {
    add('plot2d');
    add('table', { referencePanel: 'plot2d', direction: 'within' });
    stop();
    api.getPanel('plot2d')!.api.setActive();
    expect(api.groups[0].element.getAttribute('data-panel')).toBe('table');
    stop = () => {};
  });
});
