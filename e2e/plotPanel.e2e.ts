// The 2D plot against the real executable with the demo source: a legend
// field dragged onto the plot draws a live curve that follows the newest
// data; a wheel turn stops following and the follow chip brings it back.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, startApp, until, type App, saveShot } from './support';

let app: App;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

const shot = (name: string) => saveShot(page, name);

beforeAll(async () => {
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="panel-templates"]');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

const T = '[data-testid="panel-templates"]';
const P = '[data-testid="panel-plot2d"]';

/** x min, x max and newest x of the plot's view. */
async function plotView(): Promise<number[]> {
  const v = await page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-view');
  return (v ?? '').split(',').filter(Boolean).map(Number);
}

/** Pixels of the chart's canvas close to a colour. */
function curvePixels(color: string): Promise<number> {
  return page.$eval(
    `${P} canvas`,
    (c, hex) => {
      const cv = c as HTMLCanvasElement;
      const ctx = cv.getContext('2d')!;
      const d = ctx.getImageData(0, 0, cv.width, cv.height).data;
      const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) < 60) n++;
      return n;
    },
    color,
  );
}

describe('2D plot', () => {
  it('shows its notice, then draws a legend field dropped onto it and follows the newest data', async () => {
    const tab = await page.$('.dv-tab:has-text("2D 曲线")');
    if (tab) await tab.click();
    await page.waitForSelector(`${P} [data-testid="plot-empty"]`);
    if (!(await page.$('[data-testid="tpl-demo"].danger-btn'))) await page.click('[data-testid="tpl-demo"]');
    await page.click('[data-testid="tpl-preset"]');
    await page.click('[data-testid="tpl-preset-menu"] [data-preset="wit-imu"]');
    await until(
      () => page.$$eval(`${T} [data-testid="tpl-legend-item"] [data-testid="tpl-value"]`, (els) => els.filter((e) => e.textContent !== '--').length),
      (n) => n >= 3,
    );
    await shot('plot-empty');
    // a field that moves (the first ones of a frame type are constant)
    const item = `${T} [data-testid="tpl-legend-item"][draggable="true"] >> nth=1`;
    await page.dragAndDrop(item, `${P} [data-testid="plot-wrap"]`);
    await page.waitForSelector(`${P} [data-testid="plot-chip"]`);
    expect(await page.$(`${P} [data-testid="plot-empty"]`)).toBeNull();
    const color = await page.$eval(`${P} [data-testid="plot-chip"] input[type="color"]`, (e) => (e as HTMLInputElement).value);
    await until(() => curvePixels(color), (n) => n > 50);
    expect(await curvePixels(color)).toBeGreaterThan(50);

    // dropping the same field again adds nothing
    await page.dragAndDrop(item, `${P} [data-testid="plot-wrap"]`);
    expect(await page.$$(`${P} [data-testid="plot-chip"]`)).toHaveLength(1);

    const first = await until(plotView, (v) => v.length === 3);
    const later = await until(plotView, (v) => v.length === 3 && v[1] > first[1] + 0.5);
    const [lo, hi, newest] = later;
    expect((newest - lo) / (hi - lo)).toBeCloseTo(0.95, 1);
    expect(hi - lo).toBeGreaterThanOrEqual(10 - 1e-6);
    await shot('plot-following');
  });

  it('stops following on a wheel turn over the plot and follows again from the chip', async () => {
    const box = (await page.$(`${P} .u-over`))!;
    const r = (await box.boundingBox())!;
    await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
    const before = await plotView();
    await page.mouse.wheel(0, -300);
    await until(() => page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-follow'), (f) => f === 'off');
    const zoomed = await plotView();
    expect(zoomed[1] - zoomed[0]).toBeLessThan(before[1] - before[0]);
    await page.waitForSelector(`${P} [data-testid="plot-follow-chip"]`);
    await shot('plot-zoomed');
    await page.click(`${P} [data-testid="plot-follow-chip"]`);
    await until(() => page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-follow'), (f) => f === 'on');
    expect(await page.$(`${P} [data-testid="plot-follow-chip"]`)).toBeNull();
    expect(pageErrors).toEqual([]);
  });
});
