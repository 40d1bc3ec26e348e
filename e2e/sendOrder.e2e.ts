// Lines typed into the console as fast as the page takes them reach the device in the order
// they were typed, none lost: read at the far end of a socat pair, and at a loopback TCP
// server the program's TCP client link connects to.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import net from 'node:net';
import type { Browser, Page } from 'playwright-core';
import { connectSerialPeer, launchBrowser, openPlainConsole, PtyPeer, saveShot, startApp, until, type App } from './support';

const LINES = 120;
const line = (n: number) => `<${String(n).padStart(5, '0')}>`;
const sent = Array.from({ length: LINES }, (_, i) => i);

let app: App;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

const statusText = () => page.$eval('[data-testid="status-text"]', (el) => el.textContent ?? '');

/** The numbers of the lines a peer got, in the order they came. */
function numbersIn(text: string): number[] {
  return [...text.matchAll(/<(\d{5})>/g)].map((m) => Number(m[1]));
}

/** Types each line and presses Enter, never waiting for a send's answer. */
async function typeLines(first: number): Promise<void> {
  for (let i = 0; i < LINES; i++) {
    await page.fill('[data-testid="send-text"]', line(first + i));
    await page.press('[data-testid="send-text"]', 'Enter');
  }
}

beforeAll(async () => {
  app = await startApp([]);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(app.url);
  await openPlainConsole(page);
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

describe('lines typed into the console', () => {
  it('reach a serial device in the order typed', async () => {
    const pty = new PtyPeer();
    await pty.start();
    try {
      await connectSerialPeer(page, pty);
      await typeLines(0);
      const got = await until(
        async () => numbersIn(pty.received.toString()),
        (n) => n.length >= LINES,
      );
      expect(got).toEqual(sent);
      await page.click('[data-testid="connect"]'); // disconnects
      await until(statusText, (s) => !s.startsWith('已连接'));
    } finally {
      pty.stop();
    }
  });

  it('reach a TCP server in the order typed', async () => {
    let got = '';
    let peer: net.Socket | null = null;
    const server = net.createServer((s) => {
      peer = s;
      s.on('data', (d) => (got += d.toString()));
      s.on('error', () => {});
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
    try {
      const port = (server.address() as net.AddressInfo).port;
      await page.click('[data-testid="iface-menu"]');
      await page.click('[data-iface="tcp-client"]');
      await page.fill('[data-testid="remote-port"]', String(port));
      await page.click('[data-testid="connect"]');
      await until(statusText, (s) => s.startsWith('已连接'));
      await until(
        async () => peer,
        (p) => p !== null,
      );
      await typeLines(0);
      const numbers = await until(
        async () => numbersIn(got),
        (n) => n.length >= LINES,
      );
      expect(numbers).toEqual(sent);
      await saveShot(page, 'send-order-tcp');
      expect(pageErrors).toEqual([]);
    } finally {
      (peer as net.Socket | null)?.destroy();
      await new Promise((r) => server.close(r));
    }
  });
});
