// What a newcomer meets in the default window: a dialog opened from the floating
// assistant lies above it, the control canvas keeps its error line in sight
// when its grid is taller than the panel, and English button labels stay on one line.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_RULES, openAppPage, type AppPage, saveShot, until } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];
const BUTTON = { id: 'c-btn', name: 'ping', type: 'button', x: 0, y: 0, w: 1, h: 1, template: 'PING!' };

beforeAll(async () => {
  opened = await openAppPage({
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

describe('first look', () => {
  it('opens the settings from the unconfigured floating assistant above the float, and closes them', async () => {
    await page.keyboard.press('Control+k');
    await page.waitForSelector('[data-testid="ai-float"]');
    await page.click('[data-testid="ai-float"] button:has-text("打开设置")');
    await page.waitForSelector('[data-testid="settings-dialog"][data-tab="ai"]');
    await saveShot(page, 'first-look-settings-over-float');
    expect(await topmostInside('[data-testid="ai-float"]', '.modal-mask')).toBe(true);
    await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
    await until(() => page.$('[data-testid="settings-dialog"]'), (el) => el === null);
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
    await page.evaluate((rules) => {
      const s = JSON.parse(localStorage.getItem('vs.settings') ?? '{}');
      localStorage.setItem('vs.settings', JSON.stringify({ ...s, locale: 'en' }));
      localStorage.setItem('vs.rules', JSON.stringify(rules));
    }, DEMO_RULES);
    await page.reload();
    await page.waitForSelector('.tpl-summary .btn');
    await saveShot(page, 'first-look-english');
    const wrapped = await page.$$eval('.btn, .icon-btn, .danger-btn', (els) =>
      els.filter((el) => (el as HTMLElement).offsetParent !== null && el.scrollHeight > el.clientHeight + 1).map((el) => el.textContent),
    );
    expect(wrapped).toEqual([]);
  });
});
