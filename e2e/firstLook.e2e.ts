// What a newcomer meets in the program's own window (its own Chromium and launch flags, under
// an X server): every panel shows, a dialog opened from the floating assistant lies above it,
// the control canvas keeps its error line in sight when its grid is taller than the panel, and
// English button labels stay on one line.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_RULES, openAppWindow, type AppWindow, reloadWithStorage, saveShot, until } from './support';

let opened: AppWindow | undefined;
let page: Page;
const pageErrors: string[] = [];
const BUTTON = { id: 'c-btn', name: 'ping', type: 'button', x: 0, y: 0, w: 1, h: 1, template: 'PING!' };

beforeAll(async () => {
  opened = await openAppWindow({
    pageErrors,
    storage: { 'vs.controls': { activePageId: 'p', pages: [{ id: 'p', name: 'E2E', cols: 8, rows: 8, cards: [BUTTON] }] } },
    ready: ['[data-testid="titlebar"]', '[data-testid="control-grid"]'],
  });
  page = opened.page;
});

afterAll(async () => {
  await opened?.close();
});

/** Whether the topmost element at the centre of `over` lies inside `inside`. */
const topmostInside = (over: string, inside: string) =>
  page.evaluate(
    ([over, inside]) => {
      const r = document.querySelector(over)!.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit?.closest(inside);
    },
    [over, inside] as const,
  );

/** The class each panel's content carries for style layers, as the assistant's style rules name it (the assistant's own panel has none). */
const STYLE_CLASS: Record<string, string> = {
  templates: '.tpl-panel',
  properties: '.props-panel',
  hexview: '.hexview',
  table: '.tbl',
  plot2d: '.plot',
  view3d: '.view3d',
  controls: '.ctl',
  framecanvas: '.fc-root',
  console: '.console',
  video: '.video-panel',
};

/** Each panel's root, by its id in the panel picker. */
const panelRoot = (id: string) => (id === 'console' ? '[data-testid="console"]' : `[data-testid="panel-${id}"]`);

describe('first look', () => {
  it('shows every panel of the panel picker, none of them broken', async () => {
    const ids = await page.$$eval('[data-testid="panel-picker"] option', (os) =>
      os.map((o) => (o as HTMLOptionElement).value).filter(Boolean),
    );
    expect(ids).toContain('view3d');
    const looks: Record<string, string> = {};
    for (const id of ids) {
      await page.selectOption('[data-testid="panel-picker"]', id);
      const root = page.locator(panelRoot(id));
      await root.waitFor({ state: 'visible' });
      const box = (await root.boundingBox())!;
      const crashed = await page.locator('.crash-box').count();
      // what a style layer selects the panel by: its scope, its area's content container, its class
      const scope = `[data-panel="${id}"]`;
      const missing: string[] = [];
      const selectors = [`${scope} .dv-content-container`, ...(STYLE_CLASS[id] ? [`${scope} ${STYLE_CLASS[id]}`] : [])];
      for (const sel of selectors) {
        if ((await page.locator(sel).count()) === 0) missing.push(sel);
      }
      looks[id] =
        box.width > 200 && box.height > 150 && crashed === 0 && missing.length === 0
          ? 'shown'
          : `${Math.round(box.width)}×${Math.round(box.height)}, ${crashed} crashed, not found: ${missing.join(' ')}`;
      await saveShot(page, `first-look-panel-${id}`);
    }
    expect(looks).toEqual(Object.fromEntries(ids.map((id) => [id, 'shown'])));
    expect(await page.$('[data-testid="v3d-error"]')).toBeNull();
    expect(pageErrors).toEqual([]);
  });

  it('opens the settings from the unconfigured floating assistant above the float, and closes them', async () => {
    await page.keyboard.press('Control+k');
    await page.waitForSelector('[data-testid="ai-float"]');
    await page.click('[data-testid="ai-float"] button:has-text("打开设置")');
    await page.waitForSelector('[data-testid="settings-dialog"][data-tab="ai"]');
    await saveShot(page, 'first-look-settings-over-float');
    expect(await topmostInside('[data-testid="ai-float"]', '.modal-mask')).toBe(true);
    await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
    await until(
      () => page.$('[data-testid="settings-dialog"]'),
      (el) => el === null,
    );
  });

  it('shows a failed card send in sight although the grid is taller than the panel', async () => {
    await page.keyboard.press('Control+k');
    const scroll = (await page.$eval('.control-scroll', (el) => [el.clientHeight, el.scrollHeight])) as [number, number];
    expect(scroll[1]).toBeGreaterThan(scroll[0]);
    await page.click('[data-card-id="c-btn"] [data-testid="card-button"]');
    const error = await page.waitForSelector('[data-testid="control-error"]');
    expect(await error.textContent()).toBe('串口未连接');
    await saveShot(page, 'first-look-control-error');
    expect(await topmostInside('[data-testid="control-error"]', '[data-testid="control-error"]')).toBe(true);
    expect(pageErrors).toEqual([]);
  });

  it('keeps every button label on one line in the English interface', async () => {
    await reloadWithStorage(
      page,
      (rules) => {
        const s = JSON.parse(localStorage.getItem('vs.settings') ?? '{}');
        localStorage.setItem('vs.settings', JSON.stringify({ ...s, locale: 'en' }));
        localStorage.setItem('vs.rules', JSON.stringify(rules));
      },
      DEMO_RULES,
    );
    await page.waitForSelector('.tpl-summary .btn');
    await saveShot(page, 'first-look-english');
    const wrapped = await page.$$eval('.btn, .icon-btn, .danger-btn', (els) =>
      els.filter((el) => (el as HTMLElement).offsetParent !== null && el.scrollHeight > el.clientHeight + 1).map((el) => el.textContent),
    );
    expect(wrapped).toEqual([]);
  });
});
