// The console under re-layout and its monospaced text: zoom changes and window
// resizes while the demo runs must not freeze it, the send bar must not move when its error line
// comes and goes, and hex pairs must line up.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { animationFrames, connectSerialPeer, launchBrowser, PtyPeer, saveShot, startApp, until, type App } from './support';

const HEIGHT = 900;

let app: App;
let browser: Browser;
let page: Page;
const pty = new PtyPeer();

const shot = (name: string) => saveShot(page, name);

/** The view's last 200 characters and whether the pause button shows the frozen state. */
const tail = () =>
  page.$eval('[data-testid="console-view"]', (v) => {
    const frozen = document.querySelector('[data-testid="con-pause"]')?.classList.contains('warn') ?? false;
    const atBottom = v.scrollHeight - v.scrollTop - v.clientHeight <= 48;
    return { text: (v.textContent ?? '').slice(-200), frozen, atBottom };
  });

/** True when the view shows something new within 3 s and never shows the frozen state. */
async function keepsUpdating(): Promise<{ updated: boolean; frozen: boolean; atBottom: boolean }> {
  const before = await tail();
  const after = await until(tail, (t) => t.text !== before.text || t.frozen, 3_000);
  return { updated: after.text !== before.text, frozen: after.frozen, atBottom: after.atBottom };
}

beforeAll(async () => {
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1440, height: HEIGHT } });
  await page.goto(app.url);
  await page.locator('.dv-tab', { hasText: '控制台' }).first().click();
  await page.waitForSelector('[data-testid="console-view"]');
  await until(tail, (t) => t.text.length > 0);
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  pty.stop();
});

describe('console under re-layout', () => {
  it('keeps following the stream across zoom changes', async () => {
    await page.click('[data-testid="tb-settings"]');
    const zooms = [110, 125, 90, 100, 125, 110, 90, 125, 100, 90];
    const stuck: number[] = [];
    for (let i = 0; i < 20; i++) {
      await page.click(`[data-testid="set-zoom"] button[data-value="${zooms[i % zooms.length]}"]`);
      const r = await keepsUpdating();
      if (!r.updated || r.frozen || !r.atBottom) stuck.push(i);
    }
    await shot('layout-01-after-zoom');
    await page.click(`[data-testid="set-zoom"] button[data-value="100"]`);
    await page.click('[data-testid="dialog-done"]');
    expect(stuck).toEqual([]);
  });

  it('keeps following the stream across window width changes', async () => {
    const stuck: number[] = [];
    for (let i = 0; i < 20; i++) {
      await page.setViewportSize({ width: 1440 - ((i * 97) % 560), height: HEIGHT - ((i * 31) % 120) });
      const r = await keepsUpdating();
      if (!r.updated || r.frozen || !r.atBottom) stuck.push(i);
    }
    await page.setViewportSize({ width: 1440, height: HEIGHT });
    expect(stuck).toEqual([]);
  });

  it('still freezes when the user scrolls up, and resumes from the pause button', async () => {
    const view = page.locator('[data-testid="console-view"]');
    await view.hover();
    await page.mouse.wheel(0, -600);
    expect((await until(tail, (t) => t.frozen, 3_000)).frozen).toBe(true);
    const held = (await tail()).text;
    // more bytes arrive and the page draws after counting them: a view that kept going shows them
    const rx = () => page.$eval('[data-testid="status-counters"]', (el) => Number(el.getAttribute('data-rx')));
    const seen = await rx();
    await until(rx, (n) => n > seen);
    await animationFrames(page, 2);
    expect((await tail()).text).toBe(held);
    await page.click('[data-testid="con-pause"]');
    expect(await keepsUpdating()).toEqual({ updated: true, frozen: false, atBottom: true });
  });
});

describe('console text', () => {
  it('draws every hex pair at one width and never breaks inside one', async () => {
    await page.setViewportSize({ width: 900, height: HEIGHT });
    await page.selectOption('[data-testid="con-mode"]', 'hex');
    // the text lines drawn before the switch may wrap anywhere inside a long word, and a two-digit
    // number among them is no hex pair: the view is cleared, so it holds only what hex mode drew
    await page.click('[data-testid="con-clear"]');
    await until(tail, (t) => /([0-9A-F]{2} ){20}/.test(t.text));
    // measured once the view holds enough pairs in hex, the fonts are in and the lines drawn with them
    const hexPairs = () =>
      page.$eval('[data-testid="console-view"]', (v) =>
        [...v.childNodes].reduce(
          (n, c) => n + (c.nodeType === Node.TEXT_NODE ? ((c.textContent ?? '').match(/\b[0-9A-F]{2}\b/g)?.length ?? 0) : 0),
          0,
        ),
      );
    await until(hexPairs, (n) => n > 400);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await animationFrames(page, 2);
    await shot('layout-02-hex');
    const m = await page.$eval('[data-testid="console-view"]', (v) => {
      const widths = new Map<string, number>();
      let split = 0;
      let pairs = 0;
      const lines = new Set<number>();
      for (const node of v.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        const text = node.textContent ?? '';
        for (const hit of text.matchAll(/\b[0-9A-F]{2}\b/g)) {
          const r = document.createRange();
          r.setStart(node, hit.index);
          r.setEnd(node, hit.index + 2);
          const rects = r.getClientRects();
          pairs++;
          if (rects.length !== 1) split++;
          const box = r.getBoundingClientRect();
          lines.add(Math.round(box.top));
          widths.set(hit[0], box.width);
        }
      }
      const w = [...widths.values()];
      return { pairs, split, distinct: widths.size, lines: lines.size, spread: Math.max(...w) - Math.min(...w), width: w[0] };
    });
    expect(m.pairs).toBeGreaterThan(200);
    expect(m.distinct).toBeGreaterThan(10);
    expect(m.lines).toBeGreaterThan(10);
    expect(m.split).toBe(0);
    // positions are whole multiples of 1/64 px, so two equal widths can differ by one such step
    expect(m.spread).toBeLessThan(0.05);
    await page.selectOption('[data-testid="con-mode"]', 'ascii');
    await page.setViewportSize({ width: 1440, height: HEIGHT });
  });
});

describe('console send bar', () => {
  it('stays where it is while its error line comes and goes', async () => {
    await page.setViewportSize({ width: 1440, height: HEIGHT });
    const bar = async () => {
      const box = (await page.locator('[data-testid="send-text"]').boundingBox())!;
      return { top: box.y, bottom: box.y + box.height };
    };
    const error = () => page.$('[data-testid="console-error"]');
    await page.selectOption('[data-testid="send-mode"]', 'hex');
    await page.fill('[data-testid="send-text"]', 'ZZ');
    const before = await bar();
    expect(await error()).toBeNull();
    await page.press('[data-testid="send-text"]', 'Enter');
    await page.waitForSelector('[data-testid="console-error"]');
    await animationFrames(page, 2);
    await shot('send-bar-with-error');
    expect(await bar()).toEqual(before);
    // a link that takes the send clears the line
    await pty.start();
    await connectSerialPeer(page, pty);
    await page.selectOption('[data-testid="send-mode"]', 'ascii');
    await page.fill('[data-testid="send-text"]', 'ok');
    await page.press('[data-testid="send-text"]', 'Enter');
    await page.waitForSelector('[data-testid="console-error"]', { state: 'detached' });
    await animationFrames(page, 2);
    await shot('send-bar-without-error');
    expect(await bar()).toEqual(before);
    expect(
      await until(
        async () => pty.received.toString(),
        (t) => t === 'ok',
      ),
    ).toBe('ok');
  });
});
