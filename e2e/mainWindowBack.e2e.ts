// A later start of the program while it runs, in the program's own window mode (Xvfb and
// openbox): it brings the main window back instead of being refused, to the front where it is
// open, opened again where only a desktop widget window was left; the later start ends at once.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { AIW } from '../web/shell/embeds/widgetMessages';
import { closeMainWindow, mainWindowIds, openAppWindow, openDesktopWidget, until, windowPage, type AppWindow } from './support';

const WID = 'e2eback1-0000-4000-8000-00000000b0c1';

let win: AppWindow;
let port = '';

/** A send request as the desktop window's host makes one; its answer, or null when none comes within 7 s. */
function widgetSend(p: Page): Promise<Record<string, unknown> | null> {
  return p.evaluate(
    ({ reqId, request, answer }) =>
      new Promise<Record<string, unknown> | null>((resolve) => {
        const bc = new BroadcastChannel('vs-aiwidget-hub');
        const timer = setTimeout(() => {
          bc.close();
          resolve(null);
        }, 7000);
        bc.onmessage = (e) => {
          if (e.data?.type === answer && e.data.reqId === reqId) {
            clearTimeout(timer);
            bc.close();
            resolve(e.data);
          }
        };
        bc.postMessage({ type: request, reqId, mode: 'ascii', text: 'hi' });
      }),
    { reqId: `e2e-back-${Math.random()}`, request: AIW.sendReq, answer: AIW.sendRes },
  );
}

/** The whole screen, for looking at a run ($VELKOR_E2E_SHOTS). */
function screenShot(name: string): void {
  const dir = process.env.VELKOR_E2E_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  win.desktop.x('import', '-window', 'root', path.join(dir, `${name}.png`));
}

describe('a later start while the program runs', () => {
  beforeAll(async () => {
    win = await openAppWindow();
    port = new URL(win.origin).port;
    await until(
      async () => mainWindowIds(win.desktop),
      (ids) => ids.length === 1,
      20_000,
    );
  });

  afterAll(async () => {
    await win?.close();
  });

  it('brings the open main window to the front, with no second one, and ends at once', async () => {
    const [mainId] = mainWindowIds(win.desktop);
    await win.page.click('.titlebar button[title="最小化"]');
    await until(
      async () => win.desktop.x('xprop', '-id', mainId, 'WM_STATE'),
      (s) => s.includes('Iconic'),
    );
    const again = await win.startAgain();
    expect(again.code).toBe(0);
    expect(again.out.trim()).toBe(`velkor-rezu: already running on 127.0.0.1:${port}; its main window was brought to the front.`);
    await until(
      async () => win.desktop.x('xprop', '-id', mainId, 'WM_STATE'),
      (s) => s.includes('Normal'),
    );
    expect(mainWindowIds(win.desktop)).toEqual([mainId]);
  });

  it('opens the main window again where only a desktop widget window was left, and the widget is answered again', async () => {
    const widget = await openDesktopWidget(win, { id: WID, name: 'Back', perms: ['read', 'send'] });
    const answered = await widgetSend(widget);
    expect(answered).not.toBeNull();

    // the main window closes by its own button; the widget's window lives on, unanswered
    await closeMainWindow(win);
    expect(win.proc.exitCode).toBeNull();
    expect(await widgetSend(widget)).toBeNull();

    const again = await win.startAgain();
    expect(again.code).toBe(0);
    expect(again.out.trim()).toBe(`velkor-rezu: already running on 127.0.0.1:${port}; its main window was opened again.`);
    await until(
      async () => mainWindowIds(win.desktop),
      (ids) => ids.length === 1,
      30_000,
    );
    const back = await windowPage(win.browser, (u) => u.startsWith(win.origin) && !u.includes('aiwidget'));
    await back.waitForSelector('[data-testid="titlebar"]');
    // at the first main window's size, though the browser keeps that for the first address only
    // (looked up at every poll: the window is found by its title, which its page sets as it loads)
    const geometry = await until(
      async () => {
        const ids = mainWindowIds(win.desktop);
        if (ids.length !== 1) return `${ids.length} main windows`;
        try {
          return win.desktop.x('xdotool', 'getwindowgeometry', ids[0]);
        } catch (e) {
          return String(e);
        }
      },
      (g) => g.includes('Geometry: 1440x900'),
    );
    expect(geometry).toContain('Geometry: 1440x900');
    // the widget's requests are the main window's to answer again, as before it closed
    const { reqId: _first, ...answer } = answered!;
    expect(await widgetSend(widget)).toMatchObject(answer);
    screenShot('main-window-back');
    // closing the last windows still ends the program
    const ended = new Promise<number | null>((r) => win.proc.once('exit', (code) => r(code)));
    await back.evaluate(() => (document.querySelector('.titlebar button[title="关闭"]') as HTMLButtonElement).click());
    await widget.close();
    expect(await ended).toBe(0);
  });
});
