// The assistant's chat engine against the real executable and a loopback fake
// chat service answering in the OpenAI streamed style. The page has no chat
// panel yet, so the test reaches the engine through its bundle: the served
// script is patched to hand the engine object to the test.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, startApp, until, type App } from './support';

const KEY = 'sk-e2e-chat-secret';

interface Seen {
  url: string;
  auth: string;
  apiKey: string;
  body: { messages: { role: string; content: string }[]; stream?: boolean };
}
type Script = (res: http.ServerResponse) => void;

let app: App;
let browser: Browser;
let page: Page;
let server: http.Server;
let base = '';
const seen: Seen[] = [];
const scripts: Script[] = [];
const frames: string[] = [];

const sse = (res: http.ServerResponse, obj: unknown) => res.write(`data: ${JSON.stringify(obj)}\n\n`);
const delta = (d: Record<string, string>) => ({ choices: [{ index: 0, delta: d }] });

function reply(parts: { reasoning?: string; content?: string }[], usage?: { prompt_tokens: number; completion_tokens: number }): Script {
  return (res) => {
    for (const p of parts) {
      if (p.reasoning) sse(res, delta({ reasoning_content: p.reasoning }));
      if (p.content) sse(res, delta({ content: p.content }));
    }
    if (usage) sse(res, { choices: [], usage });
    res.end('data: [DONE]\n\n');
  };
}

/** A reply that trickles a chunk every 20 ms and never ends by itself. */
const endless: Script = (res) => {
  const timer = setInterval(() => sse(res, delta({ content: '.' })), 20);
  res.on('close', () => clearInterval(timer));
};

type EngineSnap = {
  streaming: boolean;
  activeId: string;
  sessions: { id: string; messages: { role: string; content: string; reasoning?: string; aborted?: boolean; conts?: number; error?: string }[] }[];
};

const snap = () =>
  page.evaluate(() => {
    const e = (globalThis as unknown as { __vsChatEngine: { getSnapshot(): unknown } }).__vsChatEngine;
    return JSON.parse(JSON.stringify(e.getSnapshot())) as EngineSnap;
  });
const lastReply = async () => {
  const s = await snap();
  const msgs = s.sessions.find((x) => x.id === s.activeId)!.messages;
  return msgs[msgs.length - 1];
};
const ask = (text: string) =>
  page.evaluate((t) => {
    void (globalThis as unknown as { __vsChatEngine: { sendText(t: string): Promise<void> } }).__vsChatEngine.sendText(t);
  }, text);
const idle = () => until(snap, (s) => !s.streaming, 10_000);

async function openPage() {
  // hand the engine object to the test: the engine's member list starts "return{init:"
  await page.route(/\/assets\/App-[^/]+\.js$/, async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace(/return\{init:/, 'return globalThis.__vsChatEngine={init:');
    await route.fulfill({ response: res, body });
  });
  page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => frames.push(String(f.payload)));
  });
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="titlebar"]');
  await page.waitForFunction(() => !!(globalThis as unknown as { __vsChatEngine?: unknown }).__vsChatEngine);
}

beforeAll(async () => {
  server = http.createServer((req, res) => {
    let text = '';
    req.on('data', (d) => (text += d));
    req.on('end', () => {
      const url = req.url ?? '';
      seen.push({ url, auth: String(req.headers.authorization ?? ''), apiKey: String(req.headers['x-api-key'] ?? ''), body: JSON.parse(text || '{}') });
      const script = scripts.shift();
      if (!['/v1/chat/completions', '/v1/messages', '/v1/responses'].includes(url) || !script) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      script(res);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  process.env.NO_PROXY = '127.0.0.1';
  delete process.env.http_proxy;
  delete process.env.HTTP_PROXY;
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  page = await browser.newPage();
  await openPage();
  // the key goes through the settings dialog into the credential storage
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
  await page.fill('[data-testid="set-ai-key"]', KEY);
  await page.fill('[data-testid="set-ai-base-url"]', ` ${base}/ `);
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await new Promise((r) => server?.close(r));
});

describe('the chat engine with the real assistant service', () => {
  it('streams a question into a reply with reasoning and counts the usage', async () => {
    scripts.push(reply([{ reasoning: 'Thinking…' }, { content: 'Hel' }, { content: 'lo!' }], { prompt_tokens: 7, completion_tokens: 5 }));
    await ask('你好');
    await idle();
    const r = await lastReply();
    expect(r).toMatchObject({ role: 'assistant', content: 'Hello!', reasoning: 'Thinking…' });
    expect(r.error).toBeUndefined();
    const got = seen[seen.length - 1];
    expect(got.auth).toBe(`Bearer ${KEY}`);
    expect(got.body.messages[0].role).toBe('system');
    expect(got.body.messages[got.body.messages.length - 1].content.startsWith('你好')).toBe(true);
    const usage = await page.evaluate(() => (globalThis as unknown as { __vsChatEngine: { usageTotals(): unknown } }).__vsChatEngine.usageTotals());
    expect(usage).toEqual({ prompt: 7, completion: 5 });
  });

  it('continues a reply that asks for format rules once', async () => {
    scripts.push(reply([{ content: '先看规范。\n[[need:card]]' }]));
    scripts.push(reply([{ content: '\n```velkor-card\n{}\n```' }]));
    const before = seen.length;
    await ask('帮我做一个按钮卡片');
    await until(async () => seen.length, (n) => n >= before + 2, 10_000);
    await idle();
    const r = await lastReply();
    expect(r.conts).toBe(1);
    expect(r.content).toBe('先看规范。\n```velkor-card\n{}\n```');
    const cont = seen[before + 1].body.messages;
    expect(cont[cont.length - 2]).toEqual({ role: 'assistant', content: '先看规范。' });
    expect(cont[cont.length - 1].role).toBe('user');
    expect(seen).toHaveLength(before + 2);
  });

  it('stops a streaming reply soon after an abort', async () => {
    scripts.push(endless);
    await ask('长一点');
    await until(lastReply, (r) => r.content.length >= 3, 10_000);
    const ms = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const e = (globalThis as unknown as { __vsChatEngine: { abort(): void; subscribe(l: () => void): () => void; getSnapshot(): { streaming: boolean } } })
            .__vsChatEngine;
          const t0 = performance.now();
          const off = e.subscribe(() => {
            if (e.getSnapshot().streaming) return;
            off();
            resolve(performance.now() - t0);
          });
          e.abort();
        }),
    );
    console.log(`abort to end of reply: ${ms.toFixed(1)} ms`);
    expect(ms).toBeLessThan(250);
    expect((await lastReply()).aborted).toBe(true);
  });

  it.each([
    {
      format: 'anthropic',
      url: '/v1/messages',
      script: ((res) => {
        sse(res, { type: 'message_start', message: { id: 'm' } });
        sse(res, { type: 'content_block_delta', index: 0, delta: { type: 'thinking_delta', thinking: 'Hmm' } });
        sse(res, { type: 'content_block_delta', index: 1, delta: { type: 'text_delta', text: 'Claude-style' } });
        sse(res, { type: 'message_delta', usage: { input_tokens: 2, output_tokens: 3 } });
        sse(res, { type: 'message_stop' });
        res.end();
      }) as Script,
      want: { content: 'Claude-style', reasoning: 'Hmm' },
    },
    {
      format: 'responses',
      url: '/v1/responses',
      script: ((res) => {
        sse(res, { type: 'response.output_text.delta', delta: 'Resp' });
        sse(res, { type: 'response.output_text.delta', delta: 'onses' });
        sse(res, { type: 'response.completed', usage: { input_tokens: 2, output_tokens: 3 } });
        res.end();
      }) as Script,
      want: { content: 'Responses' },
    },
  ])('streams a reply in the $format style', async ({ format, url, script, want }) => {
    await page.click('.titlebar button[title="设置"]');
    await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
    await page.selectOption('[data-testid="set-ai-format"]', format);
    await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
    const before = await page.evaluate(() => (globalThis as unknown as { __vsChatEngine: { usageTotals(): { prompt: number } } }).__vsChatEngine.usageTotals());
    scripts.push(script);
    await ask(`style ${format}`);
    await idle();
    expect(await lastReply()).toMatchObject(want);
    const got = seen[seen.length - 1];
    expect(got.url).toBe(url);
    expect(format === 'anthropic' ? got.apiKey : got.auth).toBe(format === 'anthropic' ? KEY : `Bearer ${KEY}`);
    const after = await page.evaluate(() => (globalThis as unknown as { __vsChatEngine: { usageTotals(): { prompt: number } } }).__vsChatEngine.usageTotals());
    expect(after.prompt).toBe(before.prompt + 2);
  });

  it('keeps the sessions over a reload and the key out of storage and events', async () => {
    const before = await snap();
    await page.reload();
    await page.waitForFunction(() => !!(globalThis as unknown as { __vsChatEngine?: unknown }).__vsChatEngine);
    const after = await snap();
    expect(after.activeId).toBe(before.activeId);
    expect(after.sessions[0].messages.map((m) => m.content)).toEqual(before.sessions[0].messages.map((m) => m.content));
    const stored = await page.evaluate(() => Object.entries(localStorage).join('\n'));
    expect(stored).toContain('Hello!');
    expect(stored).not.toContain(KEY);
    expect(frames.some((f) => f.includes('ai:chunk'))).toBe(true);
    expect(frames.filter((f) => f.includes('"ai:') && f.includes(KEY))).toEqual([]);
  });
});
