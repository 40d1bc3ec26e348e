// The application root and the dock against the real executable: presets,
// the stored layout across a reload, a crashing panel, the widget route.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { animationFrames, launchBrowser, reloadWithStorage, startApp, until, widgetWindowAddress, type App, saveShot } from './support';

let app: App;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const consoleErrors: string[] = [];

interface GridNode {
  type: 'branch' | 'leaf';
  data: GridNode[] | { views: string[]; activeView?: string };
}

// The stored layout written as the arrangement table reads: tabs of one area
// in brackets with the active tab first, "beside" in a row, "over" in a column.
function arrangement(node: GridNode, horizontal: boolean, top = true): string {
  if (node.type === 'branch' && (node.data as GridNode[]).length === 1) return arrangement((node.data as GridNode[])[0], !horizontal, top);
  if (node.type === 'leaf') {
    const { views, activeView } = node.data as { views: string[]; activeView?: string };
    if (views.length === 1) return views[0];
    const first = activeView && views.includes(activeView) ? activeView : views[0];
    return `[${[first, ...views.filter((v) => v !== first)].join(', ')}]`;
  }
  const parts = (node.data as GridNode[]).map((c) => arrangement(c, !horizontal, false));
  const s = parts.join(horizontal ? ' beside ' : ' over ');
  return top ? s : `(${s})`;
}

async function storedArrangement(p: Page = page): Promise<string> {
  const text = await p.evaluate(() => localStorage.getItem('vs.layout.v2'));
  expect(text).toBeTruthy();
  const layout = JSON.parse(text!);
  return arrangement(layout.grid.root, layout.grid.orientation === 'HORIZONTAL');
}

async function openFresh(workspace: string): Promise<void> {
  await reloadWithStorage(
    page,
    (ws) => {
      const s = JSON.parse(localStorage.getItem('vs.settings') ?? '{}');
      s.workspace = ws;
      localStorage.setItem('vs.settings', JSON.stringify(s));
      localStorage.removeItem('vs.layout.v2');
    },
    workspace,
  );
  await page.waitForSelector('.dv-tab');
  await page.waitForFunction(() => localStorage.getItem('vs.layout.v2') !== null);
}

const tabTitles = () => page.$$eval('.dv-tab', (els) => els.map((e) => e.textContent?.trim() ?? ''));

beforeAll(async () => {
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  await page.goto(app.url);
  await page.waitForSelector('.dv-tab');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
});

describe('workspace presets', () => {
  const expected: Record<string, string> = {
    proto: 'templates beside ([framecanvas, hexview, console] over (table beside plot2d)) beside (properties over controls)',
    attitude: 'templates beside ([framecanvas, hexview, console, view3d] over (table beside plot2d)) beside (properties over controls)',
    analyze: 'templates beside (([plot2d, hexview, console] beside view3d) over table) beside (properties over controls)',
    console: 'templates beside ((hexview beside controls) over console)',
    video: 'templates beside ((video beside (properties over console)) over hexview)',
  };
  for (const [key, want] of Object.entries(expected)) {
    it(`"${key}" builds its panels`, async () => {
      consoleErrors.length = 0;
      await openFresh(key);
      expect(await storedArrangement()).toBe(want);
      const titles = await tabTitles();
      expect(titles).toContain('协议模板');
      expect(titles.length).toBe(want.match(/[a-z0-9]+/g)!.filter((w) => w !== 'beside' && w !== 'over').length);
      await saveShot(page, `preset-${key}`);
      expect(consoleErrors).toEqual([]);
    });
  }

  it('sizes the "proto" areas from the window', async () => {
    await openFresh('proto');
    const box = async (sel: string) => (await page.locator(sel).first().boundingBox())!;
    const props = await box('[data-testid="panel-properties"]');
    const templates = await box('[data-testid="panel-templates"]');
    // the right column asks for a quarter of the window, the left takes what is left
    expect(Math.abs(props.width - 320)).toBeLessThan(40);
    expect(templates.width).toBeGreaterThanOrEqual(200);
  });
});

describe('presets and saved layouts from the settings dialog', () => {
  it('switch, back up, create the attitude page once, and bring a saved layout back', async () => {
    await openFresh('console');
    await page.click('.titlebar .tb-btn[title="设置"]');
    await page.click('.set-tab[data-tab="workspace"]');
    await page.click('.preset-card[data-preset="attitude"]');
    const attitude =
      'templates beside ([framecanvas, hexview, console, view3d] over (table beside plot2d)) beside (properties over controls)';
    await expect.poll(() => storedArrangement()).toBe(attitude);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vs.settings')!).workspace)).toBe('attitude');
    await page.click('.preset-card[data-preset="attitude"]');
    // the default page and the attitude page, created once
    await expect.poll(() => page.getAttribute('[data-testid="control-pages"]', 'data-pages')).toBe('2');
    expect(await page.textContent('[data-testid="control-page"]')).toContain('姿态调参');
    expect(await page.getAttribute('[data-testid="control-page"]', 'data-cards')).toBe('6');
    await page.locator('.set-layout-card.auto').waitFor();

    await page.fill('[data-testid="set-layout-name"]', '我的布局');
    await page.click('[data-testid="set-layout-save"]');
    await page.click('.preset-card[data-preset="video"]');
    await expect.poll(() => storedArrangement()).toBe('templates beside ((video beside (properties over console)) over hexview)');
    await page.locator('.set-layout-card', { hasText: '我的布局' }).locator('.set-layout-name').click();
    await expect.poll(() => storedArrangement()).toBe(attitude);
    await saveShot(page, 'settings-layouts');
    await page.click('[data-testid="dialog-done"]');
  });
});

describe('stored layout', () => {
  it('survives a reload after tabs are closed, added and an empty area is made', async () => {
    await openFresh('console');
    // close "controls" with its tab's close button
    const tab = page.locator('.dv-tab', { hasText: '控制画布' });
    await tab.hover();
    await tab.locator('.dv-default-tab-action').click();
    await page.waitForFunction(() => !localStorage.getItem('vs.layout.v2')!.includes('"controls"'));
    // add "video" beside the active panel from the picker
    await page.selectOption('[data-testid="panel-picker"]', 'video');
    expect(await page.$eval('[data-testid="panel-picker"]', (el) => (el as HTMLSelectElement).value)).toBe('');
    // an empty area to the right of the console's area
    await page.click('[data-testid="layout-edit"]');
    const groups = page.locator('.layout-edit-group');
    await expect.poll(() => groups.count()).toBeGreaterThan(1);
    const n = await groups.count();
    await groups
      .nth(n - 1)
      .locator('.le-right')
      .click();
    await saveShot(page, 'layout-edit');
    await page.click('[data-testid="layout-edit"]');
    await expect.poll(() => page.locator('.layout-edit-group').count()).toBe(0);
    await page.waitForFunction(() => localStorage.getItem('vs.layout.v2')!.includes('"ph-'));

    const before = await storedArrangement();
    expect(before).toMatch(/ph-[0-9a-f-]{36}/);
    expect(before).toContain('video');
    expect(before).not.toContain('controls');
    const titlesBefore = await tabTitles();
    await page.reload();
    await page.waitForSelector('.dv-tab');
    expect(await tabTitles()).toEqual(titlesBefore);
    expect(await storedArrangement()).toBe(before);
    expect(await page.locator('[data-testid="empty-area"]').count()).toBe(1);
  });

  it('an unreadable stored layout gives the preset', async () => {
    await page.evaluate(() => localStorage.setItem('vs.layout.v2', '{"grid": 5'));
    await page.reload();
    await page.waitForSelector('.dv-tab');
    await page.waitForFunction(() => localStorage.getItem('vs.layout.v2')?.startsWith('{"grid":{'));
    expect(await storedArrangement()).toBe('templates beside ((hexview beside controls) over console)');
  });
});

describe('an empty dock', () => {
  it('says how to bring panels back, and a picked panel fills it again', async () => {
    await openFresh('console');
    for (let n = await page.locator('.dv-tab').count(); n > 0; n = await page.locator('.dv-tab').count()) {
      const tab = page.locator('.dv-tab').first();
      await tab.hover();
      await tab.locator('.dv-default-tab-action').click();
      await expect.poll(() => page.locator('.dv-tab').count()).toBe(n - 1);
    }
    const hint = page.locator('[data-testid="dock-empty"]');
    await hint.waitFor();
    expect(await hint.textContent()).toContain('「+ 面板」');
    await saveShot(page, 'dock-empty');
    await page.selectOption('[data-testid="panel-picker"]', 'console');
    await hint.waitFor({ state: 'detached' });
    expect(await tabTitles()).toEqual(['控制台']);
    const [dock, area] = await page.$$eval(['[data-testid="dock"]', '.dv-groupview'].join(','), (els) =>
      els.map((e) => Math.round(e.getBoundingClientRect().width)),
    );
    expect(area).toBe(dock);
  });
});

describe('a panel that throws', () => {
  it('shows its crash box while the other panels keep working', async () => {
    await page.evaluate(() => {
      localStorage.setItem(
        'vs.aiExts',
        JSON.stringify({ exts: [{ id: 'broken', type: 'panel', name: 'broken', enabled: true }], openIds: [] }),
      );
    });
    await openFresh('proto');
    consoleErrors.length = 0;
    // stored records are read into their shape, so no stored value breaks a panel any more:
    // the extension panel's body is made to fail where it looks its record up while rendering
    await page.evaluate(() => {
      const find = Array.prototype.find;
      (window as unknown as { __find: typeof find }).__find = find;
      Array.prototype.find = function (this: unknown[], cb: (v: unknown, i: number, a: unknown[]) => unknown, arg?: unknown) {
        if (String(cb).includes('.extId')) throw new Error('panel body failed');
        return find.call(this, cb, arg);
      } as typeof find;
    });
    await page.selectOption('[data-testid="panel-picker"]', 'ext-panel-broken');
    const box = page.locator('.crash-box');
    await box.waitFor();
    expect(await box.textContent()).toContain('「broken」崩溃');
    expect(await box.locator('button').allTextContents()).toEqual(['重载此面板', '重启应用']);
    expect(await page.locator('.crash-root').count()).toBe(0);
    await saveShot(page, 'crash');
    expect(consoleErrors.some((e) => e.includes('[ErrorBoundary]'))).toBe(true);

    // the rest of the window still answers
    await page.locator('.dv-tab', { hasText: '帧画布' }).click();
    await page.waitForSelector('[data-testid="panel-framecanvas"]');
    await page.selectOption('[data-testid="panel-picker"]', 'video');
    await page.waitForSelector('[data-testid="panel-video"]');
    expect(await page.locator('[data-testid="panel-properties"]').isVisible()).toBe(true);
    expect(await page.locator('.crash-box').count()).toBe(0); // its tab is in the background now
    await page.evaluate(() => {
      Array.prototype.find = (window as unknown as { __find: typeof Array.prototype.find }).__find;
      localStorage.removeItem('vs.aiExts');
    });
  });
});

describe('widget route', () => {
  it('mounts only the widget, starts no store and registers no channel', async () => {
    const widget = await context.newPage();
    const sent: string[] = [];
    const answered = new Set<unknown>();
    const sockets: string[] = [];
    widget.on('websocket', (ws) => {
      sockets.push(ws.url());
      ws.on('framesent', (f) => {
        if (typeof f.payload === 'string') sent.push(f.payload);
      });
      ws.on('framereceived', (f) => {
        if (typeof f.payload === 'string') answered.add((JSON.parse(f.payload) as { id?: unknown }).id);
      });
    });
    await widget.goto(await widgetWindowAddress(page, app.origin, 'w-1234567890'));
    await widget.waitForSelector('[data-testid="widget-desktop"]');
    expect(await widget.getAttribute('[data-testid="widget-desktop"]', 'data-widget-id')).toBe('w-1234567890');
    // the page has started: every call it made is answered and it drew after the answers, so
    // anything it would do next (start the main window's parts, subscribe) it has done
    await until(
      async () => sent.every((t) => answered.has((JSON.parse(t) as { id?: unknown }).id)),
      (v) => v,
    );
    await animationFrames(widget, 2);
    expect(await widget.locator('.app').count()).toBe(0);
    expect(await widget.locator('.dv-tab').count()).toBe(0);
    const cmds = sent.map((t) => JSON.parse(t).cmd);
    expect(cmds).not.toContain('ipc_subscribe');
    expect(cmds).not.toContain('demo_running');
    expect(cmds).not.toContain('parser_set_rules');
    for (const url of sockets) expect(url).not.toContain('window=main');
    await widget.close();
  });
});
