// The page's content policy, one main window at a time, window labels bound by the back end,
// and the window service on X11: the app's own Chromium window under Xvfb and openbox,
// reached over the browser's debugging port, read back with xprop and moved with xdotool.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { WIDGET_ROUTE, widgetWindowLabel } from '../web/shell/common/widgetRoute';
import {
  launchBrowser,
  openAppWindow,
  pageInvoke,
  programVersion,
  saveShot,
  startApp,
  until,
  windowPage,
  type App,
  type AppWindow,
  type Desktop,
} from './support';

/** What a page's own socket with its window's ticket answers, asking for `window`. */
async function callAs(p: Page, window: string, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return p.evaluate(
    ([window, cmd, args]) =>
      new Promise((resolve) => {
        const ticket = encodeURIComponent(sessionStorage.getItem('velkor.windowTicket') ?? '');
        const ws = new WebSocket(`ws://${location.host}/ipc?window=${window}&ticket=${ticket}`);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (ev) => {
          const m = JSON.parse(String(ev.data));
          ws.close();
          resolve(m);
        };
        ws.onclose = (ev) => resolve({ closed: ev.code });
      }),
    [window, cmd, args] as const,
  );
}

describe('page policy and window admission', () => {
  let app: App;
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;
  let foreign: http.Server;
  let foreignHits = 0;

  beforeAll(async () => {
    // A "foreign" address on loopback that would let any page read it.
    foreign = http.createServer((_req, res) => {
      foreignHits++;
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' }).end('open');
    });
    await new Promise<void>((r) => foreign.listen(0, '127.0.0.1', () => r()));
    app = await startApp(['--demo']);
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    await page.goto(app.url);
    await page.waitForSelector('[data-testid="titlebar"]');
  });

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    foreign?.close();
  });

  it('sends the main page with a policy that limits connections to the app', async () => {
    const res = await fetch(`${app.origin}/`);
    const csp = res.headers.get('content-security-policy') ?? '';
    const port = new URL(app.origin).port;
    expect(csp).toContain("default-src 'self'");
    expect(csp).toContain(`connect-src 'self' ws://127.0.0.1:${port} ws://localhost:${port}`);
    // the page itself cannot reach the foreign address either
    const own = await page.evaluate(
      (url) =>
        fetch(url).then(
          () => 'fetched',
          () => 'blocked',
        ),
      `http://127.0.0.1:${(foreign.address() as AddressInfo).port}/page`,
    );
    expect(own).toBe('blocked');
  });

  it('keeps a sandboxed frame from the foreign address and from the app socket', async () => {
    const foreignUrl = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}/frame`;
    const results = await page.evaluate(
      ([foreignUrl, host]) =>
        new Promise<string[]>((resolve) => {
          const got: string[] = [];
          const frame = document.createElement('iframe');
          frame.setAttribute('sandbox', 'allow-scripts');
          frame.srcdoc = `<script>
            const say = (m) => parent.postMessage(m, '*');
            fetch(${JSON.stringify(foreignUrl)}).then(() => say('fetch:ok'), () => say('fetch:failed'));
            try {
              const ws = new WebSocket('ws://${host}/ipc?window=main');
              ws.onopen = () => say('ws:open');
              ws.onerror = () => say('ws:failed');
            } catch (e) { say('ws:failed'); }
          </script>`;
          window.addEventListener('message', (ev) => {
            if (ev.source !== frame.contentWindow) return;
            got.push(String(ev.data));
            if (got.length === 2) {
              frame.remove();
              resolve(got.sort());
            }
          });
          document.body.append(frame);
        }),
      [foreignUrl, new URL(app.origin).host] as const,
    );
    expect(results).toEqual(['fetch:failed', 'ws:failed']);
    expect(foreignHits).toBe(0);
  });

  it('sends a second tab to the page that says the app is open, and lets the window reload', async () => {
    const second = await context.newPage();
    await second.goto(`${app.origin}/`);
    await second.waitForURL(/\/already-open$/);
    expect(await second.textContent('body')).toContain('Velkor+ 已在另一个窗口中打开');
    await saveShot(second, 'windows-already-open');
    await second.close();

    await page.reload();
    await page.waitForSelector('[data-testid="titlebar"]');
    expect(page.url()).not.toContain('already-open');
    expect(await pageInvoke(page, 'demo_running')).toBe(true);
  });

  it('refuses a page that asks for another window label than its ticket grants', async () => {
    expect(await callAs(page, 'aiwidget-12345678', 'shell:version')).toEqual({ closed: 1006 });
    expect(await callAs(page, 'main', 'shell:version')).toEqual({ id: 1, ok: programVersion() });
  });
});

// ---- the app's own window under a window manager ----

let x: Desktop['x'] = () => '';

function windowsNamed(title: string): string[] {
  try {
    return x('xdotool', 'search', '--name', `^${title.replace(/[+]/g, '\\+')}$`)
      .trim()
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}
/**
 * The X events of the screen's top-level windows from now on (xev on the root window): each
 * window as it was created, configured and handed to the window manager. Ready once it hears
 * a property it set itself.
 */
async function watchTopLevels(display: string, x: Desktop['x']) {
  const xev = spawn('stdbuf', ['-oL', 'xev', '-root', '-event', 'substructure', '-event', 'property'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...process.env, DISPLAY: display },
  });
  let log = '';
  xev.stdout!.on('data', (d) => (log += d));
  const probe = `_VELKOR_WATCH_${process.pid}`;
  await until(
    async () => {
      x('xprop', '-root', '-f', probe, '8s', '-set', probe, '1');
      return log;
    },
    (l) => l.includes(`(${probe})`),
  );
  return {
    /**
     * The sizes a window had while it was still the root's own child, in order: the one it was
     * created with, then each one it was configured to until the window manager took it.
     */
    sizesBeforeManaged(id: string): { w: number; h: number }[] {
      const hex = `0x${Number(id).toString(16)}`;
      const sizes: { w: number; h: number }[] = [];
      for (const event of log.split(/\n(?=\S)/)) {
        if (!new RegExp(`window ${hex},`).test(event)) continue;
        if (/^ReparentNotify/.test(event)) break;
        const size = /width (\d+), height (\d+)/.exec(event);
        if (/^(CreateNotify|ConfigureNotify)/.test(event) && size) sizes.push({ w: Number(size[1]), h: Number(size[2]) });
      }
      return sizes;
    },
    stop: () => xev.kill(),
  };
}

const geometry = (id: string) => {
  const out = x('xdotool', 'getwindowgeometry', id);
  const [, px, py] = /Position: (-?\d+),(-?\d+)/.exec(out)!;
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(out)!;
  return { x: Number(px), y: Number(py), w: Number(w), h: Number(h) };
};

describe('the window service under a window manager', () => {
  let win: AppWindow;
  let exe: ChildProcess;
  let origin = '';
  let browser: Browser;
  let main: Page;
  let mainId = '';
  let profile = '';

  beforeAll(async () => {
    win = await openAppWindow();
    ({ proc: exe, origin, browser, page: main, profile } = win);
    x = win.desktop.x;
    [mainId] = await until(
      async () => windowsNamed('Velkor+'),
      (ids) => ids.length === 1,
      20_000,
    );
  });

  afterAll(async () => {
    await win?.close();
  });

  it('opens the main window without a system frame, at least 1100 × 700, with its own buttons', async () => {
    expect(x('xprop', '-id', mainId, '_NET_FRAME_EXTENTS')).toContain('= 0, 0, 0, 0');
    expect(x('xprop', '-id', mainId, 'WM_NORMAL_HINTS')).toContain('minimum size: 1100 by 700');
    for (const title of ['最小化', '最大化', '关闭']) await main.waitForSelector(`.titlebar button[title="${title}"]`);
    await saveShot(main, 'windows-main-frameless');
  });

  it('opens the main window at 1440 × 900, and a desktop widget window at its own size from its first moment', async () => {
    expect(geometry(mainId)).toMatchObject({ w: 1440, h: 900 });
    // every page of the browser notes the first size its window reports (from its first script
    // on: until the window's size has reached the page, it reports 0 × 0)
    await main.context().addInitScript(() => {
      const look = () => {
        if (outerWidth > 0 && outerHeight > 0) (window as unknown as { firstOuter: number[] }).firstOuter = [outerWidth, outerHeight];
        else requestAnimationFrame(look);
      };
      look();
    });
    const watch = await watchTopLevels(win.desktop.display, x);
    const id = 'e2esize1-0000-4000-8000-000000000007';
    const label = widgetLabel(id);
    let page: Page | undefined;
    try {
      await storeWidget({ id, name: 'First size', perms: ['read'] });
      expect(await createWidgetWindow(id, { title: 'First size', width: 280, height: 240 })).toEqual({
        opened: true,
        existing: false,
      });
      page = await windowPage(browser, (u) => u.includes(widgetRoute(id)));
      const [wid] = await until(
        async () => windowsNamed('First size'),
        (ids) => ids.length === 1,
        30_000,
      );
      const before = watch.sizesBeforeManaged(wid);
      const p = page;
      const first = await until(
        () => p.evaluate(() => (window as unknown as { firstOuter?: number[] }).firstOuter),
        (f) => f !== undefined,
      );
      console.log(
        'a new 280 × 240 widget window: X sizes before it was managed',
        JSON.stringify(before),
        '; first outer size its page saw',
        first,
      );
      // it is handed to the window manager, which shows it, at its own size, and was never larger
      expect(before.at(-1)).toEqual({ w: 280, h: 240 });
      expect(before.filter((s) => s.w > 280 || s.h > 240)).toEqual([]);
      expect(first).toEqual([280, 240]);
      await page.waitForSelector('.aiw-desktop-head');
      await saveShot(page, 'widget-first-size');
      // the window is the program's own as before: bound, kept above, undecorated
      await until(
        async () => x('xprop', '-id', wid, '_NET_WM_STATE'),
        (s) => s.includes('ABOVE'),
      );
      expect(x('xprop', '-id', wid, '_NET_FRAME_EXTENTS')).toContain('= 0, 0, 0, 0');
      expect(geometry(wid)).toMatchObject({ w: 280, h: 240 });
    } finally {
      watch.stop();
      if (page && !page.isClosed()) {
        const closed = new Promise((r) => page!.once('close', r));
        void callAs(page, label, 'shell:window_close').catch(() => null);
        await closed;
      }
    }
  });

  it('maximises and restores by the button and by a double click on the bar, and drags the window', async () => {
    const state = () => x('xprop', '-id', mainId, '_NET_WM_STATE');
    await main.click('.titlebar button[title="最大化"]');
    await until(
      async () => state(),
      (s) => s.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
    );
    await main.waitForSelector('.titlebar button[title="还原"]');
    await main.click('.titlebar button[title="还原"]');
    await until(
      async () => state(),
      (s) => !s.includes('MAXIMIZED'),
    );
    await main.waitForSelector('.titlebar button[title="最大化"]');

    await main.dblclick('.tb-spacer');
    await until(
      async () => state(),
      (s) => s.includes('_NET_WM_STATE_MAXIMIZED_VERT'),
    );
    await main.dblclick('.tb-spacer');
    await until(
      async () => state(),
      (s) => !s.includes('MAXIMIZED'),
    );

    // A press on the bar's empty part and a move carry the window along.
    const before = geometry(mainId);
    const box = (await main.locator('.tb-spacer').boundingBox())!;
    const sx = before.x + Math.round(box.x + box.width / 2);
    const sy = before.y + Math.round(box.y + box.height / 2);
    x('xdotool', 'mousemove', String(sx), String(sy), 'mousedown', '1');
    // kept as a pause: the drag answers at once and its task reads the pointer once when it starts,
    // which the page cannot see; a move before then would be its starting point
    await new Promise((r) => setTimeout(r, 300));
    x('xdotool', 'mousemove', String(sx + 80), String(sy + 40));
    const moved = await until(
      async () => geometry(mainId),
      (g) => g.x === before.x + 80 && g.y === before.y + 40,
    );
    x('xdotool', 'mouseup', '1');
    expect(moved.w).toBe(before.w);
  });

  it('opens a desktop widget window kept above, undecorated, and moved, sized and made click-through by its page', async () => {
    const answer = await createWidgetWindow('e2ewidg1-probe', { width: 300, height: 200 });
    expect(answer).toEqual({ opened: true, existing: false });
    const widget = await until(
      async () => widgetPage('e2ewidg1-probe') ?? null,
      (p) => p !== null,
      30_000,
    );
    const w = widget!;
    // its launch page went as soon as the window had fetched its address (the main window's too)
    const launchFolders = async () => fs.readdirSync(profile).filter((n) => n.startsWith('velkor-rezu-launch-'));
    expect(await until(launchFolders, (l) => l.length === 0)).toEqual([]);
    // found by its title once the page has shown the marker; its window then gets its settings
    const wid = await until(
      async () => {
        const ids = x('xdotool', 'search', '--onlyvisible', '--name', '.').trim().split('\n');
        return ids.find((id) => id !== mainId && x('xprop', '-id', id, '_NET_WM_STATE').includes('ABOVE')) ?? '';
      },
      (id) => id !== '',
      20_000,
    );
    expect(x('xprop', '-id', wid, '_NET_FRAME_EXTENTS')).toContain('= 0, 0, 0, 0');
    await until(
      async () => geometry(wid),
      (g) => g.w === 300 && g.h === 200,
    );

    expect(await callAs(w, widgetLabel('e2ewidg1-probe'), 'shell:window_set_position', { x: 400, y: 300 })).toEqual({
      id: 1,
      ok: null,
    });
    await until(
      async () => geometry(wid),
      (g) => g.x === 400 && g.y === 300,
    );
    await callAs(w, widgetLabel('e2ewidg1-probe'), 'shell:window_set_size', { width: 360, height: 240 });
    await until(
      async () => geometry(wid),
      (g) => g.w === 360 && g.h === 240,
    );

    // Click-through: a click on the widget reaches the main window below it, and not after.
    for (const p of [main, w]) {
      await p.evaluate(() => {
        (window as unknown as { clicks: number }).clicks = 0;
        window.addEventListener('mousedown', () => (window as unknown as { clicks: number }).clicks++, true);
      });
    }
    const mainClicks = () => main.evaluate(() => (window as unknown as { clicks: number }).clicks);
    const widgetClicks = () => w.evaluate(() => (window as unknown as { clicks: number }).clicks);
    await callAs(w, widgetLabel('e2ewidg1-probe'), 'shell:window_set_ignore_cursor_events', { value: true });
    x('xdotool', 'mousemove', '500', '380', 'click', '1');
    await until(mainClicks, (n) => n === 1);
    await callAs(w, widgetLabel('e2ewidg1-probe'), 'shell:window_set_ignore_cursor_events', { value: false });
    x('xdotool', 'mousemove', '500', '380', 'click', '1');
    // the widget takes the click again: by the time its page has it, the main window has not
    expect(await until(widgetClicks, (n) => n === 1)).toBe(1);
    expect(await mainClicks()).toBe(1);

    // The widget's page cannot speak for the main window.
    expect(await callAs(w, 'main', 'shell:credential_get')).toEqual({ closed: 1006 });

    const closed = new Promise((r) => w.once('close', r));
    // the page goes with its window, before its call can be answered
    void callAs(w, widgetLabel('e2ewidg1-probe'), 'shell:window_close').catch(() => null);
    await closed;
  });

  it("titles a desktop widget window with its widget's name", async () => {
    const id = 'e2ewidg2-0000-4000-8000-000000000002';
    await storeWidget({ id, name: 'Thermo probe', perms: ['read', 'send'] });
    expect(await createWidgetWindow(id)).toEqual({ opened: true, existing: false });
    const [wid] = await until(
      async () => windowsNamed('Thermo probe'),
      (ids) => ids.length === 1,
      30_000,
    );
    expect(x('xprop', '-id', wid, 'WM_NAME', '_NET_WM_NAME')).toMatch(
      /WM_NAME\(\w+\) = "Thermo probe"\n_NET_WM_NAME\(UTF8_STRING\) = "Thermo probe"/,
    );
    expect(windowsNamed('Velkor+')).toEqual([mainId]);
    const widget = widgetPage(id)!;
    const closed = new Promise((r) => widget.once('close', r));
    void callAs(widget, widgetLabel(id), 'shell:window_close').catch(() => null);
    await closed;
  });

  it('fits the whole system menu into a desktop widget window of 130 × 90', async () => {
    const id = 'e2ewidg3-0000-4000-8000-000000000003';
    await storeWidget({ id, name: 'Tiny', perms: ['read'] });
    const label = widgetLabel(id);
    await createWidgetWindow(id, { width: 130, height: 90 });
    const widget = await windowPage(browser, (u) => u.includes(widgetRoute(id)));
    await widget.waitForSelector('.aiw-desktop-head');
    expect(
      await until(
        () => widget.evaluate(() => [innerWidth, innerHeight]),
        ([w, h]) => w === 130 && h === 90,
      ),
    ).toEqual([130, 90]);
    await widget.click('.aiw-desktop-head', { button: 'right', position: { x: 8, y: 8 } });
    await widget.waitForSelector('[data-testid="aiw-menu"]');
    const fit = await widget.$eval('[data-testid="aiw-menu"]', (menu) => {
      const box = menu.getBoundingClientRect();
      const items = [...menu.querySelectorAll('.aiw-menu-item')] as HTMLElement[];
      return {
        inside: box.left >= 0 && box.right <= innerWidth && box.top >= 0 && box.bottom <= innerHeight,
        labels: items.map((i) => i.querySelector('.aiw-menu-label')?.textContent),
        // a label shows whole: nothing of it runs past its item, and the menu itself has nothing to scroll sideways
        cut: items
          .filter((i) => i.scrollWidth > i.clientWidth + 1 || i.getBoundingClientRect().right > box.right + 0.5)
          .map((i) => i.textContent),
        sideways: menu.scrollWidth > menu.clientWidth + 1,
      };
    });
    await saveShot(widget, 'windows-widget-menu-130x90');
    expect(fit).toEqual({
      inside: true,
      labels: ['窗口置顶', '点击穿透（60 秒后恢复）', '重新加载', '关闭挂件'],
      cut: [],
      sideways: false,
    });
    const closed = new Promise((r) => widget.once('close', r));
    void callAs(widget, label, 'shell:window_close').catch(() => null);
    await closed;
  });

  it("shows a desktop widget window under its widget's name from its first moment, never under the app's", async () => {
    const id = 'e2etitl1-0000-4000-8000-000000000006';
    await storeWidget({ id, name: 'Early title', perms: ['read'] });
    const label = widgetLabel(id);
    // the arguments the page gives for a widget's window: its name among them
    await createWidgetWindow(id, { title: 'Early title', width: 280, height: 240 });
    // every look until the page is up: no window but the main one is ever titled "Velkor+"
    const others = new Set<string>();
    const seen = await until(
      async () => {
        for (const w of windowsNamed('Velkor+')) if (w !== mainId) others.add(w);
        const page = widgetPage(id);
        return page && (await page.$('.aiw-desktop-head').catch(() => null)) ? page : null;
      },
      (p) => p !== null,
      30_000,
    );
    // the X window takes the page's title a moment after the page is up; until then it is still watched
    const titled = await until(
      async () => {
        for (const w of windowsNamed('Velkor+')) if (w !== mainId) others.add(w);
        return windowsNamed('Early title');
      },
      (ids) => ids.length === 1,
      30_000,
    );
    expect([...others]).toEqual([]);
    expect(titled).toHaveLength(1);
    const closed = new Promise((r) => seen!.once('close', r));
    void callAs(seen!, label, 'shell:window_close').catch(() => null);
    await closed;
  });

  /** The window label and the page route the main page gives a desktop widget's window. */
  const widgetLabel = widgetWindowLabel;
  const widgetRoute = (id: string) => `${WIDGET_ROUTE}${id}`;

  /** Asks for a desktop widget's window as the main page does ("shell:window_create"); its answer. */
  const createWidgetWindow = (id: string, extra: Record<string, unknown> = {}) =>
    pageInvoke(main, 'shell:window_create', { label: widgetLabel(id), url: `${origin}/${widgetRoute(id)}`, ...extra });

  /** The page of a desktop widget's window, once the browser has it. */
  const widgetPage = (id: string) =>
    browser
      .contexts()
      .flatMap((c) => c.pages())
      .find((p) => p.url().includes(widgetRoute(id)));

  /** Stores one widget as the only extension record, as the extension store keeps it. */
  async function storeWidget(w: { id: string; name: string; html?: string; perms?: string[] }) {
    await main.evaluate(
      ({ id, name, html, perms }) => {
        const record = { id, type: 'widget', name, desc: '', version: '0.1.0', perms, enabled: true, createdAt: 1, html };
        localStorage.setItem('vs.aiExts', JSON.stringify({ exts: [record], openIds: [] }));
      },
      { html: '<p>t</p>', perms: ['read'], ...w },
    );
  }

  /** Opens a desktop widget window of that size for a widget of that HTML; its page and its X window. */
  async function openWidgetWindow(id: string, name: string, html: string, size?: { width: number; height: number }) {
    await storeWidget({ id, name, html });
    const label = widgetLabel(id);
    await createWidgetWindow(id, size);
    const page = await windowPage(browser, (u) => u.includes(widgetRoute(id)));
    const [wid] = await until(
      async () => windowsNamed(name),
      (ids) => ids.length === 1,
      30_000,
    );
    const close = async () => {
      const closed = new Promise((r) => page.once('close', r));
      void callAs(page, label, 'shell:window_close').catch(() => null);
      await closed;
    };
    return { page, wid, label, close };
  }

  // a widget whose own menu has a submenu of seven entries; a pick shows in its title
  const SUBMENU_WIDGET =
    '<p>sub</p><script>velkor.menu.define([{ label: "子菜单", children: ' +
    JSON.stringify(Array.from({ length: 7 }, (_, i) => ({ id: `s${i + 1}`, label: `项 ${i + 1}` }))) +
    ' }, { label: "其他" }]); velkor.onMenu((id) => { document.title = "picked " + id; });</script>';

  it.each([
    [130, 90],
    [120, 80],
  ])("opens a widget's own submenu inside a desktop widget window of %i × %i, every entry in reach", async (width, height) => {
    const id = `e2esub${width}-0000-4000-8000-000000000004`;
    const { page, close } = await openWidgetWindow(id, `Sub ${width}`, SUBMENU_WIDGET, { width, height });
    try {
      expect(
        await until(
          () => page.evaluate(() => [innerWidth, innerHeight]),
          ([w, h]) => w === width && h === height,
        ),
      ).toEqual([width, height]);
      const frame = page.frameLocator('iframe.aiw-frame');
      await frame.locator('p').waitFor();
      // the widget opens its menu near its top left corner
      await frame
        .locator('html')
        .evaluate(() => (window as unknown as { velkor: { win: { menu(x: number, y: number): void } } }).velkor.win.menu(6, 6));
      await page.waitForSelector('[data-testid="aiw-menu"]');
      await page.hover('[data-testid="aiw-menu"] .aiw-menu-item:has-text("子菜单")');
      await page.waitForSelector('.aiw-menu.nested');
      const seen = await page.$eval('.aiw-menu.nested', (sub) => {
        const within = (el: Element) => {
          const b = el.getBoundingClientRect();
          return b.left >= 0 && b.right <= innerWidth && b.top >= 0 && b.bottom <= innerHeight;
        };
        const items = [...sub.querySelectorAll('.aiw-menu-item')] as HTMLElement[];
        return {
          inside: within(sub),
          // each entry, the submenu scrolled to it where it scrolls, lies inside the window
          reachable: items.map((it) => {
            sub.scrollTop = Math.max(0, it.offsetTop + it.offsetHeight - sub.clientHeight);
            return within(it) ? it.textContent : `${it.textContent} out of reach`;
          }),
        };
      });
      await saveShot(page, `widget-submenu-${width}x${height}`);
      expect(seen).toEqual({ inside: true, reachable: Array.from({ length: 7 }, (_, i) => `项 ${i + 1}`) });
      await page.click('.aiw-menu.nested .aiw-menu-item:has-text("项 7")');
      expect(
        await until(
          () => frame.locator('html').evaluate(() => document.title),
          (t) => t === 'picked s7',
        ),
      ).toBe('picked s7');
    } finally {
      await close();
    }
  });

  // the page asks for 24 px; the window manager may keep more (openbox keeps a tenth of a window's width)
  it('keeps at least 24 px of a 280 px desktop widget window on the monitor when moved far off', async () => {
    const id = 'e2emove1-0000-4000-8000-000000000005';
    const { page, wid, close } = await openWidgetWindow(id, 'Mover', '<p>m</p>', { width: 280, height: 240 });
    try {
      await until(
        async () => geometry(wid),
        (g) => g.w === 280 && g.h === 240,
      );
      const frame = page.frameLocator('iframe.aiw-frame');
      await frame.locator('p').waitFor();
      const screenWidth = Number(/dimensions:\s+(\d+)x/.exec(x('xdpyinfo'))![1]);
      const moveTo = (mx: number, my: number) =>
        frame
          .locator('html')
          .evaluate(
            (_, [mx, my]) => (window as unknown as { velkor: { win: { moveTo(x: number, y: number): void } } }).velkor.win.moveTo(mx, my),
            [mx, my] as const,
          );
      await moveTo(-10000, 100);
      const left = await until(
        async () => geometry(wid),
        (g) => g.x < 0,
      );
      await moveTo(100000, 100);
      const right = await until(
        async () => geometry(wid),
        (g) => g.x > 0,
      );
      expect(left.x).toBeGreaterThanOrEqual(24 - 280);
      expect(right.x).toBeLessThanOrEqual(screenWidth - 24);
      console.log('a 280 px window moved far left and far right stands at x =', left.x, 'and', right.x, 'of', screenWidth);
    } finally {
      await close();
    }
  });

  it('opens desktop widget windows each at a place of its own, and asks for none past the limit', async () => {
    const widgets = [1, 2, 3].map((n) => ({ id: `e2ecas0${n}-0000-4000-8000-00000000000${n}`, name: `Cascade ${n}` }));
    await main.evaluate((list) => {
      const exts = list.map(({ id, name }) => ({
        ...{ id, type: 'widget', name, desc: '', version: '0.1.0', perms: ['read'], enabled: true, createdAt: 1 },
        html: `<p style="font:24px sans-serif">${name}</p>`,
      }));
      localStorage.setItem('vs.aiExts', JSON.stringify({ exts, openIds: [] }));
    }, widgets);
    const opened: { page: Page; wid: string; label: string }[] = [];
    try {
      for (const w of widgets) {
        expect(await createWidgetWindow(w.id, { width: 280, height: 240 })).toEqual({ opened: true, existing: false });
        const page = await windowPage(browser, (u) => u.includes(widgetRoute(w.id)));
        const [wid] = await until(
          async () => windowsNamed(w.name),
          (ids) => ids.length === 1,
          30_000,
        );
        opened.push({ page, wid, label: widgetLabel(w.id) });
      }
      // each where the service placed it: no two at one spot, all on the 1600 × 1000 screen
      const places = await until(
        async () => opened.map((o) => geometry(o.wid)),
        (g) => g.every((a, i) => g.every((b, j) => i === j || Math.abs(a.x - b.x) + Math.abs(a.y - b.y) >= 32)),
      );
      for (const p of places) {
        expect(p.x).toBeGreaterThanOrEqual(0);
        expect(p.y).toBeGreaterThanOrEqual(0);
        expect(p.x + p.w).toBeLessThanOrEqual(1600);
        expect(p.y + p.h).toBeLessThanOrEqual(1000);
      }
      console.log('three desktop widget windows opened at', places.map((p) => `${p.x},${p.y}`).join('  '));
      const shots = process.env.VELKOR_E2E_SHOTS;
      if (shots) {
        fs.mkdirSync(shots, { recursive: true });
        x('xwd', '-root', '-silent', '-out', path.join(shots, 'widget-windows-cascade.xwd'));
      }

      // Past the limit the main page is asked to open nothing: it counts what it is asked for.
      await main.evaluate(() => {
        const w = window as unknown as { asked: number; keptOpen: typeof window.open };
        w.asked = 0;
        w.keptOpen = window.open;
        window.open = () => {
          w.asked += 1;
          return null;
        };
      });
      const answers: unknown[] = [];
      for (let i = 0; i < 40; i += 1) {
        const id = `e2eb${String(i).padStart(4, '0')}-0000-4000-8000-000000000000`;
        answers.push(await createWidgetWindow(id).catch((e: Error) => e.message));
      }
      const refusals = answers.filter((a) => typeof a === 'string');
      expect(refusals.length).toBeGreaterThan(0);
      for (const r of refusals) expect(r).toContain('已打开 32 个桌面挂件窗口，这是同时能打开的上限：请先关闭一些再打开。');
      const asked = await until(
        () => main.evaluate(() => (window as unknown as { asked: number }).asked),
        (n) => n === answers.length - refusals.length,
      );
      expect(asked + opened.length).toBeLessThanOrEqual(32);
      console.log(`of 40 more desktop widget windows, ${asked} were asked for and ${refusals.length} refused`);
    } finally {
      await main.evaluate(() => {
        const w = window as unknown as { keptOpen?: typeof window.open };
        if (w.keptOpen) window.open = w.keptOpen;
      });
      for (const { page, label } of opened) {
        const closed = new Promise((r) => page.once('close', r));
        void callAs(page, label, 'shell:window_close').catch(() => null);
        await closed;
      }
    }
  });

  it('minimises, and ends the program when its close button closes the main window', async () => {
    await main.click('.titlebar button[title="最小化"]');
    await until(
      async () => x('xprop', '-id', mainId, 'WM_STATE'),
      (s) => s.includes('Iconic'),
    );
    const ended = new Promise<number | null>((r) => exe.once('exit', (code) => r(code)));
    await main.evaluate(() => (document.querySelector('.titlebar button[title="关闭"]') as HTMLButtonElement).click());
    expect(await ended).toBe(0);
  });
});
