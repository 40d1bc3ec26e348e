// Editing a template as a user does at 1440×900 against the real executable:
// one undo takes back a number typed into the properties editor; the field
// dialog's buttons stay in view and Enter confirms; a placement refusal shows
// where it can be seen; locking a field ends the byte selection; over the
// small plot of the "analyze" layout the cursor readouts leave the chart its
// clicks.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ElementHandle, Page } from 'playwright-core';
import { defineFieldByDrag, frameCanvasCell, openAppPage, type AppPage, saveShot, until } from './support';

const RULES = {
  templates: [
    {
      id: 'e2e-fixed',
      name: 'E2E 定长',
      color: '#4e9cef',
      enabled: true,
      boundary: { mode: 'fixedLength', headerBytes: [170], fixedLength: 20, maxLength: 512 },
      fields: [{ id: 'rol', name: 'ROL', role: 'data', offset: 4, type: 'int16', endian: 'little', color: '#3fb950' }],
    },
  ],
};

const C = '[data-testid="panel-framecanvas"]';

/** Whether the middle of the element is what the user sees there (not cut off or covered). */
async function seen(_page: Page, el: ElementHandle): Promise<boolean> {
  return el.evaluate((node) => {
    const r = (node as Element).getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.bottom <= window.innerHeight && !!hit && node.contains(hit);
  });
}

const stored = (page: Page) =>
  page.evaluate(
    () =>
      JSON.parse(localStorage.getItem('vs.rules') ?? '{"templates":[]}').templates[0] as {
        boundary: { fixedLength: number };
        fields: { name: string; locked?: boolean }[];
      },
  );

describe('the template editors in the default layout', () => {
  let opened: AppPage | undefined;
  let page: Page;

  /** The page point over the middle of cell i of the canvas's first row. */
  const cell = (i: number, dx?: number) => frameCanvasCell(page, i, dx);

  beforeAll(async () => {
    opened = await openAppPage({
      viewport: { width: 1440, height: 900 },
      storage: { 'vs.rules': RULES },
      ready: ['[data-testid="panel-templates"]', `${C} [data-testid="fc-canvas"]`],
    });
    page = opened.page;
    await page.click('[data-testid="tpl-group-row"]');
    await page.waitForSelector('[data-testid="prop-template"]');
  });
  afterAll(() => opened?.close());

  it('one undo takes back a number committed by Enter and again by the blur', async () => {
    await page.fill('[data-testid="prop-fixed"]', '600');
    await page.press('[data-testid="prop-fixed"]', 'Enter');
    await page.click('[data-testid="prop-template"] .prop-head'); // the blur commits the same value again
    await until(
      () => stored(page),
      (t) => t.boundary.fixedLength === 600,
    );
    await page.click(`${C} button[title="撤销 (Ctrl+Z)"]`);
    expect(
      (
        await until(
          () => stored(page),
          (t) => t.boundary.fixedLength === 20,
        )
      ).boundary.fixedLength,
    ).toBe(20);
    expect(await page.inputValue('[data-testid="prop-fixed"]')).toBe('20');
  });

  it('the field dialog keeps its buttons in view and Enter confirms it; locking the field ends the selection', async () => {
    const from = await cell(1, 4);
    const to = await cell(2, 20);
    await defineFieldByDrag(page, from, to);
    expect(await seen(page, (await page.$('[data-testid="fd-ok"]'))!)).toBe(true);
    await saveShot(page, 'field-dialog-in-view');
    await page.fill('[data-testid="fd-name"]', 'Addr');
    await page.press('[data-testid="fd-unit"]', 'Enter');
    await page.waitForSelector('[data-testid="field-dialog"]', { state: 'detached' });
    expect(
      (
        await until(
          () => stored(page),
          (t) => t.fields.length === 2,
        )
      ).fields.map((f) => f.name),
    ).toEqual(['ROL', 'Addr']);

    await page.mouse.click(to.x, to.y, { button: 'right' });
    await page.click('[data-testid="fc-menu"] .aiw-menu-item:has-text("🔒 锁定字段")');
    await until(
      () => stored(page),
      (t) => t.fields[1].locked === true,
    );
    await page.mouse.click(to.x, to.y, { button: 'right' });
    const labels = await page.$$eval('[data-testid="fc-menu"] .aiw-menu-item', (els) => els.map((e) => e.textContent ?? ''));
    expect(labels.some((l) => l.includes('定义为字段'))).toBe(false);
    expect(labels.some((l) => l.includes('解锁字段'))).toBe(true);
    await page.keyboard.press('Escape');
  });

  it('a placement refusal shows where the user is looking', async () => {
    await page.click('[data-testid="tpl-group-row"]');
    await page.click('[data-testid="prop-field-row"] >> nth=0');
    await page.waitForSelector('[data-testid="prop-field"]');
    await page.fill('[data-testid="prop-offset"]', '19');
    await page.press('[data-testid="prop-offset"]', 'Enter');
    const notice = await page.waitForSelector('[data-testid="prop-confirm"]');
    expect(await notice.textContent()).toContain('无法修改');
    expect(
      await until(
        () => seen(page, notice),
        (v) => v,
      ),
    ).toBe(true);
    await saveShot(page, 'properties-placement-refusal');
  });
});

describe('the plot of the "analyze" layout', () => {
  let opened: AppPage | undefined;
  let page: Page;
  const P = '[data-testid="panel-plot2d"]';

  beforeAll(async () => {
    opened = await openAppPage({
      viewport: { width: 1440, height: 900 },
      storage: { 'vs.rules': RULES, 'vs.settings': { workspace: 'analyze' } },
      ready: ['[data-testid="panel-templates"]', `${P} [data-testid="plot-wrap"]`],
    });
    page = opened.page;
  });
  afterAll(() => opened?.close());

  it('folds the cursor readouts so clicks over their place still reach the chart', async () => {
    if (!(await page.$('[data-testid="tpl-demo"].danger-btn'))) await page.click('[data-testid="tpl-demo"]');
    const item = '[data-testid="panel-templates"] [data-testid="tpl-legend-item"][draggable="true"]';
    await page.waitForSelector(item);
    await page.dragAndDrop(item, `${P} [data-testid="plot-wrap"]`);
    await until(
      () => page.getAttribute(`${P} [data-testid="plot-wrap"]`, 'data-view'),
      (v) => !!v,
    );
    await page.click(`${P} [data-testid="plot-cursor-x"]`);
    const r = (await (await page.$(`${P} .u-over`))!.boundingBox())!;
    await page.mouse.click(r.x + r.width * 0.6, r.y + r.height * 0.3);
    const box = (await (await page.waitForSelector(`${P} [data-testid="plot-measure-x"]`)).boundingBox())!;
    await saveShot(page, 'plot-readouts-first-cursor');
    expect(box.width * box.height).toBeLessThan(0.25 * r.width * r.height);
    // B goes where the unfolded readout would lie: the chart takes the click
    await page.mouse.click(r.x + r.width * 0.15, r.y + r.height * 0.7);
    expect(await (await page.waitForSelector(`${P} [data-testid="plot-measure-x-d"]`)).textContent()).toMatch(/^Δt = -?[\d.]+ s$/);
    await saveShot(page, 'plot-readouts-two-cursors');
    await page.click(`${P} [data-testid="plot-measure-x-fold"]`);
    expect(await page.$(`${P} [data-testid="plot-measure-x"] .plot-measure-grid`)).not.toBeNull();
  });

  it('keeps the time and amplitude readouts apart, folded and unfolded', async () => {
    // the time cursors of the test before stay placed; folded, their readout lets the clicks
    // through that place amplitude A and B
    await page.click(`${P} [data-testid="plot-measure-x-fold"]`);
    await page.click(`${P} [data-testid="plot-cursor-y"]`);
    const r = (await (await page.$(`${P} .u-over`))!.boundingBox())!;
    await page.mouse.click(r.x + r.width * 0.4, r.y + r.height * 0.35);
    await page.mouse.click(r.x + r.width * 0.75, r.y + r.height * 0.6);
    await saveShot(page, 'plot-readouts-both-placed');
    await page.waitForSelector(`${P} [data-testid="plot-measure-y-d"]`);
    const rects = () =>
      page.$$eval(`${P} [data-testid="plot-measure-x"], ${P} [data-testid="plot-measure-y"]`, (els) =>
        els.map((e) => {
          const b = e.getBoundingClientRect();
          return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, open: e.getAttribute('data-open') };
        }),
      );
    const apart = ([a, b]: { left: number; top: number; right: number; bottom: number }[]) =>
      a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    const fold = async (kind: 'x' | 'y', open: boolean) => {
      const sel = `${P} [data-testid="plot-measure-${kind}"]`;
      if ((await page.getAttribute(sel, 'data-open')) !== String(open))
        await page.click(`${sel} [data-testid="plot-measure-${kind}-fold"]`);
    };
    for (const open of [false, true]) {
      await fold('x', open);
      await fold('y', open);
      const boxes = await until(rects, (b) => b.length === 2 && b.every((x) => x.open === String(open)) && apart(b), 5000);
      expect(apart(boxes)).toBe(true);
      await saveShot(page, `plot-readouts-both-${open ? 'open' : 'folded'}`);
    }
  });
});
