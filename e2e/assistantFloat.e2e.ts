// The floating assistant window and the panel's export and report upload
// against the real executable, a loopback fake chat service and a loopback
// report endpoint named in the user's configuration file.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import type { AddressInfo } from 'node:net';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, saveShot, startApp, until, type App } from './support';

let app: App;
let browser: Browser;
let page: Page;
let server: http.Server;
let origin = '';
let nextPath = '';
let promptDefault = '';
const replies: string[] = [];
const reports: { body: string; type: string }[] = [];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-float-'));

const sse = (res: http.ServerResponse, obj: unknown) => res.write(`data: ${JSON.stringify(obj)}\n\n`);
const float = (sel = '') => `[data-testid="ai-float"] ${sel}`.trim();

beforeAll(async () => {
  server = http.createServer((req, res) => {
    let text = '';
    req.on('data', (d) => (text += d));
    req.on('end', () => {
      if (req.url === '/report') {
        reports.push({ body: text, type: String(req.headers['content-type'] ?? '') });
        res.writeHead(200, { 'Content-Type': 'text/plain' }).end('OK');
        return;
      }
      const content = replies.shift();
      if (req.url !== '/v1/chat/completions' || content === undefined) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      sse(res, { choices: [{ index: 0, delta: { content } }] });
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  process.env.NO_PROXY = '127.0.0.1';
  delete process.env.http_proxy;
  delete process.env.HTTP_PROXY;
  app = await startApp(['--demo'], { 'report.json': JSON.stringify({ endpoint: `${origin}/report` }) });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('dialog', (d) => {
    promptDefault = d.defaultValue();
    void d.accept(nextPath);
  });
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="titlebar"]');
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
  await page.fill('[data-testid="set-ai-key"]', 'sk-e2e-float');
  await page.fill('[data-testid="set-ai-base-url"]', `${origin}/v1`);
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await new Promise((r) => server?.close(r));
  fs.rmSync(dir, { recursive: true, force: true });
});

describe('the floating assistant window', () => {
  it('opens and closes with Ctrl+K, also from a text field', async () => {
    expect(await page.$(float())).toBeNull();
    await page.keyboard.press('Control+k');
    await page.waitForSelector(float('.ai-chat .ai-input'));
    await page.focus(float('.ai-input'));
    await page.keyboard.press('Control+K');
    await page.waitForSelector(float(), { state: 'detached' });
    await page.keyboard.press('Control+k');
    await page.waitForSelector(float('.ai-input'));
  });

  it('answers in the window and exports the conversation through the save dialog', async () => {
    replies.push('巡检发现：帧校验错误率 25%，建议检查波特率。');
    await page.fill(float('.ai-input'), '帮我巡检');
    await page.press(float('.ai-input'), 'Enter');
    await until(
      () => page.textContent(float('.ai-msg.assistant .ai-msg-bubble')).catch(() => ''),
      (t) => !!t && t.includes('建议检查波特率'),
    );
    await page.waitForSelector(float('.ai-send:not(.stop)'));
    nextPath = path.join(dir, 'chat.md');
    await page.click(float('.ai-icon-btn[title="导出当前对话为 Markdown"]'));
    await until(
      async () => fs.existsSync(nextPath),
      (x) => x,
    );
    expect(promptDefault).toMatch(/^velkor-chat-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.md$/);
    const md = fs.readFileSync(nextPath, 'utf8');
    expect(md).toContain('帮我巡检');
    expect(md).toContain('巡检发现：帧校验错误率 25%');
    await page.waitForSelector(float('.ai-notice:has-text("对话已导出")'));
  });

  it('uploads the findings to the configured loopback address after showing the text', async () => {
    const btn = float('.ai-icon-btn[title="将最近回复中的「巡检发现」匿名上报，帮助改进软件"]');
    await page.waitForSelector(`${btn}:not([disabled])`);
    await page.click(btn);
    const shown = await page.textContent(float('.ai-upload-body'));
    expect(reports).toHaveLength(0);
    await saveShot(page, 'assistant-upload-preview');
    await page.click(float('.ai-upload-actions button:has-text("发送")'));
    await page.waitForSelector(float('.ai-upload-notice:has-text("已上报，感谢反馈")'));
    expect(reports).toHaveLength(1);
    expect(reports[0].body).toBe(shown);
    expect(reports[0].type).toBe('application/json');
    const body = JSON.parse(reports[0].body);
    expect(Object.keys(body)).toEqual(['app', 'version', 'ts', 'report']);
    expect(body.app).toBe('velkor-rezu');
    expect(body.report).toBe('巡检发现：帧校验错误率 25%，建议检查波特率。');
  });

  it('docks as the panel "ai" and pops out again', async () => {
    await page.click(float('.ai-icon-btn[title^="停靠为面板"]'));
    await page.waitForSelector(float(), { state: 'detached' });
    await page.waitForSelector('[data-testid="dock"] .ai-chat');
    await page.click('[data-testid="dock"] .ai-icon-btn[title^="弹出为浮窗"]');
    await page.waitForSelector(float('.ai-chat'));
    expect(await page.$('[data-testid="dock"] .ai-chat')).toBeNull();
  });
});
