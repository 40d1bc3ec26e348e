// A template the parser refuses against the real executable: an import names
// each skipped template with its key, and a refused template stored before a
// restart (same home folder, same address, so the page keeps its storage)
// never stops the others from decoding; the panel marks it with its reason.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import type { Browser, Page } from 'playwright-core';
import type { FrameTemplate } from '../web/views/templates/ruleModel';
import { dropFiles, executable, freePort, launchBrowser, ROOT, until } from './support';

const PRESETS = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests/fixtures/presets.json'), 'utf8')) as {
  presets: { key: string; rules: { templates: FrameTemplate[] } }[];
};
const WIT = PRESETS.presets.find((p) => p.key === 'wit-imu')!.rules.templates;

let home = '';
let port = 0;
let proc: ChildProcess | null = null;
let browser: Browser | undefined;
let page: Page;

/** Starts the program on the one port and home folder of this file; answers its page address. */
async function launch(): Promise<string> {
  const child = spawn(executable(), ['--no-window', '--port', String(port), '--demo'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config') },
  });
  proc = child;
  let stderr = '';
  child.stderr!.on('data', (d) => (stderr += d));
  return new Promise<string>((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout! });
    rl.once('line', (line) => resolve(line.trim()));
    child.once('exit', (code) => reject(new Error(`exited with ${code}; stderr: ${stderr}`)));
  });
}

async function stop(): Promise<void> {
  const child = proc;
  proc = null;
  if (!child || child.exitCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
}

beforeAll(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-refusals-'));
  port = await freePort();
  const url = await launch();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(url);
  await page.waitForSelector('[data-testid="status-counters"]');
});

afterAll(async () => {
  await browser?.close();
  await stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

const frames = () => page.$eval('[data-testid="status-counters"]', (el) => Number(el.getAttribute('data-frames')));

describe('templates the parser refuses', () => {
  it('are skipped at import with their name and key; what was imported is said exactly', async () => {
    const badLength = { ...WIT[0], id: 'bad-length', name: '坏长度', boundary: { ...WIT[0].boundary, maxLength: 'abc' } };
    const noBoundary = { id: 'no-boundary', name: '无边界', color: '#fff', enabled: true, fields: [] };
    const file = JSON.stringify({ kind: 'velkor-templates', version: 1, data: { templates: [...WIT, badLength, noBoundary] } });
    const toast = await dropFiles(page, [{ name: 'mixed.json', text: file }]);
    expect(toast.text).toBe(
      `已导入 ${WIT.length} 个，跳过 2 个：模板「坏长度」的 maxLength：类型不对，应为非负整数；模板「无边界」的 boundary：缺少此项`,
    );
    const stored = await until(
      () => page.evaluate(() => JSON.parse(localStorage.getItem('vs.rules') ?? '{"templates":[]}') as { templates: FrameTemplate[] }),
      (r) => r.templates.length === WIT.length,
    );
    expect(stored.templates.map((t) => t.name)).toEqual(WIT.map((t) => t.name));
  });

  it('stored before a restart, one refused template leaves the others decoding and is marked with its reason', async () => {
    // the stored set as an earlier version left it: a refused template among good ones
    await page.evaluate(() => {
      const r = JSON.parse(localStorage.getItem('vs.rules')!) as { templates: Record<string, unknown>[] };
      const first = r.templates[0];
      r.templates.unshift({ ...first, id: 'stored-bad', name: '旧坏模板', boundary: { ...(first.boundary as object), maxLength: 'abc' } });
      localStorage.setItem('vs.rules', JSON.stringify(r));
    });
    await page.goto('about:blank');
    await stop();
    const url = await launch();
    await page.goto(url);
    await page.waitForSelector('[data-testid="status-counters"]');
    expect(await until(frames, (n) => n > 0)).toBeGreaterThan(0);
    const mark = await page.waitForSelector('[data-testid="tpl-refused"]');
    expect(await mark.getAttribute('title')).toBe('解析器拒绝此模板，未参与解码：模板「旧坏模板」的 maxLength：类型不对，应为非负整数');
    expect(await page.textContent('[data-testid="tpl-sync-error"]')).toBe('模板「旧坏模板」的 maxLength：类型不对，应为非负整数');
  });
});
