// The 2D plot against the real executable with the demo source: a legend
// field dragged onto the plot draws a live curve that follows the newest
// data; a wheel turn stops following and the follow chip brings it back; a
// box zoom and Reset; two time cursors read their distance; stacked bands
// keep each curve in its share of the height; the settings and the readout
// box's place survive a reload.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppPage, type AppPage, until, saveShot } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

const shot = (name: string) => saveShot(page, name);

beforeAll(async () => {
  opened = await openAppPage({
    viewport: { width: 1400, height: 860 },
    pageErrors,
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

const T = '[data-testid="panel-templates"]';
const P = '[data-testid="panel-plot2d"]';

/** x min, x max and newest x of the plot's view. */
async function plotView(): Promise<number[]> {
  const v = await page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-view');
  return (v ?? '').split(',').filter(Boolean).map(Number);
}

async function plotArea() {
  return (await (await page.$(`${P} .u-over`))!.boundingBox())!;
}

/** The rows (as fractions of the plot area's height from its top) where a colour is drawn. */
function curveRows(color: string): Promise<{ top: number; bottom: number; n: number }> {
  return page.evaluate(
    ({ sel, hex }) => {
      const cv = document.querySelector(`${sel} canvas`) as HTMLCanvasElement;
      const over = document.querySelector(`${sel} .u-over`) as HTMLElement;
      const k = cv.width / cv.getBoundingClientRect().width;
      const cr = cv.getBoundingClientRect();
      const or = over.getBoundingClientRect();
      const x0 = Math.round((or.left - cr.left) * k);
      const y0 = Math.round((or.top - cr.top) * k);
      const w = Math.round(or.width * k);
      const h = Math.round(or.height * k);
      const d = cv.getContext('2d')!.getImageData(x0, y0, w, h).data;
      const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      let top = Infinity;
      let bottom = -Infinity;
      let n = 0;
      for (let y = 0; y < h; y++)
        for (let x = Math.round(w * 0.05); x < w; x++) {
          const i = (y * w + x) * 4;
          if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) < 40) {
            n++;
            top = Math.min(top, y / h);
            bottom = Math.max(bottom, y / h);
          }
        }
      return { top, bottom, n };
    },
    { sel: P, hex: color },
  );
}

const follow = () => page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-follow');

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
      () =>
        page.$$eval(
          `${T} [data-testid="tpl-legend-item"] [data-testid="tpl-value"]`,
          (els) => els.filter((e) => e.textContent !== '--').length,
        ),
      (n) => n >= 3,
    );
    await shot('plot-empty');
    // a field that moves (the first ones of a frame type are constant)
    const item = `${T} [data-testid="tpl-legend-item"][draggable="true"] >> nth=1`;
    await page.dragAndDrop(item, `${P} [data-testid="plot-wrap"]`);
    await page.waitForSelector(`${P} [data-testid="plot-chip"]`);
    expect(await page.$(`${P} [data-testid="plot-empty"]`)).toBeNull();
    const color = await page.$eval(`${P} [data-testid="plot-chip"] input[type="color"]`, (e) => (e as HTMLInputElement).value);
    await until(
      () => curvePixels(color),
      (n) => n > 50,
    );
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
    await until(
      () => page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-follow'),
      (f) => f === 'off',
    );
    const zoomed = await plotView();
    expect(zoomed[1] - zoomed[0]).toBeLessThan(before[1] - before[0]);
    await page.waitForSelector(`${P} [data-testid="plot-follow-chip"]`);
    await shot('plot-zoomed');
    await page.click(`${P} [data-testid="plot-follow-chip"]`);
    await until(
      () => page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-follow'),
      (f) => f === 'on',
    );
    expect(await page.$(`${P} [data-testid="plot-follow-chip"]`)).toBeNull();
    expect(pageErrors).toEqual([]);
  });

  it('zooms into a box drawn with the middle button and follows again on Reset', async () => {
    const r = await plotArea();
    const before = await until(plotView, (v) => v.length === 3);
    await page.mouse.move(r.x + r.width * 0.3, r.y + r.height * 0.3);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(r.x + r.width * 0.5, r.y + r.height * 0.5, { steps: 4 });
    await page.mouse.move(r.x + r.width * 0.6, r.y + r.height * 0.7, { steps: 4 });
    await shot('plot-box-zoom');
    await page.mouse.up({ button: 'middle' });
    await until(follow, (f) => f === 'off');
    const zoomed = await until(plotView, (v) => v.length === 3 && v[1] - v[0] < (before[1] - before[0]) * 0.5);
    // the box was 30 % of the width
    expect((zoomed[1] - zoomed[0]) / (before[1] - before[0])).toBeGreaterThan(0.2);
    expect((zoomed[1] - zoomed[0]) / (before[1] - before[0])).toBeLessThan(0.4);
    await page.click(`${P} [data-testid="plot-reset"]`);
    await until(follow, (f) => f === 'on');
    const back = await until(plotView, (v) => v.length === 3 && Math.abs((v[2] - v[0]) / (v[1] - v[0]) - 0.95) < 0.02);
    expect(back[1] - back[0]).toBeGreaterThanOrEqual(10 - 1e-6);
  });

  it('places two time cursors by clicks and reads their distance; a double-click on A removes the readout', async () => {
    await page.click(`${P} [data-testid="plot-cursor-x"]`);
    await page.waitForSelector(`${P} [data-testid="plot-cursor-hint"]`);
    const r = await plotArea();
    const [lo, hi] = await until(plotView, (v) => v.length === 3);
    await page.mouse.click(r.x + r.width * 0.3, r.y + r.height * 0.5);
    await page.waitForSelector(`${P} [data-testid="plot-measure-x"]`);
    expect(await page.$(`${P} [data-testid="plot-cursor-hint"]`)).toBeNull();
    await page.mouse.click(r.x + r.width * 0.7, r.y + r.height * 0.5);
    const dt = await page.waitForSelector(`${P} [data-testid="plot-measure-x-d"]`);
    // over this small plot the readout starts folded to one line; unfolded it lists the rows
    if ((await page.getAttribute(`${P} [data-testid="plot-measure-x"]`, 'data-open')) === 'false')
      await page.click(`${P} [data-testid="plot-measure-x-fold"]`);
    const text = (await dt.textContent()) ?? '';
    expect(text).toMatch(/^Δt = [\d.]+ s$/);
    // 40 % of the view's width (the lines follow the view, so their distance stays)
    const want = 0.4 * (hi - lo);
    expect(Math.abs(parseFloat(text.slice(5)) - want)).toBeLessThan(0.03 * want);
    // one row per channel with its values at A and B
    expect(await page.$$(`${P} [data-testid="plot-measure-x"] .pm-name`)).toHaveLength(1);
    await shot('plot-time-cursors');
    // the time lines follow the view: A stays at 30 % of the width
    await page.click(`${P} [data-testid="plot-measure-x-fold"]`); // folded again, it leaves the chart its gestures
    await page.mouse.dblclick(r.x + r.width * 0.3, r.y + r.height * 0.5);
    await until(
      () => page.$(`${P} [data-testid="plot-measure-x"]`),
      (e) => e === null,
    );
    await page.click(`${P} [data-testid="plot-cursor-x"]`);
    expect(await page.$(`${P} [data-testid="plot-cursor-hint"]`)).toBeNull();
  });

  it('keeps each curve in its band in stacked mode', async () => {
    // a second moving field of the same frames
    await page.dragAndDrop(`${T} [data-testid="tpl-legend-item"][draggable="true"] >> nth=2`, `${P} [data-testid="plot-wrap"]`);
    await until(
      () => page.$$(`${P} [data-testid="plot-chip"]`),
      (l) => l.length === 2,
    );
    await page.click(`${P} [data-testid="plot-stack"]`);
    const colors = await page.$$eval(`${P} [data-testid="plot-chip"] input[type="color"]`, (els) =>
      els.map((e) => (e as HTMLInputElement).value),
    );
    // bottom band first: the first channel in the lower half, the second in the upper
    const low = await until(
      () => curveRows(colors[0]),
      (b) => b.n > 20,
    );
    const up = await until(
      () => curveRows(colors[1]),
      (b) => b.n > 20,
    );
    await shot('plot-stacked');
    expect(low.top).toBeGreaterThan(0.5);
    expect(up.bottom).toBeLessThan(0.5);
  });

  it('keeps its settings and the readout box where it was dragged after a reload', async () => {
    await page.click(`${P} [data-testid="plot-cursor-x"]`);
    const r = await plotArea();
    await page.mouse.click(r.x + r.width * 0.5, r.y + r.height * 0.5);
    // folded, the readout lets the chart's gestures through: unfolded, it is dragged by its header
    await page.waitForSelector(`${P} [data-testid="plot-measure-x"]`);
    if ((await page.getAttribute(`${P} [data-testid="plot-measure-x"]`, 'data-open')) === 'false')
      await page.click(`${P} [data-testid="plot-measure-x-fold"]`);
    const head = await page.waitForSelector(`${P} [data-testid="plot-measure-x"] .plot-measure-head`);
    const hb = (await head.boundingBox())!;
    await page.mouse.move(hb.x + 20, hb.y + hb.height / 2);
    await page.mouse.down();
    await page.mouse.move(hb.x + 120, hb.y + hb.height / 2 - 40, { steps: 5 });
    await page.mouse.up();
    const moved = (await (await page.$(`${P} [data-testid="plot-measure-x"]`))!.boundingBox())!;
    expect(moved.x - r.x).toBeGreaterThan(90);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vs.plotPanelPos') ?? 'null'));
    expect(stored.x.l).toBeGreaterThan(90);
    expect(stored.x.b).toBeGreaterThan(40);

    await page.reload();
    await page.waitForSelector('[data-testid="panel-templates"]');
    const tab = await page.$('.dv-tab:has-text("2D 曲线")');
    if (tab) await tab.click();
    for (const id of ['plot-stack', 'plot-cursor-x'])
      expect(await page.getAttribute(`${P} [data-testid="${id}"]`, 'class')).toContain('primary');
    // channels are not kept: plot a field again, place a cursor, and the box sits where it was left
    if (!(await page.$('[data-testid="tpl-demo"].danger-btn'))) await page.click('[data-testid="tpl-demo"]');
    const item = `${T} [data-testid="tpl-legend-item"][draggable="true"] >> nth=1`;
    await until(
      () => page.$(item),
      (e) => e !== null,
    );
    await page.dragAndDrop(item, `${P} [data-testid="plot-wrap"]`);
    await until(plotView, (v) => v.length === 3);
    const r2 = await plotArea();
    await page.mouse.click(r2.x + r2.width * 0.5, r2.y + r2.height * 0.5);
    // the place is kept from the plot area's left and bottom edges (the y axis may now be narrower)
    const box = (await (await page.waitForSelector(`${P} [data-testid="plot-measure-x"]`)).boundingBox())!;
    expect(Math.abs(box.x - r2.x - stored.x.l)).toBeLessThan(2);
    expect(Math.abs(r2.y + r2.height - (box.y + box.height) - stored.x.b)).toBeLessThan(2);
    await shot('plot-after-reload');
    expect(pageErrors).toEqual([]);
  });
});
