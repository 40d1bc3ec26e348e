// Extensions against the real executable. Safe mode: a style extension that
// hides the page locks the user out, and "#safe" in the address (which
// --safe-mode puts there) brings the page back with the extension still listed,
// so it can be repaired. Script extensions: each runs in a worker that reaches
// neither storage nor the network, and its toast reaches the page.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, reloadWithStorage, saveShot, startApp, until, WORKER_FORBIDDEN_GLOBALS, type App } from './support';

const HIDING_STYLE = {
  exts: [
    {
      id: '6f1d2c1e-0000-4000-8000-000000000001',
      type: 'style',
      name: '隐藏页面',
      desc: '',
      version: '0.1.0',
      perms: ['css'],
      enabled: true,
      createdAt: 1,
      css: 'body{display:none}',
    },
  ],
  openIds: [],
};

let browser: Browser;
const apps: App[] = [];
const pageErrors: string[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  for (const a of apps) await a.stop();
});

async function open(args: string[], env: Record<string, string> = {}): Promise<{ app: App; page: Page }> {
  const app = await startApp(args, {}, env);
  apps.push(app);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="titlebar"]');
  return { app, page };
}

const bodyDisplay = (page: Page) => page.evaluate(() => getComputedStyle(document.body).display);

function reloadWithHidingStyle(page: Page): Promise<void> {
  return reloadWithStorage(page, (state) => localStorage.setItem('vs.aiExts', JSON.stringify(state)), HIDING_STYLE);
}

/** Reloads the page with the extensions `state` stored and script extensions allowed. */
function reloadWithScripts(page: Page, state: unknown): Promise<void> {
  return reloadWithStorage(
    page,
    (pack) => {
      localStorage.setItem('vs.aiExts', JSON.stringify(pack));
      const settings = JSON.parse(localStorage.getItem('vs.settings') ?? '{}');
      localStorage.setItem('vs.settings', JSON.stringify({ ...settings, aiCreativity: true, aiScript: true }));
    },
    state,
  );
}

async function listedExtensions(page: Page): Promise<string[]> {
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ext"]');
  await page.waitForSelector('[data-testid="ext-manager"]');
  return page.$$eval('[data-testid="ext-manager"] .ext-row', (els) =>
    els.map((e) => `${e.querySelector('.ext-name')?.textContent ?? ''} · ${e.querySelector('.ai-ext-badge')?.textContent ?? ''}`),
  );
}

describe('safe mode', () => {
  it('brings a page hidden by a style extension back with "#safe", the extension still listed', async () => {
    const { app, page } = await open([]);
    await reloadWithHidingStyle(page);
    await page.waitForSelector('[data-testid="titlebar"]', { state: 'attached' });
    expect(
      await until(
        () => bodyDisplay(page),
        (d) => d === 'none',
      ),
    ).toBe('none');
    expect(await page.isVisible('[data-testid="titlebar"]')).toBe(false);
    expect(await page.$eval('style[data-ai-ext="1"]', (el) => el.textContent)).toContain('body{display:none}');

    await page.goto(`${app.origin}/#safe`);
    await page.reload();
    await page.waitForSelector('[data-testid="titlebar"]');
    expect(await bodyDisplay(page)).not.toBe('none');
    expect(await page.textContent('.ai-toast')).toContain('安全模式');
    await saveShot(page, 'extensions-safe-mode');
    expect(await listedExtensions(page)).toEqual(['隐藏页面 · 样式']);
    expect(await page.isVisible('[data-testid="ext-safe-mode"]')).toBe(true);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vs.aiExts') ?? 'null'));
    expect(stored.exts[0]).toMatchObject({ name: '隐藏页面', enabled: true });
    await page.close();
  });

  it('starts the page in safe mode when the program is started with --safe-mode', async () => {
    const { app, page } = await open(['--safe-mode']);
    expect(app.url.endsWith('#safe')).toBe(true);
    // the launch code's redirect to "/" keeps the fragment
    expect(await page.evaluate(() => location.hash)).toBe('#safe');
    await reloadWithHidingStyle(page);
    await page.waitForSelector('[data-testid="titlebar"]');
    expect(await bodyDisplay(page)).not.toBe('none');
    await page.close();
  });
});

const PROBE = [...WORKER_FORBIDDEN_GLOBALS, 'document', 'window'];
const PROBE_SCRIPT = `
  const g = Function("return this")();
  const seen = ${JSON.stringify(PROBE)}.map((n) => typeof g[n]).join(",");
  (async () => {
    const tries = [];
    for (const url of ["/assets/x.js", "http://127.0.0.1:9/m.js"]) {
      try { await import(url); tries.push("loaded"); } catch (e) { tries.push(e.name); }
    }
    api.toast("probe:" + seen + ":" + tries.join(",") + ":" + Object.keys(api).length);
  })();
  return () => {};`;

function scriptPack(code: string) {
  return {
    exts: [
      {
        id: '6f1d2c1e-0000-4000-8000-000000000002',
        type: 'script',
        name: '探针',
        desc: '',
        version: '0.1.0',
        perms: ['read', 'send', 'script'],
        enabled: true,
        createdAt: 1,
        code,
      },
    ],
    openIds: [],
  };
}

describe('script extensions', () => {
  it('run in a worker without storage, network or imports, and their toast reaches the page', async () => {
    const { page } = await open([]);
    await reloadWithScripts(page, scriptPack(PROBE_SCRIPT));
    await page.waitForSelector('[data-testid="titlebar"]');
    const toast = await until(
      () => page.$$eval('.ai-toast', (els) => els.map((e) => e.textContent ?? '').find((t) => t.startsWith('probe:')) ?? ''),
      (t) => t !== '',
    );
    expect(toast).toBe(`probe:${PROBE.map(() => 'undefined').join(',')}:TypeError,TypeError:9`);
    // the worker's file itself forbids imports and connections
    const workerUrl = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => e.name)
        .find((n) => n.includes('/assets/extensionWorker-')),
    );
    expect(workerUrl).toBeDefined();
    const policy = await page.evaluate(async (url) => (await fetch(url!)).headers.get('content-security-policy'), workerUrl);
    expect(policy).toBe("default-src 'none'; script-src 'unsafe-eval'; frame-ancestors 'self'");
    expect(await listedExtensions(page)).toEqual(['探针 · 脚本']);
    expect(await page.textContent('.ext-row .ai-ext-running')).toBe('运行中');
    await saveShot(page, 'extensions-script-running');
    await page.close();
  });

  it('shows a failing start above the open settings dialog, where a press on it leaves the dialog open', async () => {
    const { page } = await open([]);
    const failing = {
      ...scriptPack('throw new Error("boom")'),
      exts: [{ ...scriptPack('').exts[0], name: '抛错', enabled: false, code: 'throw new Error("boom")' }],
    };
    await reloadWithScripts(page, failing);
    await page.waitForSelector('[data-testid="titlebar"]');
    expect(await listedExtensions(page)).toEqual(['抛错 · 脚本']);
    page.once('dialog', (d) => void d.accept());
    await page.click('.ext-row .set-switch');
    const toast = await page.waitForSelector('.ai-toast:has-text("脚本「抛错」启动失败")');
    const box = (await toast.boundingBox())!;
    const atToast = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('.ai-toast, .modal-mask')?.className ?? '',
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    expect(atToast).toBe('ai-toast');
    await saveShot(page, 'extensions-toast-over-dialog');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    expect(await page.isVisible('[data-testid="settings-dialog"]')).toBe(true);
    await page.close();
  });

  it('raised no page errors', () => {
    expect(pageErrors).toEqual([]);
  });
});

describe('share packs', () => {
  it('imports records with their own ids, once: the same file again adds nothing, a later pack takes only ids not stored, and each says what it left out', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-pack-'));
    const file = path.join(dir, 'velkor-extensions.json');
    const record = (id: string, type: string, name: string, body: Record<string, unknown>) => ({
      id,
      type,
      name,
      desc: '',
      version: '0.1.0',
      perms: [],
      enabled: true,
      createdAt: 1,
      ...body,
    });
    const pack = {
      kind: 'velkor-extensions',
      version: 1,
      data: [
        record('p-theme', 'theme', '夜色', { vars: { '--accent': '#123456' } }),
        record('p-style', 'style', '紧凑', { css: '.x{}' }),
        record('p-widget', 'widget', '温度', { html: '<p>t</p>' }),
        // a later record of an id the pack already holds stays out of every import
        record('p-style', 'style', '宽松', { css: '.y{}' }),
      ],
    };
    fs.writeFileSync(file, JSON.stringify(pack));
    try {
      const { page } = await open([], { VELKOR_TEST_DIALOG_ANSWER: file });
      await listedExtensions(page);
      const importSays = async (text: string) => {
        await page.click('[data-testid="ext-manager"] .ext-ops button:has-text("导入")');
        return until(
          () => page.textContent('[data-testid="set-msg"]'),
          (t) => t === text,
        );
      };
      expect(await importSays('已导入 3 个扩展（默认停用，请在列表中启用）；跳过 1 个：已有相同 id 的扩展（「宽松」）')).toBeTruthy();
      await page.waitForSelector('[data-testid="ext-manager"] .ext-row >> nth=2');
      expect(
        await importSays('没有可导入的扩展（为空或全部重复）；跳过 4 个：已有相同 id 的扩展（「夜色」、「紧凑」、「温度」、「宽松」）'),
      ).toBeTruthy();
      expect(await page.$$eval('[data-testid="ext-manager"] .ext-row', (rows) => rows.length)).toBe(3);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vs.aiExts') ?? 'null'));
      expect(stored.exts.map((e: { id: string; name: string }) => `${e.id}:${e.name}`)).toEqual([
        'p-theme:夜色',
        'p-style:紧凑',
        'p-widget:温度',
      ]);

      // an updated version of a stored extension (same id) and one new record
      const update = {
        ...pack,
        data: [record('p-widget', 'widget', '温度 2', { html: '<p>t2</p>' }), record('p-panel', 'panel', '面板甲', { html: '<p>p</p>' })],
      };
      fs.writeFileSync(file, JSON.stringify(update));
      expect(await importSays('已导入 1 个扩展（默认停用，请在列表中启用）；跳过 1 个：已有相同 id 的扩展（「温度 2」）')).toBeTruthy();
      await page.waitForSelector('[data-testid="ext-manager"] .ext-row >> nth=3');
      const after = await page.evaluate(() => JSON.parse(localStorage.getItem('vs.aiExts') ?? 'null'));
      expect(after.exts.map((e: { id: string; name: string }) => `${e.id}:${e.name}`)).toEqual([
        'p-theme:夜色',
        'p-style:紧凑',
        'p-widget:温度',
        'p-panel:面板甲',
      ]);

      // many left out: counted, not named
      const many = {
        ...pack,
        data: [
          ...after.exts,
          record('p-new-1', 'widget', '新一', { html: '<p>1</p>' }),
          record('p-new-2', 'widget', '新二', { html: '<p>2</p>' }),
          ...Array.from({ length: 9 }, (_, i) => record('p-new-1', 'widget', `新一 ${i}`, { html: '<p>1</p>' })),
        ],
      };
      fs.writeFileSync(file, JSON.stringify(many));
      expect(await importSays('已导入 2 个扩展（默认停用，请在列表中启用）；跳过 13 个：已有相同 id 的扩展')).toBeTruthy();
      await page.locator('[data-testid="set-msg"]').scrollIntoViewIfNeeded();
      await saveShot(page, 'extension-import-skipped');
      await page.close();
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
