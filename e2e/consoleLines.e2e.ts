// The console's received text against the real executable and a device of its own on a socat
// pseudo-terminal pair: a port path pasted with blanks around it connects, and lines that end
// in a lone CR (what many devices and terminals send on Enter) or in CR LF, also when the pair
// is split between two reads, show as the lines the device sent.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, PtyPeer, saveShot, startApp, until, type App } from './support';

let app: App;
let browser: Browser;
let page: Page;
const pty = new PtyPeer();
const pageErrors: string[] = [];

const consoleText = () => page.$eval('[data-testid="console-view"]', (el) => el.textContent ?? '');
const statusText = () => page.$eval('[data-testid="status-text"]', (el) => el.textContent ?? '');

beforeAll(async () => {
  await pty.start();
  app = await startApp([]);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(app.url);
  const tab = page.locator('.dv-tab', { hasText: '控制台' });
  await tab.first().click();
  await page.waitForSelector('[data-testid="console-view"]');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  pty.stop();
});

describe('console lines from a serial device', () => {
  it('connects to a port path pasted with blanks around it', async () => {
    await page.fill('[data-testid="port"]', `  ${pty.near}\t `);
    await page.click('[data-testid="connect"]');
    const status = await until(statusText, (s) => s.startsWith('已连接'));
    expect(status).toContain(pty.near);
  });

  it('ends a line at a lone CR and at CR LF, also when the pair is split between reads', async () => {
    // timestamps off: the text is the data's own
    await page.click('[data-testid="con-ts"]');
    await page.click('[data-testid="con-clear"]');
    pty.write('AT+ONE\rAT+TWO\r\nthree\r');
    await until(consoleText, (t) => t.includes('three'));
    // the LF of the pair that "three" began arrives on its own
    pty.write('\nfour\n\rfive\r');
    await until(consoleText, (t) => t.includes('five'));
    expect(await consoleText()).toBe('AT+ONE\nAT+TWO\nthree\nfour\n\nfive\n');
    // as a user reads it: one line each, the empty one kept
    const lines = await page.$eval('[data-testid="console-view"]', (el) => (el as HTMLElement).innerText.split('\n'));
    expect(lines.slice(0, 6)).toEqual(['AT+ONE', 'AT+TWO', 'three', 'four', '', 'five']);
    await page.click('[data-testid="con-ts"]');
    pty.write('six\rseven\r');
    await until(consoleText, (t) => t.includes('seven'));
    await saveShot(page, 'console-lines');
    expect(pageErrors).toEqual([]);
  });
});
