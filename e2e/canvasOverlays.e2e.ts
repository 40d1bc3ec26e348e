// What the frame canvas lays over its grid, against the real executable with the demo source
// at the default 1440×900 layout, where the canvas's panel is short: the field dialog fits the
// window with no control under its buttons (a click on the type list reaches the list), and
// the hover tooltip gives way to the context menu.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { defineFieldByDrag, DEMO_RULES, frameCanvasCell, openAppPage, saveShot, settled, until, type AppPage } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

const P = '[data-testid="panel-framecanvas"]';

beforeAll(async () => {
  opened = await openAppPage({
    viewport: { width: 1440, height: 900 },
    pageErrors,
    storage: { 'vs.rules': DEMO_RULES },
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
  const tab = page.locator('.dv-tab', { hasText: '帧画布' });
  await tab.first().click();
  await page.waitForSelector(`${P} [data-testid="fc-canvas"]`, { state: 'visible' });
});

afterAll(() => opened?.close());

/** The page point over the middle of cell i of the first row. */
const cell = (i: number, dx?: number) => frameCanvasCell(page, i, dx);

const storedType = (name: string) =>
  page.evaluate(
    (n) =>
      (JSON.parse(localStorage.getItem('vs.rules') ?? '{"templates":[]}').templates[0]?.fields ?? []).find(
        (f: { name: string }) => f.name === n,
      )?.type ?? null,
    name,
  );

async function openMenuOver(i: number): Promise<void> {
  const at = await cell(i);
  await page.mouse.move(at.x, at.y);
  await page.mouse.click(at.x, at.y, { button: 'right' });
  await page.waitForSelector('[data-testid="fc-menu"]');
}

describe('frame canvas overlays', () => {
  it('hides the hover tooltip while its context menu is open', async () => {
    const over = await cell(1);
    await page.mouse.move(over.x, over.y);
    await page.mouse.move(over.x + 2, over.y);
    await page.waitForSelector(`${P} [data-testid="fc-tip"]`, { state: 'visible' });
    await openMenuOver(1);
    expect(await page.isVisible(`${P} [data-testid="fc-tip"]`)).toBe(false);
    // moving over the grid beside the menu brings no tooltip back while the menu stands
    const beside = await cell(0);
    await page.mouse.move(beside.x, beside.y);
    await page.mouse.move(beside.x + 2, beside.y);
    await settled(page);
    expect(await page.isVisible(`${P} [data-testid="fc-tip"]`)).toBe(false);
    await saveShot(page, 'canvas-menu-without-tooltip');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="fc-menu"]', { state: 'detached' });
  });

  it('shows the field dialog whole in the window, every control clear of its buttons', async () => {
    const panel = (await (await page.$(P))!.boundingBox())!;
    // the default layout gives the canvas a short panel, shorter than the dialog
    expect(panel.height).toBeLessThan(400);
    // cell 1 alone: a byte no field covers yet
    const from = await cell(1, 4);
    const to = await cell(1, 20);
    const dialog = await defineFieldByDrag(page, from, to);
    await settled(page);
    await saveShot(page, 'canvas-field-dialog');
    const box = (await dialog.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(900);
    expect(box.x + box.width).toBeLessThanOrEqual(1440);
    // what is shown at the middle of each control is that control, never the buttons' row
    const hidden = await page.$eval('[data-testid="field-dialog"]', (d) =>
      Array.from(d.querySelectorAll('input, select, button'))
        .filter((el) => (el as HTMLElement).getClientRects().length > 0)
        .filter((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !(hit && (hit === el || el.contains(hit)));
        })
        .map((el) => el.getAttribute('data-testid') ?? el.textContent ?? el.tagName),
    );
    expect(hidden).toEqual([]);
    // a click on the type list reaches it: the choice made there is the one stored
    await page.click('[data-testid="fd-type"]');
    await page.selectOption('[data-testid="fd-type"]', 'int8');
    await page.fill('[data-testid="fd-name"]', 'Speed');
    await page.click('[data-testid="fd-ok"]');
    await page.waitForSelector('[data-testid="field-dialog"]', { state: 'detached' });
    expect(
      await until(
        () => storedType('Speed'),
        (t) => t !== null,
      ),
    ).toBe('int8');
    expect(pageErrors).toEqual([]);
  });
});
