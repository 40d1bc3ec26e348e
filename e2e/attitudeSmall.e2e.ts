// The 3D attitude view in a small 800×500 window, against the real executable: its rows (the
// template choice among them) stay whole and usable: the drawing gives way first, and where
// the panel is shorter than its rows they scroll.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppPage, saveShot, settled, type AppPage } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];
const V = '[data-testid="panel-view3d"]';

beforeAll(async () => {
  opened = await openAppPage({
    viewport: { width: 800, height: 500 },
    pageErrors,
    storage: { 'vs.settings': { workspace: 'attitude' } },
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

describe('3D view in a small window', () => {
  it('keeps every row of the panel whole, the template choice reachable', async () => {
    await page.click('.dv-tab:has-text("3D 姿态")');
    await page.waitForSelector(`${V} [data-testid="v3d-template"]`);
    await settled(page);
    await saveShot(page, 'attitude-panel-800x500');
    // the template row stands whole without scrolling
    const row = await page.$eval(`${V} [data-testid="v3d-template"]`, (el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit === el || el.contains(hit);
    });
    expect(row).toBe(true);
    const out = await page.$eval(V, (panel) => {
      const p = panel.getBoundingClientRect();
      // every control of the panel lies inside it, scrolled to where the panel is too short,
      // and is what a click at its middle reaches
      return Array.from(panel.querySelectorAll('select, button'))
        .filter((el) => (el as HTMLElement).getClientRects().length > 0)
        .filter((el) => {
          void el.scrollIntoView({ block: 'nearest' });
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          const inside = r.top >= p.top - 0.5 && r.bottom <= p.bottom + 0.5;
          return !(inside && hit && (hit === el || el.contains(hit)));
        })
        .map((el) => el.getAttribute('data-testid') ?? el.textContent ?? el.tagName);
    });
    expect(out).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
