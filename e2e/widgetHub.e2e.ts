// The widget hub against the real executable: the main page and a desktop
// widget page in one browser profile. The desktop page shows its widget under
// its title bar, takes the main window's theme, gets the hub's snapshots at
// its pace, has its requests answered by the main window (and only by it), and
// turns into the notice when the widget is deleted. Popping a floating box out
// opens the desktop page in a window of its own.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { WIDGET_ROUTE, widgetWindowLabel } from '../web/shell/common/widgetRoute';
import { AIW, type HubRequest } from '../web/shell/embeds/widgetMessages';
import { DEMO_RULES, launchBrowser, pageInvoke, saveShot, startApp, until, widgetWindowAddress, type App } from './support';

const WID = '7a1e5c3b-0000-4000-8000-00000000a1b2';
const WIDGETS = {
  exts: [
    {
      id: WID,
      type: 'widget',
      name: '姿态小窗',
      desc: '',
      version: '0.1.0',
      perms: ['read', 'send'],
      enabled: true,
      createdAt: 1,
      html: '<p>roll</p>',
    },
  ],
  openIds: [WID],
};

let browser: Browser;
let context: BrowserContext;
let app: App;
let main: Page;
let desk: Page;
const pageErrors: string[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
  app = await startApp(['--demo']);
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  main = await context.newPage();
  main.on('pageerror', (e) => pageErrors.push(String(e)));
  // the widget and the template go into the page's storage before its stores start: the page
  // pushes its own stored rules at start-up (and writes them back when it unloads), so rules
  // pushed from outside would be replaced within moments and the frames, and snapshots, stop
  await main.addInitScript(
    ([rules, exts]) => {
      // init scripts run in the widget's sandboxed frame too, which has no storage
      if (window.top !== window || sessionStorage.getItem('e2e-seeded')) return;
      localStorage.setItem('vs.rules', JSON.stringify(rules));
      localStorage.setItem('vs.aiExts', JSON.stringify(exts));
      sessionStorage.setItem('e2e-seeded', '1');
    },
    [DEMO_RULES, WIDGETS] as const,
  );
  await main.goto(app.url);
  await main.waitForSelector('.aiw-float');
  // the demo's attitude frames carry "ROL"
  await until(
    () => main.getAttribute('[data-testid="status-counters"]', 'data-frames'),
    (n) => Number(n) > 0,
  );
  desk = await context.newPage();
  await desk.setViewportSize({ width: 280, height: 240 });
  desk.on('pageerror', (e) => pageErrors.push(String(e)));
  // a probe on the desktop page's side of the channel, installed before its own scripts run
  await desk.addInitScript(() => {
    const w = window as unknown as { hubSeen: { type: string; at: number; snap?: unknown }[] };
    w.hubSeen = [];
    new BroadcastChannel('vs-aiwidget-hub').onmessage = (e) => w.hubSeen.push({ ...e.data, at: performance.now() });
  });
  // a desktop window's page comes in through its own one-time code, as the window service hands it out
  await desk.goto(await widgetWindowAddress(main, app.origin, WID));
  await desk.waitForSelector('.aiw-desktop-head');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

type Seen = { type: string; at: number; snap?: { fields: Record<string, unknown> } };
const seen = (p: Page) => p.evaluate(() => (window as unknown as { hubSeen: Seen[] }).hubSeen);

/** A raw request on a connection of its own, as a desktop window's host makes one. */
function request(p: Page, msg: HubRequest, reply: string) {
  return p.evaluate(
    ([msg, reply]) =>
      new Promise<Record<string, unknown>>((resolve) => {
        const bc = new BroadcastChannel('vs-aiwidget-hub');
        bc.onmessage = (e) => {
          if (e.data?.type === reply && e.data.reqId === msg.reqId) {
            bc.close();
            resolve(e.data);
          }
        };
        bc.postMessage(msg);
      }),
    [msg, reply] as const,
  );
}

describe('a desktop widget page beside the main window', () => {
  it('shows the widget under its 26 px title bar and the floating box in the main window', async () => {
    expect(await desk.textContent('.aiw-desktop-title')).toBe('姿态小窗');
    const head = await desk.$eval('.aiw-desktop-head', (el) => el.getBoundingClientRect().height);
    expect(Math.round(head)).toBe(26);
    expect(await desk.$('.aiw-desktop-body .aiw-frame')).not.toBeNull();
    expect(await main.textContent('.aiw-float .aiw-float-title')).toBe('姿态小窗');
    await saveShot(desk, 'widget-desktop');
    await saveShot(main, 'widget-floating');
  });

  it("gets the hub's snapshots with the demo's values, at most about two a second", async () => {
    const snaps = await until(
      async () => (await seen(desk)).filter((m) => m.type === AIW.snap),
      (s) => s.length >= 4,
    );
    expect(typeof snaps.at(-1)!.snap!.fields.ROL).toBe('number');
    // posts leave the main window at least 500 ms apart; delivery may bunch a few together
    const span = snaps.at(-1)!.at - snaps[0].at;
    expect(snaps.length - 1).toBeLessThanOrEqual(span / 500 + 2);
  });

  it("takes the main window's theme when it changes", async () => {
    await main.click('.titlebar button[title="设置"]');
    await main.click('[data-testid="settings-dialog"] .set-tab[data-tab="general"]');
    await main.click('.theme-card[data-theme-id="ocean"]');
    await until(
      () => desk.getAttribute('html', 'data-theme'),
      (t) => t === 'ocean',
    );
    const colours = async (p: Page) => p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg-panel').trim());
    expect(await colours(desk)).toBe(await colours(main));
    await main.click('[data-testid="settings-dialog"] button:has-text("完成")');
  });

  it('has its requests answered by the main window under its send setting', async () => {
    const where = '在 设置 → AI 服务 中打开“允许发送数据”（先打开“允许 AI 安装扩展”，这个开关才会出现）';
    const send = await request(desk, { type: AIW.sendReq, reqId: 'e2e-1', mode: 'ascii', text: 'hi' }, AIW.sendRes);
    expect(send).toMatchObject({ ok: false, err: `小部件发送权限未开启：${where}` });
    const ask = await request(desk, { type: AIW.askReq, reqId: 'e2e-2', text: 'q' }, AIW.askRes);
    expect(ask).toMatchObject({ ok: false, err: `小部件发送权限未开启（ask 需要该权限）：${where}` });
    const action = await request(desk, { type: AIW.appReq, reqId: 'e2e-3', kind: 'listWidgets', args: {} }, AIW.appRes);
    expect(action).toMatchObject({ ok: true, data: [{ name: '姿态小窗', enabled: true, open: true }] });
    // one answer per request: the desktop page's own connections never answer
    const answers = (await seen(desk)).filter((m) => m.type === AIW.sendRes || m.type === AIW.askRes);
    expect(answers).toHaveLength(2);
  });

  it('turns into the notice within a few seconds of the widget being deleted in the main window', async () => {
    await main.evaluate(() => localStorage.setItem('vs.aiExts', JSON.stringify({ exts: [], openIds: [] })));
    await until(
      () => desk.$('.aiw-desktop-miss').then(async (e) => (await e?.textContent()) ?? ''),
      (t) => t.includes('挂件不存在或已被删除'),
    );
    await saveShot(desk, 'widget-desktop-missing');
    expect(pageErrors).toEqual([]);
  });
});

describe('popping a floating box out', () => {
  it('opens the desktop widget page in a window of its own through a one-time code', async () => {
    // the main page's store still holds the widget (its own storage write sends it no notice)
    const page = main;
    await page.waitForSelector('.aiw-float');
    // while the desktop page of that widget is connected its window is open, and no second
    // page gets its ticket: it goes first
    await desk.close();
    const spec = { label: widgetWindowLabel(WID), url: `${app.origin}/${WIDGET_ROUTE}${WID}` };
    await until(
      () => pageInvoke(main, 'shell:window_create', spec) as Promise<{ opened: boolean }>,
      (a) => !a.opened,
    );
    const opened = page.context().waitForEvent('page');
    await page.click('.aiw-float button[title="弹出为桌面挂件（独立置顶小窗）"]');
    const popup = await opened;
    await popup.waitForSelector('.aiw-desktop-head, .aiw-desktop-miss');
    expect(popup.url()).toContain('#/aiwidget-desktop/');
    await saveShot(popup, 'widget-popout');
    await popup.close();
  });
});
