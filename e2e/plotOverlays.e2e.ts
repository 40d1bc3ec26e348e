// What the 2D plot draws over its chart, against the real executable with the demo source in
// a 1100×700 window: neighbouring value ticks share one number of decimals, the start marker's
// label keeps clear of a time cursor's label at the same edge, the two readout boxes leave
// most of the plot free, folded and unfolded, and each time tick says its time to the step
// between the ticks.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppPage, saveShot, settled, until, type AppPage } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

const T = '[data-testid="panel-templates"]';
const P = '[data-testid="panel-plot2d"]';

interface DrawnText {
  text: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** An init script: keeps the texts of the plot canvas's newest paint with the boxes their ink covers. */
function recordPlotTexts(): void {
  const w = window as unknown as { __plotTexts: DrawnText[]; __plotPaint: DrawnText[] };
  w.__plotTexts = [];
  w.__plotPaint = [];
  const proto = CanvasRenderingContext2D.prototype;
  const clearRect = proto.clearRect;
  proto.clearRect = function (this: CanvasRenderingContext2D, x: number, y: number, cw: number, ch: number) {
    // the chart clears its whole canvas as a paint begins
    if (this.canvas.closest('.uplot') && x === 0 && y === 0 && cw >= this.canvas.width) {
      w.__plotPaint = w.__plotTexts;
      w.__plotTexts = [];
    }
    return clearRect.call(this, x, y, cw, ch);
  } as typeof proto.clearRect;
  const fillText = proto.fillText;
  proto.fillText = function (this: CanvasRenderingContext2D, text: string, x: number, y: number, max?: number) {
    if (this.canvas.closest('.uplot')) {
      const m = this.measureText(text);
      w.__plotTexts.push({
        text,
        left: x - m.actualBoundingBoxLeft,
        right: x + m.actualBoundingBoxRight,
        top: y - m.actualBoundingBoxAscent,
        bottom: y + m.actualBoundingBoxDescent,
      });
    }
    return max === undefined ? fillText.call(this, text, x, y) : fillText.call(this, text, x, y, max);
  } as typeof proto.fillText;
}

/** The texts of the last finished paint, in canvas pixels, and the plot area's edges and width there. */
function lastPaint(): Promise<{ texts: DrawnText[]; plotLeft: number; plotBottom: number; plotWidth: number }> {
  return page.evaluate((sel) => {
    const w = window as unknown as { __plotPaint: DrawnText[] };
    const cv = document.querySelector(`${sel} .uplot canvas`) as HTMLCanvasElement;
    const over = document.querySelector(`${sel} .u-over`) as HTMLElement;
    const c = cv.getBoundingClientRect();
    const o = over.getBoundingClientRect();
    const k = cv.width / c.width;
    return { texts: w.__plotPaint, plotLeft: (o.left - c.left) * k, plotBottom: (o.bottom - c.top) * k, plotWidth: o.width * k };
  }, P);
}

async function plotArea() {
  return (await (await page.$(`${P} .u-over`))!.boundingBox())!;
}

/** The x range the plot shows. */
async function plotView(): Promise<[number, number]> {
  const v = (await page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-view')) ?? '';
  const [min, max] = v.split(',').map(Number);
  return [min, max];
}

/**
 * Turns the wheel over the time axis with the pointer at the time `at` (at least 4 px in from
 * the plot's left edge, where the dock's splitter takes the wheel): the x range scales by
 * `factor` about it. Answers the range shown then.
 */
async function zoomTimeAxis(at: number, factor: number): Promise<[number, number]> {
  const r = await plotArea();
  const before = await plotView();
  const x = r.x + Math.max(4, ((at - before[0]) / (before[1] - before[0])) * r.width);
  await page.mouse.move(x, r.y + r.height + 8);
  // the chart scales its range by e^(0.0012 · deltaY) for a wheel turn in pixels
  await page.mouse.wheel(0, Math.log(factor) / 0.0012);
  await until(plotView, ([a, b]) => a !== before[0] || b !== before[1]);
  await settled(page);
  return plotView();
}

/** A time tick's text in seconds ("3m25s" is 205); null for another text. */
function tickSeconds(text: string): number | null {
  const m = /^(-)?(?:(\d+)h)?(?:(\d+)m)?(?:(\d+(?:\.\d+)?)s)?$/.exec(text);
  if (!m || text === '' || text === '-') return null;
  const [, minus, h, min, sec] = m;
  const t = Number(h ?? 0) * 3600 + Number(min ?? 0) * 60 + Number(sec ?? 0);
  return minus ? -t : t;
}

beforeAll(async () => {
  opened = await openAppPage({
    viewport: { width: 1100, height: 700 },
    pageErrors,
    onPage: (p) => p.addInitScript(recordPlotTexts),
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
  const tab = await page.$('.dv-tab:has-text("2D 曲线")');
  if (tab) await tab.click();
  if (!(await page.$('[data-testid="tpl-demo"].danger-btn'))) await page.click('[data-testid="tpl-demo"]');
  await page.click('[data-testid="tpl-preset"]');
  await page.click('[data-testid="tpl-preset-menu"] [data-preset="wit-imu"]');
  const item = `${T} [data-testid="tpl-legend-item"][draggable="true"] >> nth=1`;
  await until(
    () => page.$(item),
    (e) => e !== null,
  );
  await page.dragAndDrop(item, `${P} [data-testid="plot-wrap"]`);
  await page.waitForSelector(`${P} [data-testid="plot-chip"]`);
});

afterAll(() => opened?.close());

/** The share of the plot area each readout box covers. */
function coveredShares(area: { x: number; y: number; width: number; height: number }): Promise<number[]> {
  return page.$$eval(
    `${P} [data-testid^="plot-measure-"][data-open]`,
    (els, a) =>
      els.map((el) => {
        const b = el.getBoundingClientRect();
        const w = Math.max(0, Math.min(b.right, a.x + a.width) - Math.max(b.left, a.x));
        const h = Math.max(0, Math.min(b.bottom, a.y + a.height) - Math.max(b.top, a.y));
        return (w * h) / (a.width * a.height);
      }),
    area,
  );
}

describe('plot overlays', () => {
  it('writes neighbouring value ticks with one number of decimals', async () => {
    const ticks = await until(
      async () => {
        const { texts, plotLeft } = await lastPaint();
        return texts.filter((t) => t.right <= plotLeft && /^-?\d+(\.\d+)?$/.test(t.text)).map((t) => t.text);
      },
      (t) => t.length >= 3,
    );
    const decimals = new Set(ticks.map((t) => (t.split('.')[1] ?? '').length));
    expect(decimals.size, ticks.join(' ')).toBe(1);
  });

  it('keeps the start label clear of a time cursor label at the same edge', async () => {
    // dragged towards later times until the start lies beyond the left edge: its label stands at that edge
    const r = await plotArea();
    // the start label's distance from the plot area's left edge, in canvas pixels
    const startShown = async () => {
      const { texts, plotLeft } = await lastPaint();
      const label = texts.find((t) => t.text === '起');
      return label ? label.left - plotLeft : null;
    };
    const atEdge = (d: number | null) => d !== null && d < 20;
    for (let k = 0; k < 8 && !atEdge(await startShown()); k++) {
      await page.mouse.move(r.x + r.width * 0.6, r.y + r.height / 2);
      await page.mouse.down();
      await page.mouse.move(r.x + r.width * 0.3, r.y + r.height / 2, { steps: 4 });
      await page.mouse.up();
      await settled(page);
    }
    // the edge marker's label stands 11 px in from the edge
    expect(await until(startShown, atEdge)).toBeLessThan(20);
    await page.click(`${P} [data-testid="plot-cursor-x"]`);
    await page.mouse.click(r.x + 4, r.y + r.height / 2);
    await page.waitForSelector(`${P} [data-testid="plot-measure-x"]`);
    const labels = await until(
      async () => (await lastPaint()).texts.filter((t) => t.text === '起' || t.text === 'X·A'),
      (l) => l.length === 2,
    );
    await saveShot(page, 'plot-start-and-cursor');
    const [start, cursor] = [labels.find((t) => t.text === '起')!, labels.find((t) => t.text === 'X·A')!];
    // the cursor label's box reaches 5 px beyond its text and 8 px above and below its middle
    const mid = (cursor.top + cursor.bottom) / 2;
    const box = { left: cursor.left - 5, right: cursor.right + 5, top: mid - 8, bottom: mid + 8 };
    const overlap = start.left < box.right && box.left < start.right && start.top < box.bottom && box.top < start.bottom;
    expect(overlap, JSON.stringify({ start, box })).toBe(false);
  });

  it('leaves most of the plot free with both readouts shown', async () => {
    await page.click(`${P} [data-testid="plot-cursor-y"]`);
    const r = await plotArea();
    await page.mouse.click(r.x + r.width * 0.6, r.y + r.height * 0.3);
    await page.mouse.click(r.x + r.width * 0.7, r.y + r.height * 0.6);
    await page.waitForSelector(`${P} [data-testid="plot-measure-y"]`);
    await settled(page);
    const covered = await coveredShares(await plotArea());
    await saveShot(page, 'plot-overlay-readouts');
    expect(covered).toHaveLength(2);
    expect(covered.reduce((s, v) => s + v, 0)).toBeLessThan(0.3);
    expect(pageErrors).toEqual([]);
  });

  it('leaves most of the plot free with both readouts unfolded', async () => {
    for (const kind of ['x', 'y']) {
      const box = page.locator(`${P} [data-testid="plot-measure-${kind}"]`);
      if ((await box.getAttribute('data-open')) !== 'true') await page.click(`${P} [data-testid="plot-measure-${kind}-fold"]`);
      await page.waitForSelector(`${P} [data-testid="plot-measure-${kind}"][data-open="true"]`);
    }
    await settled(page);
    const covered = await coveredShares(await plotArea());
    await saveShot(page, 'plot-readouts-unfolded');
    expect(covered).toHaveLength(2);
    for (const share of covered) expect(share).toBeLessThan(0.2);
    expect(covered.reduce((s, v) => s + v, 0)).toBeLessThan(0.4);
    expect(pageErrors).toEqual([]);
  });

  it('writes each time tick to the step between the ticks, also where no two would read alike', async () => {
    // the view taken out to 400 s, then narrowed around 207.5 s: two ticks 5 s apart, 205 s and
    // 210 s, which round to different whole minutes
    let [lo, hi] = await until(plotView, ([a, b]) => b > a);
    [lo, hi] = await zoomTimeAxis(lo, 400 / (hi - lo));
    expect(lo).toBeLessThan(200);
    expect(hi).toBeGreaterThan(215);
    // wide enough for 5 s between ticks, too narrow for 2.5 s: the chart keeps 88 px between them
    const { width } = await plotArea();
    const span = Math.min(14, (3.75 * width) / 88);
    expect((2.5 * width) / 88, 'a plot narrow enough for two ticks 5 s apart').toBeLessThan(span);
    [lo, hi] = await zoomTimeAxis(207.5, span / (hi - lo));
    const ticks = await until(
      async () => {
        const { texts, plotLeft, plotBottom, plotWidth } = await lastPaint();
        return texts
          .filter((t) => t.top > plotBottom && tickSeconds(t.text) !== null)
          .map((t) => ({ text: t.text, at: lo + (((t.left + t.right) / 2 - plotLeft) / plotWidth) * (hi - lo) }));
      },
      (t) => t.length > 0,
    );
    await saveShot(page, 'plot-time-ticks');
    // each text says the time where it stands, to well within the 5 s step (a pixel is 0.05 s)
    for (const t of ticks) expect(Math.abs(tickSeconds(t.text)! - t.at), JSON.stringify(ticks)).toBeLessThan(1);
    expect(pageErrors).toEqual([]);
  });
});
