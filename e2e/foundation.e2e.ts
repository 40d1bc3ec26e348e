// The page's binary channel, the language, the themes and the zoom against the
// real executable: what the channel carries on the wire is compared with what
// the status bar and the console show.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { decodeFrameBatch, type FrameBatch } from '../web/shell/ipc/busDecode';
import { BUS_FRAMES, BUS_RX, RX_HEAD } from '../web/shell/ipc/busLayout';
import { DEMO_RULES, frameBuffer, openAppPage, pageEmit, pageInvoke, until, watchMainChannel, type AppPage, saveShot } from './support';

// Every theme but "system", which resolves to one of the others.
const THEMES = ['light', 'dark', 'ocean', 'navy', 'matcha', 'amber', 'begonia', 'glaze'];

let opened: AppPage | undefined;
let page: Page;
const sentTexts: string[] = [];
const receivedTexts: string[] = [];
const binaryFrames: Buffer[] = [];
const consoleErrors: string[] = [];

beforeAll(async () => {
  opened = await openAppPage({
    onPage: (p) => {
      p.on('console', (m) => {
        if (m.type() === 'error') consoleErrors.push(m.text());
      });
      watchMainChannel(p, {
        sent: (text) => sentTexts.push(text),
        received: (payload) => {
          if (typeof payload !== 'string') binaryFrames.push(payload);
          else receivedTexts.push(payload);
        },
      });
    },
    ready: ['[data-testid="status-counters"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

const counters = () =>
  page.$eval('[data-testid="status-counters"]', (el) => ({
    rx: Number(el.getAttribute('data-rx')),
    frames: Number(el.getAttribute('data-frames')),
    text: el.textContent ?? '',
  }));

const statusText = () => page.$eval('[data-testid="status-text"]', (el) => el.textContent ?? '');

/** The stamped entries the console shows; with stamps on, every received chunk gets one. */
const consoleEntries = () => page.$$eval('[data-testid="console-view"] .console-ts', (els) => els.length);

const rxMessages = () => binaryFrames.filter((b) => b[0] === BUS_RX);

function frameBatches(): FrameBatch[] {
  return binaryFrames.filter((b) => b[0] === BUS_FRAMES).map((b) => decodeFrameBatch(frameBuffer(b)));
}

const subscribes = () => sentTexts.filter((t) => JSON.parse(t).cmd === 'ipc_subscribe');

let marks = 0;
/**
 * Stops the demo and waits until the page's channel carried all of it: the stop answers once
 * the last tick went through ingest, and an event sent to every page after it queues behind
 * what was queued for this one.
 */
async function stopDemoAndDrain(): Promise<void> {
  await pageInvoke(page, 'demo_stop');
  const mark = `e2e:mark-${++marks}`;
  await pageEmit(page, mark, null);
  await until(
    async () => receivedTexts.some((t) => t.includes(`"event":"${mark}"`)),
    (v) => v,
  );
}

/** Brings the console's tab to the front, as a user clicks it. */
async function showConsole(): Promise<void> {
  const tab = page.locator('.dv-tab', { hasText: '控制台' });
  await tab.first().waitFor();
  await tab.first().click();
  await page.waitForSelector('[data-testid="console-view"]');
}

async function openGeneralSettings(): Promise<void> {
  if (!(await page.$('[data-testid="settings-dialog"]'))) await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="general"]');
  await page.waitForSelector('[data-testid="settings-dialog"][data-tab="general"]');
}

async function closeSettings(): Promise<void> {
  if (!(await page.$('[data-testid="settings-dialog"]'))) return;
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await page.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
}

async function pickTheme(theme: string): Promise<void> {
  await openGeneralSettings();
  await page.click(`.theme-card[data-theme-id="${theme}"]`);
}

describe('binary channel in the page', () => {
  it('registers once and counts exactly the received bytes that arrived', async () => {
    const c = await until(counters, (v) => v.rx > 0 && rxMessages().length > 2);
    expect(c.rx).toBeGreaterThan(0);

    expect(subscribes()).toHaveLength(1);
    expect(JSON.parse(subscribes()[0]).args).toEqual({ channel: { __channel__: expect.any(Number) } });

    // with the demo paused, the status bar shows exactly the bytes the channel carried
    await stopDemoAndDrain();
    const carried = rxMessages().reduce((n, b) => n + b.readUInt32LE(RX_HEAD.byteCount), 0);
    const after = await until(counters, (v) => v.rx === carried);
    expect(after.rx).toBe(carried);
    expect(after.text).toMatch(new RegExp(`^RX ${carried} B · `));

    // and every chunk reached the page on its own: the console shows one stamped entry per
    // chunk carried while it was in front
    await showConsole();
    await page.selectOption('[data-testid="con-mode"]', 'hex');
    expect(await page.isChecked('[data-testid="con-ts"]')).toBe(true);
    await page.click('[data-testid="con-clear"]');
    await until(consoleEntries, (n) => n === 0);
    const mark = rxMessages().length;
    await pageInvoke(page, 'demo_start');
    await until(
      async () => rxMessages().length - mark,
      (n) => n > 2,
    );
    await stopDemoAndDrain();
    const chunks = rxMessages().length - mark;
    // the view keeps 400 nodes, two per stamped chunk
    expect(chunks).toBeLessThanOrEqual(200);
    expect(await until(consoleEntries, (n) => n === chunks)).toBe(chunks);
    const total = rxMessages().reduce((n, b) => n + b.readUInt32LE(RX_HEAD.byteCount), 0);
    expect((await until(counters, (v) => v.rx === total)).rx).toBe(total);

    expect(consoleErrors.filter((e) => e.includes('binbus'))).toEqual([]);
    await page.selectOption('[data-testid="con-mode"]', 'ascii');
    await pageInvoke(page, 'demo_start');
  });

  it('decodes frame batches of an installed template', async () => {
    await pageInvoke(page, 'parser_set_rules', { rules: DEMO_RULES });
    const c = await until(counters, (v) => v.frames > 0);
    expect(c.frames).toBeGreaterThan(0);

    // with the demo paused, the page shows the parser's totals of the last batch carried,
    // which it can only read by decoding that batch in full
    await stopDemoAndDrain();
    const batches = frameBatches();
    expect(batches.length).toBeGreaterThan(0);
    const last = batches[batches.length - 1];
    const rows = batches.flatMap((b) => b.rows);
    expect(rows.length).toBeGreaterThan(0);
    // the page's own decoder reads the rows as the installed template's
    expect(rows.at(-1)!.tplName).toBe('E2E 姿态');
    expect(new Set(rows.map((r) => r.tplId))).toEqual(new Set(['e2e-att']));
    const after = await until(counters, (v) => v.frames === last.total);
    expect(after.frames).toBe(last.total);
    expect(after.text).toMatch(new RegExp(` · 帧 ${last.total}/错 ${last.errors}$`));

    expect(subscribes()).toHaveLength(1);
    expect(consoleErrors.filter((e) => e.includes('binbus') || e.includes('framesBus'))).toEqual([]);
    await pageInvoke(page, 'demo_start');
  });
});

describe('language', () => {
  it('switches without a reload', async () => {
    await page.evaluate(() => ((window as unknown as { __stay: number }).__stay = 42));
    expect(await statusText()).toBe('未连接');
    await openGeneralSettings();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
    await page.selectOption('[data-testid="set-language"]', 'en');
    await page.waitForFunction(() => document.querySelector('[data-testid="status-text"]')!.textContent === 'Not connected');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    expect(await page.evaluate(() => (window as unknown as { __stay?: number }).__stay)).toBe(42);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vs.settings')!).locale)).toBe('en');
    await page.selectOption('[data-testid="set-language"]', 'zh');
    await page.waitForFunction(() => document.querySelector('[data-testid="status-text"]')!.textContent === '未连接');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vs.settings')!).locale)).toBe('zh');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
    await closeSettings();
  });

  it('asks the web view not to translate the page', async () => {
    const marks = await page.evaluate(() => ({
      translate: document.documentElement.getAttribute('translate'),
      meta: document.querySelector('meta[name="google"]')?.getAttribute('content'),
    }));
    expect(marks).toEqual({ translate: 'no', meta: 'notranslate' });
  });
});

describe('page icon', () => {
  it('is the SVG that the icon link names', async () => {
    const href = await page.$eval('link[rel="icon"]', (el) => (el as HTMLLinkElement).href);
    expect(new URL(href).pathname).toBe('/favicon.svg');
    const res = await page.request.get(href);
    expect(res.status()).toBe(200);
    expect(res.headers()['content-type']).toMatch(/^image\/svg\+xml/);
    expect(await res.text()).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
  });
});

describe('themes', () => {
  // the names every theme must give: those the stylesheet's own theme blocks declare
  const declaredNames = () =>
    page.evaluate(() => {
      const names = new Set<string>();
      for (const sheet of [...document.styleSheets]) {
        for (const rule of [...sheet.cssRules]) {
          if (!(rule instanceof CSSStyleRule) || !rule.selectorText.includes('data-theme=')) continue;
          for (const n of [...rule.style]) if (n.startsWith('--')) names.add(n);
        }
      }
      return [...names].sort();
    });

  for (const theme of THEMES) {
    it(`"${theme}" gives every theme variable a value the browser reads as a colour or shadow`, async () => {
      await pickTheme(theme);
      const names = await declaredNames();
      expect(names.length).toBeGreaterThanOrEqual(14);
      const got = await page.evaluate((ns) => {
        const cs = getComputedStyle(document.documentElement);
        return {
          attr: document.documentElement.getAttribute('data-theme'),
          bad: ns
            .map((n) => [n, cs.getPropertyValue(n).trim()] as const)
            .filter(([n, v]) => !(n === '--shadow' ? CSS.supports('box-shadow', v) : v !== '' && CSS.supports('color', v)))
            .map(([n, v]) => `${n}: "${v}"`),
        };
      }, names);
      expect(got.attr).toBe(theme);
      expect(got.bad).toEqual([]);
    });
  }

  it('"system" follows the system scheme without a restart', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await pickTheme('system');
    expect(await page.getAttribute('html', 'data-theme')).toBe('dark');
    expect(await page.$eval('.app-main', (el) => el.className)).toContain('dockview-theme-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
    expect(await page.$eval('.app-main', (el) => el.className)).toContain('dockview-theme-light');
  });

  it('zoom 125 sets the root style', async () => {
    await openGeneralSettings();
    await page.click('[data-testid="set-zoom"] button[data-value="125"]');
    expect(await page.evaluate(() => document.documentElement.style.zoom)).toBe('125%');
    await page.click('[data-testid="set-zoom"] button[data-value="100"]');
    expect(await page.evaluate(() => document.documentElement.style.zoom)).toBe('100%');
  });

  it('leaves a screenshot', async () => {
    await pickTheme('begonia');
    await closeSettings();
    await saveShot(page, 'settings-begonia-theme');
  });
});
