// The settings dialog, the help, the drop target and the update check against
// the real executable; file dialogs are answered by the test setting, the
// update source is a loopback server signing with a throwaway minisign key.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import {
  dropFiles,
  laterVersion,
  launchBrowser,
  programVersion,
  settled,
  startApp,
  until as pollUntil,
  type App,
  saveShot,
} from './support';

let app: App;
let browser: Browser;
let page: Page;
let dir: string;
let server: http.Server;
let base = '';
const served = new Map<string, Buffer>();
// the version the executable reports: a manifest of it is "latest", a later one an update
const current = programVersion();
const questions: string[] = [];
const alerts: string[] = [];
const pageErrors: string[] = [];

const backupPath = () => path.join(dir, 'backup.json');
const targetPath = () => path.join(dir, 'target', 'velkor-rezu');
const restartLog = () => path.join(dir, 'restart.log');

const shot = (name: string) => saveShot(page, name);

function minisign(args: string[]) {
  execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-settings-e2e-'));
  fs.mkdirSync(path.dirname(targetPath()));
  fs.writeFileSync(targetPath(), 'old executable');
  minisign(['-G', '-W', '-p', path.join(dir, 'k.pub'), '-s', path.join(dir, 'k.key')]);

  server = http.createServer((req, res) => {
    const body = served.get(req.url ?? '');
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Length': body.length }).end(body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  publish(current);

  const saved = { ...process.env };
  Object.assign(process.env, {
    VELKOR_TEST_DIALOG_ANSWER: backupPath(),
    VELKOR_UPDATE_ENDPOINT: `${base}/latest.json`,
    VELKOR_UPDATE_PUBKEY: fs.readFileSync(path.join(dir, 'k.pub')).toString('base64'),
    VELKOR_TEST_UPDATE_ALLOW_HTTP: '1',
    VELKOR_TEST_UPDATE_TARGET: targetPath(),
    VELKOR_TEST_RESTART_LOG: restartLog(),
    VELKOR_CREDENTIAL_STORE: 'file',
  });
  try {
    app = await startApp([]);
  } finally {
    process.env = saved;
  }
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('dialog', async (d) => {
    if (d.type() === 'confirm') questions.push(d.message());
    else alerts.push(d.message());
    await d.accept();
  });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="titlebar"]');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

/** Publishes a manifest; with a package, one signed by the test's key. */
function publish(version: string, pkg?: Buffer) {
  const platforms: Record<string, unknown> = {};
  if (pkg) {
    const file = path.join(dir, `pkg-${version}`);
    fs.writeFileSync(file, pkg);
    minisign(['-S', '-s', path.join(dir, 'k.key'), '-m', file, '-x', `${file}.minisig`, '-t', 'velkor e2e']);
    served.set(`/pkg-${version}`, pkg);
    platforms['linux-x86_64'] = {
      url: `${base}/pkg-${version}`,
      signature: fs.readFileSync(`${file}.minisig`).toString('base64'),
    };
  }
  served.set('/latest.json', Buffer.from(JSON.stringify({ version, notes: 'e2e', pub_date: '2026-12-01T00:00:00Z', platforms })));
}

// This suite's waits are shorter than the shared default.
const until = <T>(what: () => Promise<T>, ok: (v: T) => boolean, ms = 15_000) => pollUntil(what, ok, ms);

async function openSettings(tab: string) {
  if (!(await page.$('[data-testid="settings-dialog"]'))) await page.click('.titlebar button[title="设置"]');
  await page.click(`[data-testid="settings-dialog"] .set-tab[data-tab="${tab}"]`);
  await page.waitForSelector(`[data-testid="settings-dialog"][data-tab="${tab}"]`);
}

async function closeSettings() {
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await page.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
}

const message = () => page.$eval('[data-testid="set-msg"]', (el) => el.textContent).catch(() => null);

async function waitMessage(text: string | RegExp) {
  const got = await until(message, (m) => (typeof text === 'string' ? m === text : !!m && text.test(m)));
  if (typeof text === 'string') expect(got).toBe(text);
  else expect(got).toMatch(text);
}

/** Drops files on the dock as a file manager would; returns the notice shown. */
function drop(files: { name: string; text: string }[], screenshot?: string): Promise<{ text: string; cls: string }> {
  return dropFiles(page, files, screenshot ? () => shot(screenshot) : undefined);
}

const envelope = (kind: string, data: unknown) => JSON.stringify({ kind, version: 1, data }, null, 2);
const TEMPLATES = envelope('velkor-templates', {
  // a template the parser accepts: one it refuses is skipped at import
  templates: [
    {
      id: 'e2e-a',
      name: 'E2E 姿态',
      color: '#4e9cef',
      enabled: true,
      boundary: { mode: 'fixedLength', headerBytes: [170], fixedLength: 8 },
      fields: [],
    },
  ],
  groups: { e2e: { name: 'E2E 簇' } },
});
const CONTROLS = envelope('velkor-controls', [
  { name: '调参页', cols: 10, rows: 6, cards: [{ type: 'button', name: '启动', x: 0, y: 0, w: 2, h: 1 }] },
  { name: '第二页', cols: 8, rows: 8, cards: [] },
]);
const COMMANDS = envelope('velkor-commands', [{ name: '常用', items: [{ name: '复位', payload: 'AA 55 FF', mode: 'hex' }] }]);

describe('the dialog frame', () => {
  it('keeps one height on every tab, so each click lands on the tab under the pointer', async () => {
    await openSettings('general');
    const tabs = await page.$$eval('[data-testid="settings-dialog"] .set-tab', (els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return { key: e.getAttribute('data-tab')!, x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }),
    );
    const boxes = new Set<string>();
    for (const t of [...tabs, ...tabs.slice().reverse()]) {
      await page.mouse.click(t.x, t.y);
      expect(await page.$eval('[data-testid="settings-dialog"]', (el) => el.getAttribute('data-tab'))).toBe(t.key);
      boxes.add(await page.$eval('[data-testid="settings-dialog"]', (el) => JSON.stringify(el.getBoundingClientRect())));
    }
    expect(boxes.size).toBe(1);
    await closeSettings();
  });

  it('draws a hovered tab unlike the selected one', async () => {
    await openSettings('general');
    const look = (tab: string) =>
      page.$eval(`[data-testid="settings-dialog"] .set-tab[data-tab="${tab}"]`, (el) => {
        const cs = getComputedStyle(el);
        // the fill and the mark say "selected"; the text colour alone is too faint a difference
        return `${cs.backgroundColor} ${cs.boxShadow}`;
      });
    const idle = await look('data');
    await page.hover('[data-testid="settings-dialog"] .set-tab[data-tab="data"]');
    const hovered = await look('data');
    const selected = await look('general');
    await shot('00-settings-tab-hover');
    expect(hovered).not.toBe(idle);
    expect(hovered).not.toBe(selected);
    await closeSettings();
  });
});

describe('help', () => {
  it('opens on its first tab and stays Chinese under English', async () => {
    await openSettings('general');
    await page.selectOption('[data-testid="set-language"]', 'en');
    await page.waitForFunction(() => document.querySelector('.set-tab[data-tab="general"]')?.textContent === 'General');
    await shot('01-settings-general-en');
    await closeSettings();

    await page.click('.titlebar button[title="帮助与入门"]');
    const dlg = await page.waitForSelector('[data-testid="help-dialog"]');
    expect(await dlg.getAttribute('data-tab')).toBe('start');
    expect(await page.$eval('[data-testid="help-dialog"] .set-head', (el) => el.textContent)).toBe('帮助与入门');
    const tabs = await page.$$eval('[data-testid="help-dialog"] .set-tab', (els) => els.map((e) => e.textContent));
    expect(tabs).toEqual(['快速入门', '面板总览', 'AI 助手详解', '协议画布教程', '脚本命令详解', '快捷键与技巧', '导出文件格式']);
    const body = await page.$eval('[data-testid="help-dialog"] .help-content', (el) => el.textContent ?? '');
    expect(body).toContain('是可视化串口协议分析仪');
    expect(body).toContain('防火墙');
    expect(body).not.toContain('Windows');
    await shot('02-help-start');
    await page.click('[data-testid="help-dialog"] .set-tab[data-tab="keys"]');
    await shot('03-help-keys');
    await page.click('[data-testid="help-dialog"] [data-testid="dialog-done"]');
    await page.waitForSelector('[data-testid="help-dialog"]', { state: 'detached' });

    // opened again: the first tab once more
    await page.click('.titlebar button[title="帮助与入门"]');
    expect(await (await page.waitForSelector('[data-testid="help-dialog"]')).getAttribute('data-tab')).toBe('start');
    await page.mouse.click(8, 790); // the mask outside the dialog
    await page.waitForSelector('[data-testid="help-dialog"]', { state: 'detached' });

    await openSettings('general');
    await page.selectOption('[data-testid="set-language"]', 'zh');
    await closeSettings();
  });
});

describe('workspace presets and saved layouts', () => {
  it('saves the dock under a name, switches preset with an automatic slot, applies and deletes', async () => {
    await openSettings('workspace');
    await page.fill('[data-testid="set-layout-name"]', '调试布局');
    await page.press('[data-testid="set-layout-name"]', 'Enter');
    await waitMessage('布局已保存');
    expect(await page.inputValue('[data-testid="set-layout-name"]')).toBe('');
    const mine = await page.waitForSelector('.set-layout-card:not(.auto)');
    expect(await mine.$eval('.set-layout-name', (el) => el.textContent)).toBe('调试布局');

    await page.click('.preset-card[data-preset="analyze"]');
    await page.waitForSelector('.preset-card.on[data-preset="analyze"]');
    const auto = await page.waitForSelector('.set-layout-card.auto');
    expect(await auto.$eval('.set-layout-name', (el) => el.textContent)).toBe('上次切换前的布局（自动）');
    expect(await auto.$('.set-layout-acts')).toBeNull();
    await shot('04a-settings-workspace');

    await page.click('.set-layout-card:not(.auto) .set-layout-name');
    await waitMessage('已应用布局：调试布局');
    await page.click('.set-layout-card:not(.auto) button[title="删除"]');
    await page.waitForFunction(() => !document.querySelector('.set-layout-card:not(.auto)'));
    expect(questions.at(-1)).toBe('删除布局「调试布局」？');
    await page.click('.preset-card[data-preset="proto"]');
    await closeSettings();
  });
});

describe('drop a file on the window', () => {
  it('imports exported JSON of every kind and refuses the rest with their texts', async () => {
    expect(await drop([{ name: 'TEMPLATES.JSON', text: TEMPLATES }], '04-drop-mask')).toEqual({
      text: '已导入 1 个协议模板（副本）',
      cls: 'drop-toast ok',
    });
    await settled(page);
    await shot('05-drop-ok');
    // every page of the file comes in; the first of them is shown
    expect((await drop([{ name: 'c.json', text: CONTROLS }])).text).toBe('已导入 2 个新控制页（1 卡片）');
    expect(
      (
        await drop([
          { name: 'cmd.json', text: COMMANDS },
          { name: 'notes.txt', text: 'x' },
        ])
      ).text,
    ).toBe('命令库已合并导入');
    const page1 = await page.waitForSelector('[data-testid="control-page"]');
    expect(await page1.textContent()).toContain('调参页');

    const refused: [string, string, string][] = [
      ['notes.txt', TEMPLATES, '仅支持 Velkor+ 导出的 JSON 文件'],
      ['plain.json', '{"hello": 1}', '文件格式不正确：缺少 kind/data（是否为 Velkor+ 导出的文件？）'],
      ['ext.json', envelope('velkor-extensions', []), '导入失败：未知文件类型：velkor-extensions'],
      ['empty.json', envelope('velkor-templates', { templates: [] }), '导入失败：文件中没有协议模板数据'],
    ];
    for (const [name, text, want] of refused) {
      expect(await drop([{ name, text }])).toEqual({ text: want, cls: 'drop-toast bad' });
    }
    await settled(page);
    await shot('06-drop-refused');
    // the notice goes away by itself
    await page.waitForSelector('[data-testid="drop-toast"]', { state: 'detached', timeout: 6000 });
  });
});

describe('update check against a loopback manifest', () => {
  it('reaches "latest", then installs a newer signed package and restarts', async () => {
    await openSettings('about');
    await until(
      () => page.$eval('[data-testid="set-version"]', (el) => el.textContent),
      (v) => v === current,
    );
    await page.click('[data-testid="set-check-update"]');
    const status = () => page.$eval('[data-testid="set-update-msg"]', (el) => el.getAttribute('data-status')).catch(() => null);
    expect(await until(status, (s) => s === 'latest' || s === 'error')).toBe('latest');
    expect(await page.textContent('[data-testid="set-update-msg"]')).toBe('当前已是最新版本');
    await shot('07-update-latest');

    const newer = laterVersion(current);
    const pkg = Buffer.concat([Buffer.from(`\x7fELF velkor e2e ${newer} `), Buffer.alloc(4096, 7)]);
    publish(newer, pkg);
    await page.click('[data-testid="set-check-update"]');
    expect(await until(status, (s) => s === 'ready' || s === 'error')).toBe('ready');
    expect(await page.textContent('[data-testid="set-update-msg"]')).toBe(`已更新到 ${newer}，即将重启应用…`);
    await shot('08-update-ready');
    expect(fs.readFileSync(targetPath()).equals(pkg)).toBe(true);
    // the restart follows 1,200 ms later even with the dialog closed
    await closeSettings();
    expect(
      await until(
        async () => fs.existsSync(restartLog()),
        (v) => v,
        10_000,
      ),
    ).toBe(true);
  });

  it('shows a refused package as an error with its reason', async () => {
    const tampered = laterVersion(current, 2);
    publish(tampered, Buffer.from('tampered later'));
    served.set(`/pkg-${tampered}`, Buffer.from('tampered LATER'));
    await openSettings('about');
    await page.click('[data-testid="set-check-update"]');
    const text = await until(
      () => page.$eval('[data-testid="set-update-msg"]', (el) => el.textContent).catch(() => ''),
      (t) => !!t && t.startsWith('检查更新失败'),
    );
    expect(text).toBe('检查更新失败：安装包签名校验失败：安装包签名无效。（若提示未配置更新源，说明更新服务尚未发布）');
    await shot('09-update-error');
    await closeSettings();
  });
});

describe('full backup, factory reset and restore', () => {
  const readBackup = () => JSON.parse(fs.readFileSync(backupPath(), 'utf8'));
  const credentialKey = () => {
    const file = [
      path.join(app.profile, 'config/velkor-rezu/credentials.json'),
      path.join(app.profile, '.config/velkor-rezu/credentials.json'),
    ].find((f) => fs.existsSync(f));
    if (!file) return '';
    const text = fs.readFileSync(file, 'utf8');
    return text.includes('sk-e2e-secret') ? 'sk-e2e-secret' : '';
  };

  it('exports everything but the key, resets, and restores from the file', async () => {
    await openSettings('general');
    await page.click('.theme-card[data-theme-id="ocean"]');
    expect(await page.getAttribute('html', 'data-theme')).toBe('ocean');
    await page.click('[data-testid="set-zoom"] button[data-value="110"]');
    await openSettings('ai');
    await page.fill('[data-testid="set-ai-key"]', 'sk-e2e-secret');
    await page.fill('[data-testid="set-ai-base-url"]', 'http://127.0.0.1:9/v1');
    await page.click('[data-testid="set-ai-creative"]');
    await page.waitForSelector('[data-testid="set-ai-script"]');
    await settled(page);
    await shot('10-settings-ai');
    expect(
      await until(
        async () => credentialKey(),
        (k) => k === 'sk-e2e-secret',
      ),
    ).toBe('sk-e2e-secret');

    await openSettings('io');
    await shot('11-settings-io');
    await page.click('[data-io="velkor-full"] [data-action="export"]');
    await waitMessage('全部配置已导出');
    const first = readBackup();
    const text = fs.readFileSync(backupPath(), 'utf8');
    expect(text).not.toContain('sk-e2e-secret');
    expect(text).not.toContain('aiApiKey');
    expect(text.split('\n')[1]).toBe('  "kind": "velkor-full",');
    expect(first.kind).toBe('velkor-full');
    expect(first.data.templates.templates.map((t: { name: string }) => t.name)).toEqual(['E2E 姿态']);
    expect(first.data.templates.groups).toEqual({ e2e: { name: 'E2E 簇' } });
    // the default page and the default command group come first
    expect(first.data.controls.map((p: { name: string }) => p.name)).toEqual(['控制页 1', '调参页', '第二页']);
    expect(first.data.commands.map((g: { name: string }) => g.name)).toEqual(['示例分组', '常用']);
    expect(first.data.settings).toMatchObject({ theme: 'ocean', zoom: 110, aiBaseUrl: 'http://127.0.0.1:9/v1', aiCreativity: true });

    // factory reset
    await page.evaluate(() => localStorage.setItem('other.keep', '1'));
    // What the reset leaves is what the next page finds before its own scripts run: once
    // started, a fresh page stores its defaults (the dock layout, the empty template list).
    await page.addInitScript(() => {
      (window as unknown as { keysAtStart: string[] }).keysAtStart = Object.keys(localStorage);
    });
    await openSettings('ai');
    const reloaded = page.waitForEvent('load');
    await page.click('[data-testid="set-factory-reset"]');
    await reloaded;
    await page.waitForSelector('[data-testid="titlebar"]');
    expect(questions.at(-1)).toBe('恢复出厂将清除：协议模板、控制画布、命令库、变量、全部设置与 AI 扩展，且不可恢复。确定继续？');
    const keys = await page.evaluate(() => (window as unknown as { keysAtStart: string[] }).keysAtStart);
    expect(keys).toContain('other.keep');
    expect(keys.filter((k) => k.startsWith('vs.'))).toEqual([]);
    // and what the fresh page stores holds nothing of before
    const stored = await page.evaluate(() => JSON.stringify(localStorage));
    for (const old of ['E2E 姿态', '调参页', 'ocean', '127.0.0.1:9']) expect(stored).not.toContain(old);
    expect(await page.getAttribute('html', 'data-theme')).toBe('begonia');
    expect(credentialKey()).toBe('');
    expect(await page.textContent('[data-testid="control-page"]')).toContain('控制页 1');
    await shot('12-after-reset');

    // restore
    const asked = questions.length;
    await openSettings('io');
    await page.click('[data-io="velkor-full"] [data-action="import"]');
    await waitMessage('全部配置已恢复（6 项）');
    expect(questions.length).toBe(asked + 1);
    expect(questions.at(-1)).toContain('http://127.0.0.1:9/v1');
    expect(await page.getAttribute('html', 'data-theme')).toBe('ocean');
    await shot('13-restored');
    await closeSettings();
    expect(await (await page.waitForSelector('[data-testid="control-page"]')).textContent()).toContain('调参页');

    // what a second backup holds now is what the first held, less the permission gates
    await openSettings('io');
    await page.click('[data-io="velkor-full"] [data-action="export"]');
    await waitMessage('全部配置已导出');
    const second = readBackup();
    expect(second.data.templates).toEqual(first.data.templates);
    // restored pages and groups are copies with fresh ids, after the defaults the reset brought back
    const withoutId = ({ id: _id, ...rest }: { id?: string }) => rest;
    const strip = (pages: { id?: string; cards: { id?: string }[] }[]) =>
      pages.map((p) => ({ ...withoutId(p), cards: p.cards.map(withoutId) }));
    expect(strip(second.data.controls.slice(1))).toEqual(strip(first.data.controls));
    const names = (groups: { name: string; items: { id?: string }[] }[]) =>
      groups.map((g) => [g.name.replace(/ \(\d+\)$/, ''), g.items.map(withoutId)]);
    expect(names(second.data.commands.slice(1))).toEqual(names(first.data.commands));
    expect(second.data.settings).toEqual({ ...first.data.settings, aiCreativity: false });
    await openSettings('ai');
    expect(await page.getAttribute('[data-testid="set-ai-creative"]', 'aria-checked')).toBe('false');
    expect(await page.inputValue('[data-testid="set-ai-key"]')).toBe('');
    await closeSettings();
    expect(alerts).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
