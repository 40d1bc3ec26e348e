// The templates panel's group list beside a long field legend, against the real executable:
// without a dragged split the list keeps its natural height (every group row whole) as long
// as that is at most 40 % of the panel, and the legend scrolls in what is left.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppPage, saveShot, settled, type AppPage } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

const field = (i: number) => ({
  id: `f${i}`,
  name: `通道${i}`,
  role: 'data',
  offset: 1 + i,
  type: 'uint8',
  endian: 'little',
  color: '#3fb950',
});
const template = (id: string, name: string, fields: number) => ({
  id,
  name,
  color: '#4e9cef',
  enabled: true,
  boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 64, maxLength: 64 },
  fields: Array.from({ length: fields }, (_, i) => field(i)),
});

beforeAll(async () => {
  opened = await openAppPage({
    args: [],
    viewport: { width: 1440, height: 900 },
    pageErrors,
    // three groups, the first with a legend far longer than the panel
    storage: { 'vs.rules': { templates: [template('a', '长帧', 60), template('b', '短帧', 2), template('c', '状态帧', 3)] } },
    ready: ['[data-testid="panel-templates"] [data-testid="tpl-group-row"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

const P = '[data-testid="panel-templates"]';

describe('template group list', () => {
  it('keeps its natural height beside a long legend, up to 40 % of the panel', async () => {
    await page.click(`${P} [data-testid="tpl-group-row"] >> nth=0`);
    await page.waitForSelector(`${P} [data-testid="tpl-legend-item"]`);
    await settled(page);
    const m = await page.evaluate((sel) => {
      const panel = document.querySelector(sel)!;
      const list = panel.querySelector('[data-testid="tpl-list"]') as HTMLElement;
      const legend = panel.querySelector('.tpl-legend') as HTMLElement;
      const rows = Array.from(list.querySelectorAll('[data-testid="tpl-group-row"]')).map((r) => r.getBoundingClientRect());
      const box = list.getBoundingClientRect();
      return {
        panel: panel.getBoundingClientRect().height,
        list: list.clientHeight,
        natural: list.scrollHeight,
        legendOverflows: legend.scrollHeight > legend.clientHeight,
        rowsInside: rows.every((r) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5),
        rows: rows.length,
      };
    }, P);
    await saveShot(page, 'template-list');
    expect(m.legendOverflows).toBe(true);
    expect(m.rows).toBe(3);
    expect(m.natural).toBeLessThan(0.4 * m.panel);
    // not squeezed: every group row whole
    expect(m.list).toBeGreaterThanOrEqual(m.natural - 1);
    expect(m.rowsInside).toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
