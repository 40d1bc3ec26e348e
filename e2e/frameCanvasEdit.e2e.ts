// Editing a template on the frame canvas against the real executable: a
// skeleton turns into the demo's real frame once batches arrive; a drag over
// cells and "define field" adds a field the back end then decodes, undo takes
// it back; the grid is painted in the role colours; the header dialog opens
// on a double-click and saves.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  animationFrames,
  defineFieldByDrag,
  DEMO_RULES,
  FRAME_CANVAS_CELL,
  frameCanvasCell,
  openAppPage,
  type AppPage,
  saveShot,
  until,
} from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

const P = '[data-testid="panel-framecanvas"]';
const nav = () => page.textContent(`${P} [data-testid="fc-nav"]`);
const tip = () => page.textContent(`${P} [data-testid="fc-tip"]`);
const storedFields = () =>
  page.evaluate(() =>
    (JSON.parse(localStorage.getItem('vs.rules') ?? '{"templates":[]}').templates[0]?.fields ?? []).map((f: { name: string }) => f.name),
  );

/** The page point over the middle of cell i of the first row (all cells of a short frame lie there). */
const cell = (i: number, dx?: number) => frameCanvasCell(page, i, dx);

/** Keeps the newest texts the canvas drew with fillText (byte runs, then labels, per paint). */
function recordTexts() {
  const w = window as unknown as { __fcTexts: string[]; __fcPaints: number };
  w.__fcTexts = [];
  w.__fcPaints = 0;
  const fillRect = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (this: CanvasRenderingContext2D, x: number, y: number, cw: number, ch: number) {
    if (this.canvas.dataset.testid === 'fc-canvas' && x === 0 && y === 0 && cw * 2 >= this.canvas.clientWidth) w.__fcPaints++;
    return fillRect.call(this, x, y, cw, ch);
  } as typeof fillRect;
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (
    this: CanvasRenderingContext2D,
    text: string,
    x: number,
    y: number,
    max?: number,
  ) {
    if (this.canvas.dataset.testid === 'fc-canvas') {
      w.__fcTexts.push(text);
      if (w.__fcTexts.length > 400) w.__fcTexts.splice(0, 200);
    }
    return max === undefined ? fillText.call(this, text, x, y) : fillText.call(this, text, x, y, max);
  } as typeof fillText;
}

/** The cell texts of the newest paint: from its first run (the header's, starting with AA) on. */
const firstRow = () =>
  page.evaluate(() => {
    const texts = (window as unknown as { __fcTexts: string[] }).__fcTexts;
    let at = -1;
    for (let i = texts.length - 1; i >= 0 && at < 0; i--) if (texts[i] === 'AA' || texts[i].startsWith('AA ')) at = i;
    return at < 0
      ? []
      : texts
          .slice(at)
          .flatMap((t) => t.split(' '))
          .filter((t) => /^([0-9A-F]{2}|--|··)$/.test(t))
          .slice(0, 64);
  });

beforeAll(async () => {
  opened = await openAppPage({
    pageErrors,
    onPage: async (p) => {
      await p.addInitScript((rules) => {
        if (!sessionStorage.getItem('e2e-seeded')) {
          localStorage.setItem('vs.rules', JSON.stringify(rules));
          sessionStorage.setItem('e2e-seeded', '1');
        }
      }, DEMO_RULES);
      await p.addInitScript(recordTexts);
    },
  });
  page = opened.page;
  await page.waitForSelector(`${P} [data-testid="fc-canvas"]`, { state: 'visible' });
});

afterAll(() => opened?.close());

describe('frame canvas editing', () => {
  it('draws a skeleton until batches arrive, then the real frame', async () => {
    if (await page.$('[data-testid="tpl-demo"].danger-btn')) await page.click('[data-testid="tpl-demo"]');
    await page.waitForSelector('[data-testid="tpl-demo"]:not(.danger-btn)');
    await page.click(`${P} [data-testid="fc-clear"]`);
    await page.waitForSelector(`${P} [data-testid="fc-badge"]`);
    expect(await nav()).toBe('骨架编辑 · 未收流');
    // header AA, a gap, the function code's discriminator 03, a gap, the int16 field without bytes
    const skeleton = await until(firstRow, (r) => r.length >= 6);
    expect(skeleton.slice(0, 6)).toEqual(['AA', '··', '03', '··', '--', '--']);
    await saveShot(page, 'framecanvas-edit-skeleton');

    await page.click('[data-testid="tpl-demo"]');
    const shown = await until(nav, (t) => /^#\d+ · 13B · E2E 姿态$/.test(t ?? ''));
    expect(shown).toMatch(/^#\d+ · 13B · E2E 姿态$/);
    await page.waitForSelector(`${P} [data-testid="fc-badge"]`, { state: 'detached' });
    const real = await until(firstRow, (r) => r.length === 13 && r[1] === 'FF');
    expect(real.slice(0, 4)).toEqual(['AA', 'FF', '03', '07']);
  });

  it('defines a field over dragged cells that the back end decodes, and undo takes it back', async () => {
    // drag within cell 1 (the demo's constant FF), more than 4 px
    const from = await cell(1, 4);
    const to = await cell(1, 20);
    await defineFieldByDrag(page, from, to);
    expect(await page.inputValue('[data-testid="fd-name"]')).toBe('温度');
    expect(await page.inputValue('[data-testid="fd-type"]')).toBe('uint8');
    await saveShot(page, 'framecanvas-edit-dialog');
    await page.fill('[data-testid="fd-name"]', 'Addr');
    await page.click('[data-testid="fd-ok"]');
    await page.waitForSelector('[data-testid="field-dialog"]', { state: 'detached' });
    expect(await until(storedFields, (f) => f.length === 3)).toEqual(['功能码', 'ROL', 'Addr']);

    // the tooltip over the field's first byte shows what the back end decoded from it
    const over = await cell(1, 10);
    await page.mouse.move(over.x, over.y);
    await page.mouse.move(over.x + 2, over.y);
    const decoded = await until(tip, (t) => (t ?? '').includes('数值255'));
    expect(decoded).toContain('字段Addr [DATA]');
    expect(decoded).toContain('数值255');
    await saveShot(page, 'framecanvas-edit-tooltip');

    await page.focus(P);
    await page.keyboard.press('Control+z');
    await until(storedFields, (f) => f.length === 2);
    expect(await storedFields()).toEqual(['功能码', 'ROL']);
    await page.mouse.move(over.x, over.y);
    expect(await until(tip, (t) => (t ?? '').includes('未定义字节'))).toContain('未定义字节');
  });

  it('paints the header and the fields in their role colours', async () => {
    const samples = await page.evaluate(
      ({ s }) => {
        const cv = document.querySelector<HTMLCanvasElement>('[data-testid="panel-framecanvas"] [data-testid="fc-canvas"]')!;
        const k = cv.width / cv.clientWidth;
        const ctx = cv.getContext('2d')!;
        const px = (x: number, y: number) => Array.from(ctx.getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data.slice(0, 3));
        const css = getComputedStyle(document.documentElement);
        return {
          theme: document.documentElement.getAttribute('data-theme'),
          bg: css.getPropertyValue('--bg-panel').trim() || '#161a20',
          header: px(10 + 3, 12 + 3),
          fn: px(10 + 2 * s + 4, 12 + 4),
          rol: px(10 + 4 * s + 4, 12 + 4),
        };
      },
      { s: FRAME_CANVAS_CELL },
    );
    const dark = ['dark', 'navy', 'glaze'].includes(samples.theme ?? '');
    const rgb = (c: string) => [1, 3, 5].map((i) => Number.parseInt(c.slice(i, i + 2), 16));
    const over = (c: string, a: number) => rgb(c).map((v, i) => v * a + rgb(samples.bg)[i] * (1 - a));
    const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]) <= 14);
    expect(near(samples.header, over('#e8a33d', dark ? 0.96 : 0.92)), `header ${samples.header}`).toBe(true);
    expect(near(samples.fn, over('#f0883e', dark ? 0.46 : 0.38)), `function code ${samples.fn}`).toBe(true);
    expect(near(samples.rol, over('#3fb950', dark ? 0.46 : 0.38)), `ROL ${samples.rol}`).toBe(true);
  });

  it('opens the header dialog on a double-click and saves the bytes', async () => {
    const h = await cell(0);
    await page.mouse.dblclick(h.x, h.y);
    await page.waitForSelector('[data-testid="boundary-dialog"]');
    expect(await page.inputValue('[data-testid="bb-text"]')).toBe('AA');
    await page.fill('[data-testid="bb-text"]', 'AA FF');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="boundary-dialog"]', { state: 'detached' });
    const header = () => page.evaluate(() => JSON.parse(localStorage.getItem('vs.rules') ?? '{}').templates?.[0]?.boundary?.headerBytes);
    expect(await until(header, (b) => Array.isArray(b) && b.length === 2)).toEqual([0xaa, 0xff]);
    // frames still match with the longer header: the header block now covers two cells
    const row = await until(firstRow, (r) => r.length === 13 && r[0] === 'AA' && r[1] === 'FF');
    expect(row.slice(0, 3)).toEqual(['AA', 'FF', '03']);
  });

  it('stores a header the parser refuses and shows the refusal, until undo', async () => {
    const h = await cell(0);
    await page.mouse.dblclick(h.x, h.y);
    await page.waitForSelector('[data-testid="boundary-dialog"]');
    await page.fill('[data-testid="bb-text"]', 'AA FF 01 02 03 04 05 06 07');
    await page.click('[data-testid="bb-save"]');
    const chip = `${P} .fc-err`;
    await page.waitForSelector(chip);
    expect(await page.getAttribute(chip, 'title')).toContain('帧头长度不能超过8字节');
    await page.click(chip);
    expect(await page.textContent(chip)).toContain('校验未通过: ');
    await saveShot(page, 'framecanvas-edit-refused');
    await page.focus(P);
    await page.keyboard.press('Control+z');
    await page.waitForSelector(chip, { state: 'detached' });
  });

  it('does not repaint while nothing changes', async () => {
    await page.click('[data-testid="tpl-demo"]');
    await page.waitForSelector('[data-testid="tpl-demo"]:not(.danger-btn)');
    const paints = () => page.evaluate(() => (window as unknown as { __fcPaints: number }).__fcPaints);
    // The stop is answered behind the demo's last bytes, so the page has them all; the canvas
    // paints in animation frames: settled once ten frames go by without a paint.
    let before = await paints();
    for (let i = 0; i < 40; i++) {
      await animationFrames(page, 10);
      const now = await paints();
      if (now === before) break;
      before = now;
    }
    // a repaint can only come with a drawn frame: none in the next sixty
    await animationFrames(page, 60);
    expect(await paints()).toBe(before);
    await page.mouse.move((await cell(2)).x, (await cell(2)).y);
    expect(await until(paints, (n) => n > before)).toBeGreaterThan(before);
    expect(pageErrors).toEqual([]);
  });
});
