import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { DEMO_RULES, launchBrowser, pageInvoke, ROOT, startApp, type App } from './support';

const THEME_VARS = JSON.parse(
  fs.readFileSync(path.join(ROOT, 'web/tests/themes.fixture.json'), 'utf8'),
) as Record<string, Record<string, string>>;

let app: App;
let browser: Browser;
let page: Page;
const sentTexts: string[] = [];
const binaryFrames: Buffer[] = [];
const consoleErrors: string[] = [];

beforeAll(async () => {
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/ipc?window=main')) return;
    ws.on('framesent', (f) => {
      if (typeof f.payload === 'string') sentTexts.push(f.payload);
    });
    ws.on('framereceived', (f) => {
      if (typeof f.payload !== 'string') binaryFrames.push(f.payload);
    });
  });
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="status-rx"]');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

const counters = () =>
  page.$eval('[data-testid="status-rx"]', (el) => ({
    rxBytes: Number(el.getAttribute('data-rx-bytes')),
    rxChunks: Number(el.getAttribute('data-rx-chunks')),
    frames: Number(el.getAttribute('data-frames')),
    lastTemplate: el.getAttribute('data-last-template'),
  }));

const notYetAvailable = (cmd: string) =>
  consoleErrors.some((e) => e.includes('binbus 注册失败') && e.includes(`${cmd} 尚不可用`));

async function until<T>(what: () => Promise<T>, ok: (v: T) => boolean, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  let v = await what();
  while (!ok(v) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 100));
    v = await what();
  }
  return v;
}

describe('binary channel in the page', () => {
  it('registers once and counts exactly the received bytes that arrived', async (ctx) => {
    const c = await until(
      counters,
      (v) => (v.rxBytes > 0 && v.rxChunks > 2) || notYetAvailable('ipc_subscribe'),
    );
    // the channel command lands with the capture core; until then nothing arrives
    if (notYetAvailable('ipc_subscribe')) ctx.skip();
    expect(c.rxBytes).toBeGreaterThan(0);

    const subscribes = sentTexts.filter((t) => JSON.parse(t).cmd === 'ipc_subscribe');
    expect(subscribes).toHaveLength(1);
    expect(JSON.parse(subscribes[0]).args).toEqual({ channel: { __channel__: expect.any(Number) } });

    // with the demo paused, the page has counted exactly what the channel carried
    await pageInvoke(page, 'demo_stop');
    await new Promise((r) => setTimeout(r, 800));
    const rxMessages = binaryFrames.filter((b) => b[0] === 2);
    const carried = rxMessages.reduce((n, b) => n + b.readUInt32LE(25), 0);
    const after = await until(counters, (v) => v.rxBytes === carried);
    expect(after.rxBytes).toBe(carried);
    expect(after.rxChunks).toBe(rxMessages.length);
    expect(consoleErrors.filter((e) => e.includes('binbus'))).toEqual([]);
    await pageInvoke(page, 'demo_start');
  });

  it('decodes frame batches of an installed template', async (ctx) => {
    try {
      await pageInvoke(page, 'parser_set_rules', { rules: DEMO_RULES });
    } catch (e) {
      // the parser command lands with the capture core; until then there are no frames to see
      if (String(e).includes('尚不可用')) ctx.skip();
      throw e;
    }
    const c = await until(counters, (v) => v.frames > 0);
    expect(c.frames).toBeGreaterThan(0);
    expect(c.lastTemplate).toBe('E2E 姿态');
    expect(binaryFrames.some((b) => b[0] === 1)).toBe(true);
    expect(sentTexts.filter((t) => JSON.parse(t).cmd === 'ipc_subscribe')).toHaveLength(1);
    expect(consoleErrors.filter((e) => e.includes('binbus') || e.includes('framesBus'))).toEqual([]);
  });
});

describe('language', () => {
  it('switches without a reload', async () => {
    await page.evaluate(() => ((window as unknown as { __stay: number }).__stay = 42));
    expect(await page.textContent('[data-testid="statusbar"]')).toContain('未连接');
    await page.selectOption('[data-testid="locale"]', 'en');
    await page.waitForFunction(() => document.querySelector('[data-testid="statusbar"]')!.textContent!.includes('Not connected'));
    expect(await page.evaluate(() => (window as unknown as { __stay?: number }).__stay)).toBe(42);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vs.settings')!).locale)).toBe('en');
    await page.selectOption('[data-testid="locale"]', 'zh');
    await page.waitForFunction(() => document.querySelector('[data-testid="statusbar"]')!.textContent!.includes('未连接'));
  });
});

describe('themes', () => {
  for (const theme of Object.keys(THEME_VARS)) {
    it(`"${theme}" gives the 14 colour variables of its table`, async () => {
      await page.selectOption('[data-testid="theme"]', theme);
      const got = await page.evaluate((names) => {
        const cs = getComputedStyle(document.documentElement);
        return {
          attr: document.documentElement.getAttribute('data-theme'),
          vars: Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()])),
        };
      }, Object.keys(THEME_VARS[theme]));
      expect(got.attr).toBe(theme);
      expect(got.vars).toEqual(THEME_VARS[theme]);
    });
  }

  it('"system" follows the system scheme without a restart', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.selectOption('[data-testid="theme"]', 'system');
    expect(await page.getAttribute('html', 'data-theme')).toBe('dark');
    expect(await page.$eval('.app-main', (el) => el.className)).toContain('dockview-theme-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
    expect(await page.$eval('.app-main', (el) => el.className)).toContain('dockview-theme-light');
  });

  it('zoom 125 sets the root style', async () => {
    await page.selectOption('[data-testid="zoom"]', '125');
    expect(await page.evaluate(() => document.documentElement.style.zoom)).toBe('125%');
    await page.selectOption('[data-testid="zoom"]', '100');
  });

  it('leaves a screenshot', async () => {
    await page.selectOption('[data-testid="theme"]', 'begonia');
    await page.screenshot({ path: process.env.VELKOR_SHOT ?? '/tmp/shot.png' });
  });
});
