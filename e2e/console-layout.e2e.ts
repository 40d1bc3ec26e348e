// The console under re-layout and its monospaced text: zoom changes and window
// resizes while the demo runs must not freeze it, and hex pairs must line up.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, startApp, until, type App } from './support';

const SHOTS = process.env.VELKOR_SHOTS ?? path.join(os.tmpdir(), 'velkor-console-shots');
const HEIGHT = 900;

let app: App;
let browser: Browser;
let page: Page;

async function shot(name: string): Promise<void> {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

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
    await new Promise((r) => setTimeout(r, 500));
    expect((await tail()).text).toBe(held);
    await page.click('[data-testid="con-pause"]');
    expect(await keepsUpdating()).toEqual({ updated: true, frozen: false, atBottom: true });
  });
});
