// The control canvas in the real page against a serial peer on a socat
// pseudo-terminal pair: a button from the palette sends its command's bytes, a
// card moves after the drag threshold and grows from its corner, the key
// monitor answers its key but never Ctrl+K, and the stop control ends a busy card script.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, pageEmit, PtyPeer, startApp, until, type App } from './support';

let app: App;
let browser: Browser;
let page: Page;
const pty = new PtyPeer();
const pageErrors: string[] = [];
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const KEYMON = { id: 'c-key', name: 'kmon', type: 'keymon', x: 0, y: 0, w: 1, h: 1, key: 'k', template: 'KEY-K!' };
const SPIN = { id: 'c-spin', name: 'spin', type: 'button', x: 1, y: 0, w: 1, h: 1, useScript: true, script: 'while (true) {}' };

const card = (id: string) => page.locator(`[data-card-id="${id}"]`);
const cardIds = () => page.$$eval('[data-testid="control-card"]', (els) => els.map((e) => e.getAttribute('data-card-id') ?? ''));
const box = async (id: string) => (await card(id).boundingBox())!;

beforeAll(async () => {
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 2200, height: 1300 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(app.url);
  await page.evaluate((cards) => {
    localStorage.setItem(
      'vs.commands',
      JSON.stringify({
        groups: [{ id: 'g', name: 'E2E', items: [{ id: 'cmd1', name: 'pct', template: 'PCT %d!', sendMode: 'ascii', note: '', script: '', scriptEnabled: false }] }],
      }),
    );
    localStorage.setItem(
      'vs.controls',
      JSON.stringify({ activePageId: 'p', pages: [{ id: 'p', name: 'E2E', cols: 8, rows: 6, cards }] }),
    );
  }, [KEYMON, SPIN]);
  await page.reload();
  await page.waitForSelector('[data-testid="control-grid"]');
  await pty.start();
  const offered = () => page.$$eval('[data-testid="port"] option', (os) => os.map((o) => (o as HTMLOptionElement).value));
  for (let attempt = 0; attempt < 5; attempt++) {
    await pageEmit(page, 'serial:ports-changed', [{ name: pty.near, friendly: 'socat pty' }]);
    await until(offered, (v) => v.includes(pty.near), 5_000);
    await sleep(2_000);
    if ((await offered()).includes(pty.near)) break;
  }
  await page.selectOption('[data-testid="port"]', pty.near);
  await page.click('[data-testid="connect"]');
  await until(() => page.$eval('[data-testid="status-text"]', (el) => el.textContent ?? ''), (s) => s.startsWith('已连接'));
});

afterAll(async () => {
  pty.stop();
  await browser?.close();
  await app?.stop();
});

const received = () => pty.received.toString('latin1');

describe('control canvas', () => {
  let buttonId = '';

  it('adds a button from the palette whose mounted command reaches the peer', async () => {
    await page.click('[data-testid="toggle-sidebar"]');
    await page.click('[data-testid="sidebar-widgets"]');
    const before = await cardIds();
    await page.dragAndDrop('[data-testid="palette-button"]', '[data-testid="control-grid"]');
    await until(cardIds, (ids) => ids.length === before.length + 1);
    buttonId = (await cardIds()).find((id) => !before.includes(id))!;
    // a command dropped from the command tree becomes the button's template
    await page.evaluate((id) => {
      const dt = new DataTransfer();
      dt.setData('text/vs-cmd', JSON.stringify({ template: 'PING-1!', sendMode: 'ascii', script: '', scriptEnabled: false, name: 'ping' }));
      const el = document.querySelector(`[data-card-id="${id}"]`)!;
      el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, buttonId);
    await sleep(100);
    await card(buttonId).locator('[data-testid="card-button"]').click();
    await until(async () => received(), (t) => t.includes('PING-1!'), 5_000);
    expect(received()).toBe('PING-1!');
  });

  it('sends a command from the tree as written, without %-formatting', async () => {
    await page.click('[data-testid="toggle-sidebar"]');
    await page.click('[data-testid="toggle-sidebar"]');
    const mark = received().length;
    await page.locator('[data-testid="tree-command"]', { hasText: 'pct' }).click();
    await until(async () => received().slice(mark), (t) => t.includes('PCT %d!'), 5_000);
    expect(received().slice(mark)).toBe('PCT %d!');
  });

  it('moves a card only past the threshold and grows it from its corner', async () => {
    await page.click('[data-testid="toggle-sidebar"]');
    await page.click('[data-testid="add-slider"]');
    await until(cardIds, (ids) => ids.length === 4);
    const sliderId = (await cardIds()).find((id) => ![KEYMON.id, SPIN.id, buttonId].includes(id))!;
    await page.screenshot({ path: '/tmp/control-canvas-before.png' });
    const b0 = await box(sliderId);
    const grab = { x: b0.x + 12, y: b0.y + 8 };
    // a 2 px wiggle is a click
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x + 2, grab.y + 1);
    await page.mouse.up();
    expect(await box(sliderId)).toEqual(b0);
    // two rows down
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x + 10, grab.y + 60, { steps: 4 });
    await page.mouse.move(grab.x, grab.y + 136, { steps: 4 });
    await page.mouse.up();
    const b1 = await until(() => box(sliderId), (b) => b.y !== b0.y);
    expect(b1.y - b0.y).toBeCloseTo(136, 0);
    expect(b1.x).toBeCloseTo(b0.x, 0);
    // one cell wider from the resize handle
    const h = (await card(sliderId).locator('[data-testid="card-resize"]').boundingBox())!;
    await page.mouse.move(h.x + 4, h.y + 4);
    await page.mouse.down();
    await page.mouse.move(h.x + 40, h.y + 4, { steps: 3 });
    await page.mouse.move(h.x + 72, h.y + 4, { steps: 3 });
    await page.mouse.up();
    const b2 = await until(() => box(sliderId), (b) => b.width !== b1.width);
    expect(b2.width - b1.width).toBeCloseTo(68, 0);
    await page.screenshot({ path: '/tmp/control-canvas.png' });
  });

  it('stops a busy card script from the stop control', async () => {
    await card(SPIN.id).locator('[data-testid="card-button"]').click();
    await page.waitForSelector('[data-testid="stop-scripts"]');
    await page.click('[data-testid="stop-scripts"]');
    await until(() => page.$$('[data-testid="script-runs"]').then((l) => l.length), (n) => n === 0);
    expect(await page.$eval('[data-testid="control-error"]', (el) => el.textContent)).toBe('Error: 脚本已停止');
    expect(pageErrors).toEqual([]);
  });
  it('answers the key monitor key but never Ctrl+K', async () => {
    await page.mouse.click(5, 5);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const mark = received().length;
    await page.keyboard.press('Control+k');
    await sleep(300);
    expect(received().slice(mark)).toBe('');
    await page.keyboard.press('k');
    await until(async () => received().slice(mark), (t) => t.includes('KEY-K!'), 5_000);
    expect(received().slice(mark)).toBe('KEY-K!');
  });

});
