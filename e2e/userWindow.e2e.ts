// The program's own window as a user sees it: under Xvfb and openbox, started by an ordinary
// account (the tests run as root, whose browser Chromium treats otherwise), on a machine whose
// kernel lists no serial port. No browser warning lies across the window: the page fills it at
// its first size. The empty port list says so and that a path may be typed. A page that did not
// open the links itself tells them as they are: after a reload with a TCP client link open, and
// in a main window that a later start opened again while a serial port was open.
import fs from 'node:fs';
import net from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  PtyPeer,
  closeMainWindow,
  connectSerialPeer,
  mainWindowIds,
  openAppWindow,
  openDesktopWidget,
  pageInvoke,
  saveShot,
  settled,
  until,
  windowPage,
  type AppWindow,
} from './support';

const WID = 'e2euser1-0000-4000-8000-00000000a5e1';

let win: AppWindow;

const statusText = (p: Page) => p.$eval('[data-testid="status-text"]', (el) => el.textContent ?? '');
/** The status bar's text once it says connected. */
const connectedText = (p: Page) =>
  until(
    () => statusText(p),
    (t) => t.startsWith('已连接'),
  );

describe('the main window started by an ordinary user', () => {
  beforeAll(async () => {
    win = await openAppWindow({ ordinaryUser: true, noSerialPorts: true });
  });

  afterAll(async () => {
    await win?.close();
  });

  it('runs as that user and carries no browser warning: the page fills the window at 1440 × 900', async () => {
    const uid = Number(fs.readFileSync(`/proc/${win.proc.pid}/status`, 'utf8').match(/^Uid:\s+(\d+)/m)![1]);
    expect(uid).not.toBe(0);
    expect(uid).toBe(fs.statSync(win.profile).uid);
    const [id] = await until(
      async () => mainWindowIds(win.desktop),
      (ids) => ids.length === 1,
    );
    await settled(win.page);
    const geometry = win.desktop.x('xdotool', 'getwindowgeometry', id);
    expect(geometry).toContain('Geometry: 1440x900');
    // a warning bar of the browser would take its height from the page's
    expect(await win.page.evaluate(() => [innerWidth, innerHeight])).toEqual([1440, 900]);
    await saveShot(win.page, 'user-main-window');
  });

  it('says that no serial port was found and that a device path may be typed', async () => {
    expect(await pageInvoke(win.page, 'list_ports')).toEqual([]);
    await win.page.click('[data-testid="port-toggle"]');
    const menu = await win.page.waitForSelector('[data-testid="port-menu"]');
    expect(await menu.textContent()).toBe('未发现串口，可直接输入设备路径');
    await saveShot(win.page, 'user-no-ports');
    await win.page.keyboard.press('Escape');
    await win.page.click('[data-testid="status-text"]');
  });

  it('tells an open TCP client link as it is after a reload, with no baud rate', async () => {
    const server = net.createServer();
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
    const port = (server.address() as net.AddressInfo).port;
    try {
      const page = win.page;
      await page.click('[data-testid="iface-menu"]');
      await page.click('[data-iface="tcp-client"]');
      await page.fill('[data-testid="remote-port"]', String(port));
      await page.click('[data-testid="connect"]');
      expect(await connectedText(page)).toBe(`已连接 127.0.0.1:${port}`);
      await page.reload();
      await page.waitForSelector('[data-testid="titlebar"]');
      expect(await connectedText(page)).toBe(`已连接 127.0.0.1:${port}`);
      await saveShot(page, 'user-tcp-after-reload');
      await pageInvoke(page, 'close_net');
      await until(
        () => statusText(page),
        (t) => t === '未连接',
      );
    } finally {
      server.close();
    }
  });

  it('shows the open serial port in the port box of a main window a later start opened again', async () => {
    const pty = new PtyPeer();
    await pty.start();
    try {
      // the account opens the test's pseudo-terminal as a user's own device
      fs.chmodSync(pty.dir, 0o755);
      fs.chmodSync(fs.realpathSync(pty.near), 0o666);
      const main = win.page;
      await connectSerialPeer(main, pty);
      // a desktop widget window keeps the program running while the main window is closed
      const widget = await openDesktopWidget(win, { id: WID, name: 'User', perms: ['read'] });
      await closeMainWindow(win);
      expect(widget.isClosed()).toBe(false);
      expect(win.proc.exitCode).toBeNull();

      const again = await win.startAgain();
      expect(again.out.trim(), `${again.code}: ${again.err}`).toBe(
        `velkor-rezu: already running on 127.0.0.1:${new URL(win.origin).port}; its main window was opened again.`,
      );
      expect(again.code).toBe(0);
      const back = await windowPage(win.browser, (u) => u.startsWith(win.origin) && !u.includes('aiwidget'));
      await back.waitForSelector('[data-testid="titlebar"]');
      expect(await connectedText(back)).toBe(`已连接 ${pty.near} @ 115200`);
      expect(
        await until(
          () => back.inputValue('[data-testid="port"]'),
          (v) => v !== '',
        ),
      ).toBe(pty.near);
      await saveShot(back, 'user-main-window-back');
      await pageInvoke(back, 'close_port');
    } finally {
      pty.stop();
      fs.rmSync(pty.dir, { recursive: true, force: true });
    }
  });
});
