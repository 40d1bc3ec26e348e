// The frame canvas against the real executable with the demo source: after a
// preset is applied the grid shows the newest archived frame of the current
// template (its header and checksum bytes check out) and follows new frames;
// stepping goes to browsing and the follow button comes back.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { frameCanvasBytes, openAppPage, recordFrameCanvasTexts, type AppPage, until, saveShot } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

const shot = (name: string) => saveShot(page, name);

const paintedBytes = () => frameCanvasBytes(page);

const P = '[data-testid="panel-framecanvas"]';
const nav = () => page.textContent(`${P} [data-testid="fc-nav"]`);
const navPos = (t: string | null) => Number(/^#(\d+)/.exec(t ?? '')?.[1] ?? -1);

beforeAll(async () => {
  opened = await openAppPage({
    pageErrors,
    onPage: (p) => p.addInitScript(recordFrameCanvasTexts),
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

describe('frame canvas', () => {
  it('waits under its veil, then draws the newest frame of the applied preset and follows', async () => {
    await page.waitForSelector(`${P} [data-testid="fc-canvas"]`, { state: 'visible' });
    expect(await page.textContent(`${P} [data-testid="fc-veil"]`)).toContain('等待有效帧');
    await shot('framecanvas-veil');
    if (!(await page.$('[data-testid="tpl-demo"].danger-btn'))) await page.click('[data-testid="tpl-demo"]');
    await page.click('[data-testid="tpl-preset"]');
    await page.click('[data-testid="tpl-preset-menu"] [data-preset="wit-imu"]');
    await page.waitForSelector(`${P} [data-testid="fc-veil"]`, { state: 'detached' });
    // the preset's last template is selected; the demo sends no frame of it: a skeleton
    await page.waitForSelector(`${P} [data-testid="fc-badge"]`);
    expect(await page.textContent(`${P} [data-testid="fc-badge"]`)).toBe('未见有效帧');
    expect(await nav()).toBe('骨架编辑 · 未收流');
    await shot('framecanvas-skeleton');
    const accel = await page.$eval(
      `${P} .fc-select`,
      (el) => Array.from((el as HTMLSelectElement).options).find((o) => o.text.startsWith('WIT·0x51'))?.value ?? '',
    );
    await page.selectOption(`${P} .fc-select`, accel);
    await page.waitForSelector(`${P} [data-testid="fc-badge"]`, { state: 'detached' });

    const first = await until(nav, (t) => /^#\d+ · 11B · /.test(t ?? ''));
    expect(first).toMatch(/^#\d+ · 11B · /);
    await until(paintedBytes, (b) => b.length === 11 && b.every((x) => /^[0-9A-F]{2}$/.test(x)));
    const bytes = (await paintedBytes()).map((x) => Number.parseInt(x, 16));
    expect(bytes).toHaveLength(11);
    expect(bytes[0]).toBe(0x55);
    // the last cell is the frame's own sum of the ten before it: real bytes, not a skeleton
    expect(bytes.slice(0, 10).reduce((a, b) => a + b, 0) & 0xff).toBe(bytes[10]);
    expect(await page.getAttribute(`${P} [data-testid="fc-follow"]`, 'data-following')).toBe('true');
    expect(await page.textContent(`${P} [data-testid="fc-archive"]`)).toMatch(/^\d+ 帧 · /);
    expect(await page.$$eval(`${P} [data-testid="fc-tabs"] .fc-tab`, (els) => els.length)).toBe(1);

    // following: the position moves on as frames arrive
    const later = await until(nav, (t) => navPos(t) > navPos(first));
    expect(navPos(later)).toBeGreaterThan(navPos(first));
    await shot('framecanvas-following');
  });

  it('steps back into browsing and holds the frame, then follows again', async () => {
    await page.click(`${P} [data-testid="fc-prev"]`);
    expect(await page.getAttribute(`${P} [data-testid="fc-follow"]`, 'data-following')).toBe('false');
    const held = await nav();
    // more frames come in meanwhile: a view that followed would have moved with them
    const frames = () => page.$eval('[data-testid="status-counters"]', (el) => Number(/帧 (\d+)/.exec(el.textContent ?? '')?.[1] ?? -1));
    const seen = await frames();
    await until(frames, (n) => n > seen);
    expect(await nav()).toBe(held);
    await page.click(`${P} [data-testid="fc-follow"]`);
    expect(await page.getAttribute(`${P} [data-testid="fc-follow"]`, 'data-following')).toBe('true');
    const moved = await until(nav, (t) => navPos(t) > navPos(held));
    expect(navPos(moved)).toBeGreaterThan(navPos(held));
  });

  it('selects a field by a click on its cells and a byte range by a drag', async () => {
    const box = (await page.$(`${P} [data-testid="fc-canvas"]`))!.boundingBox();
    const b = (await box)!;
    // cells at size 28: header 0, TYPE 1, AX 2–3 start at x = 10 + 2 × 28
    await page.mouse.click(b.x + 10 + 2 * 28 + 8, b.y + 12 + 10);
    await page.waitForSelector('[data-testid="prop-field"]');
    expect(await page.inputValue('[data-testid="prop-field"] input')).toContain('AX');
    await page.mouse.move(b.x + 10 + 2 * 28 + 8, b.y + 22);
    await page.mouse.down();
    await page.mouse.move(b.x + 10 + 5 * 28 + 8, b.y + 22, { steps: 4 });
    await shot('framecanvas-drag');
    // the count of selected cells stands beside each piece: AX 2–3 and AY 4–5
    const texts = await until(
      () => page.evaluate(() => (window as unknown as { __fcTexts: string[] }).__fcTexts),
      (t) => t.filter((x) => x === '2B').length === 2,
    );
    expect(texts.filter((x) => x === '2B')).toHaveLength(2);
    await page.mouse.up();
  });

  it('changes the cell size and saves through the parser', async () => {
    await page.fill(`${P} [data-testid="fc-cell"]`, '40');
    expect(await page.textContent(`${P} .fc-size span`)).toBe('40');
    await page.click(`${P} [data-testid="fc-save"]`);
    const state = await until(
      () => page.getAttribute(`${P} [data-testid="fc-save"]`, 'data-state'),
      (s) => s === 'ok' || s === 'err',
    );
    expect(state).toBe('ok');
    await shot('framecanvas-saved');
    expect(pageErrors).toEqual([]);
  });
});
