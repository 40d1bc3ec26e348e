// A send the device does not take, as the user sees it: the status bar shows the bytes still
// to go, 断开 says it will cut the send, and a click closes the port at once while the console
// says how much of the send left. The far end of the socat pair is read by nobody.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { connectSerialPeer, openAppPage, openPlainConsole, PtyPeer, saveShot, until, type AppPage } from './support';

let opened: AppPage;
let page: Page;
const pty = new PtyPeer();
const pageErrors: string[] = [];

const text = (testId: string) => page.$eval(`[data-testid="${testId}"]`, (el) => el.textContent ?? '');

beforeAll(async () => {
  await pty.start(false);
  opened = await openAppPage({ args: [], pageErrors, viewport: { width: 1440, height: 900 } });
  page = opened.page;
  await openPlainConsole(page);
});

afterAll(async () => {
  await opened?.close();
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
