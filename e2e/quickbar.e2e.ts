// The quick-command bar in the real page against a serial peer on a socat
// pseudo-terminal pair: a chip sends its command as stored, a factory frame
// arrives byte-exact, and "存为指令" puts a new chip in the bar.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { connectSerialPeer, openAppPage, type AppPage, PtyPeer, until } from './support';

let opened: AppPage | undefined;
let page: Page;
const pty = new PtyPeer();
const pageErrors: string[] = [];

const LIBRARY = {
  groups: [
    {
      id: 'g',
      name: 'E2E',
      items: [{ id: 'c1', name: 'ping', template: 'PING {x}!', sendMode: 'ascii', note: '', script: '', scriptEnabled: false }],
    },
  ],
};

async function received(want: Buffer): Promise<Buffer> {
  await until(
    async () => pty.received.length,
    (n) => n >= want.length,
    5_000,
  );
  const got = pty.received;
  pty.received = Buffer.alloc(0);
  return got;
}
const chipNames = () => page.$$eval('[data-testid="qk-chip"]', (cs) => cs.map((c) => c.textContent ?? ''));

beforeAll(async () => {
  opened = await openAppPage({
    args: [],
    viewport: { width: 1440, height: 900 },
    pageErrors,
    storage: { 'vs.commands': LIBRARY },
  });
  page = opened.page;
  const consoleTab = page.locator('.dv-tab', { hasText: '控制台' }).first();
  await consoleTab.waitFor();
  await consoleTab.click();
  await page.waitForSelector('[data-testid="quick-bar"]');

  await pty.start();
  await connectSerialPeer(page, pty);
});

afterAll(async () => {
  pty.stop();
  await opened?.close();
});

describe('quick-command bar on a serial link', () => {
  it('sends a chip command exactly as stored', async () => {
    expect(await chipNames()).toEqual(['ping']);
    await page.click('[data-testid="qk-chip"]');
    expect((await received(Buffer.from('PING {x}!'))).toString()).toBe('PING {x}!');
  });

  it('sends factory frames byte-exact and stores them as a new chip', async () => {
    await page.click('[data-testid="qk-factory-toggle"]');
    await page.selectOption('[data-testid="qk-codec"]', 'modbus');
    await page.click('[data-testid="qk-send"]');
    const want = Buffer.from([0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0a]);
    expect((await received(want)).equals(want)).toBe(true);
    expect(await page.textContent('[data-testid="qk-message"]')).toBe('已发送 1 帧');

    await page.click('[data-testid="qk-store"]');
    expect(await until(chipNames, (n) => n.length === 2)).toEqual(['ping', 'Modbus RTU 读 0']);
    await page.locator('[data-testid="qk-chip"]', { hasText: 'Modbus' }).click();
    expect((await received(want)).equals(want)).toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
