// A send the device does not take, as the user sees it: the status bar shows the bytes still
// to go, 断开 says it will cut the send, and a click closes the port at once while the console
// says how much of the send left. The far end of the socat pair is read by nobody.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { connectSerialPeer, launchBrowser, PtyPeer, saveShot, startApp, until, type App } from './support';

let app: App;
let browser: Browser;
let page: Page;
const pty = new PtyPeer();
const pageErrors: string[] = [];

const text = (testId: string) => page.$eval(`[data-testid="${testId}"]`, (el) => el.textContent ?? '');

beforeAll(async () => {
  await pty.start(false);
  app = await startApp([]);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(app.url);
  await page.locator('.dv-tab', { hasText: '控制台' }).first().click();
  await page.waitForSelector('[data-testid="send-text"]');
  await page.selectOption('[data-testid="send-mode"]', 'ascii');
  await page.selectOption('[data-testid="send-ending"]', 'none');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  pty.stop();
});

describe('a send the device does not take', () => {
  it('is shown while it waits, and 断开 cuts it short at once', async () => {
    await connectSerialPeer(page, pty);
    await page.fill('[data-testid="send-text"]', 'x'.repeat(300_000));
    await page.press('[data-testid="send-text"]', 'Enter');

    const held = await until(
      () => page.$eval('[data-testid="status-sending"]', (el) => el.textContent ?? '').catch(() => ''),
      (s) => s !== '',
    );
    expect(held).toMatch(/^发送中：剩余 \d+ \/ 300000 字节$/);
    expect(await text('connect')).toBe('断开（中止发送）');
    expect(await page.getAttribute('[data-testid="connect"]', 'title')).toMatch(
      /^点击断开：正在等待设备接收的发送将被中止，剩余 \d+ 字节不再发出$/,
    );
    await saveShot(page, 'held-send');

    const clicked = Date.now();
    await page.click('[data-testid="connect"]');
    await until(
      () => text('status-text'),
      (s) => s === '未连接',
    );
    expect(Date.now() - clicked).toBeLessThan(2000);
    const error = await until(
      () => text('console-error').catch(() => ''),
      (s) => s !== '',
    );
    expect(error).toMatch(/^发送中止：串口已关闭，仅发出 \d+ \/ 300000 字节$/);
    expect(await page.$('[data-testid="status-sending"]')).toBeNull();
    expect(await text('connect')).toBe('连接');
    await saveShot(page, 'held-send-cut');
    expect(pageErrors).toEqual([]);
  });
});
