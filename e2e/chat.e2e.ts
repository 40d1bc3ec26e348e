// The assistant panel and its chat engine against the real executable and a
// loopback fake chat service answering in the OpenAI, Anthropic and Responses
// streamed styles: the user opens the panel from the dock, types and sends.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, saveShot, startApp, until, type App } from './support';
import { answerEvent, endEvent, type ChatStyle } from './fakeChatService';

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

/** A streamed reply of `parts`, `gapMs` apart (0: all written at once), then its usage and the end. */
function reply(
  parts: { reasoning?: string; content?: string }[],
  usage?: { prompt_tokens: number; completion_tokens: number },
  gapMs = 0,
): Script {
  return async (res) => {
    for (const [i, p] of parts.entries()) {
      if (i > 0 && gapMs > 0) await new Promise((r) => setTimeout(r, gapMs));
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

/**
 * The last message when it is a reply: its text without its reasoning, and whether it has
 * ended (a reply gets its message buttons only then).
 */
const lastReply = () =>
  page.evaluate(() => {
    const all = document.querySelectorAll('.ai-chat .ai-msgs > .ai-msg:not(.ai-streaming-only)');
    const last = all[all.length - 1];
    const bubble = last?.classList.contains('assistant') ? last.querySelector('.ai-msg-bubble') : null;
    if (!bubble) return { text: '', thinking: '', aborted: false, error: '', ended: false };
    const copy = bubble.cloneNode(true) as HTMLElement;
    const think = [...copy.querySelectorAll('.ai-think')].map((t) => (t.remove(), t.textContent ?? '')).join('');
    const aborted = !!copy.querySelector('.ai-aborted');
    const error = copy.querySelector('.ai-error')?.textContent ?? '';
    copy.querySelectorAll('.ai-aborted, .ai-error, .md-code-head').forEach((e) => e.remove());
    const ended = !!last.querySelector('.ai-msg-ops') && !document.querySelector('.ai-chat .ai-send.stop');
    return { text: copy.textContent ?? '', thinking: think, aborted, error, ended };
  });
const questions = () => page.locator('.ai-chat .ai-msg.user').count();
/** Sends `text` and returns once it stands in the conversation, so what follows is its reply. */
async function ask(text: string) {
  const before = await questions();
  await page.fill('.ai-chat .ai-input', text);
  await page.press('.ai-chat .ai-input', 'Enter');
  expect(await until(questions, (n) => n > before, 10_000)).toBe(before + 1);
}
/** The reply to the last question once it has ended and reads `text` (the view redraws at most every 150 ms). */
async function settled(text: string) {
  const r = await until(lastReply, (v) => v.ended && v.text === text, 10_000);
  expect(r).toMatchObject({ text, ended: true });
  return r;
}

/** Opens the assistant panel through the dock's panel picker unless it is open. */
async function openAssistant() {
  if ((await page.$('.ai-chat')) === null) await page.selectOption('[data-testid="panel-picker"]', 'ai');
  await page.waitForSelector('.ai-chat');
}

async function usageLine(): Promise<string> {
  await page.click('.ai-chat .ai-icon-btn[title^="会话列表"]');
  const text = await page.textContent('.ai-chat .ai-usage-line.dim');
  await page.click('.ai-side-head button:has-text("收起")');
  return text ?? '';
}

async function openPage() {
  page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => frames.push(String(f.payload)));
  });
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="titlebar"]');
}

beforeAll(async () => {
  server = http.createServer((req, res) => {
    let text = '';
    req.on('data', (d) => (text += d));
    req.on('end', () => {
      const url = req.url ?? '';
      seen.push({
        url,
        auth: String(req.headers.authorization ?? ''),
        apiKey: String(req.headers['x-api-key'] ?? ''),
        body: JSON.parse(text || '{}'),
      });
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
  await openAssistant();
  // without a key the panel only asks for the set-up
  await page.waitForSelector('.ai-chat .ai-empty-wrap');
  // the key goes through the settings dialog into the credential storage
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
  await page.fill('[data-testid="set-ai-key"]', KEY);
  await page.fill('[data-testid="set-ai-base-url"]', ` ${base}/ `);
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await page.waitForSelector('.ai-chat .ai-input');
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await new Promise((r) => server?.close(r));
});

describe('the assistant panel with the real assistant service', () => {
  it('streams a question into a reply with reasoning and counts the usage', async () => {
    scripts.push(
      reply([{ reasoning: 'Thinking…' }, { content: '**Hel' }, { content: 'lo!**' }], { prompt_tokens: 7, completion_tokens: 5 }),
    );
    await ask('你好');
    const r = await settled('Hello!');
    expect(await page.inputValue('.ai-chat .ai-input')).toBe('');
    expect(await page.textContent('.ai-chat .ai-msg.user .ai-msg-text')).toBe('你好');
    expect(r).toMatchObject({ aborted: false, error: '' });
    expect(r.thinking).toMatch(/^▸ 已深度思考（\d+ 秒）Thinking…$/);
    expect(await page.textContent('.ai-chat .ai-msg.assistant strong')).toBe('Hello!');
    const got = seen[seen.length - 1];
    expect(got.auth).toBe(`Bearer ${KEY}`);
    expect(got.body.messages[0].role).toBe('system');
    expect(got.body.messages[got.body.messages.length - 1].content.startsWith('你好')).toBe(true);
    expect(await usageLine()).toBe('累计 7/5 tok（输入/输出）');
    await saveShot(page, 'assistant-reply');
  });

  it('continues a reply that asks for format rules once', async () => {
    scripts.push(reply([{ content: '先看规范。\n[[need:card]]' }]));
    scripts.push(reply([{ content: '\n```velkor-card\n{}\n```' }]));
    const before = seen.length;
    await ask('帮我做一个按钮卡片');
    // the marker is hidden and the block is a card with its button
    await settled('先看规范。生成的控制卡片{}写入控制画布');
    const cont = seen[before + 1].body.messages;
    expect(cont[cont.length - 2]).toEqual({ role: 'assistant', content: '先看规范。' });
    expect(cont[cont.length - 1].role).toBe('user');
    expect(seen).toHaveLength(before + 2);
  });

  it('stops a streaming reply soon after the stop button', async () => {
    scripts.push(endless);
    await ask('长一点');
    await until(lastReply, (r) => r.text.length >= 3, 10_000);
    expect(await page.isDisabled('.ai-chat .ai-input')).toBe(true);
    const ms = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const t0 = performance.now();
          const seenGone = new MutationObserver(() => {
            if (document.querySelector('.ai-chat .ai-send.stop')) return;
            seenGone.disconnect();
            resolve(performance.now() - t0);
          });
          seenGone.observe(document.querySelector('.ai-chat')!, { subtree: true, childList: true, attributes: true });
          (document.querySelector('.ai-chat .ai-send.stop') as HTMLButtonElement).click();
        }),
    );
    console.log(`stop button to end of reply: ${ms.toFixed(1)} ms`);
    expect(ms).toBeLessThan(250);
    expect((await lastReply()).aborted).toBe(true);
  });

  it('says how long a service that fell silent after its first text keeps the reply waiting', async () => {
    let resume = () => {};
    scripts.push((res) => {
      sse(res, delta({ content: '第一句' }));
      resume = () => reply([{ content: '第二句' }])(res);
    });
    await ask('慢一点');
    await until(lastReply, (r) => r.text === '第一句', 10_000);
    const note = '.ai-chat .ai-msg.assistant .ai-wait-note';
    const read = () =>
      page.evaluate((sel) => {
        const bubble = document.querySelector(sel)?.closest('.ai-msg-bubble');
        return { note: document.querySelector(sel)?.textContent ?? '', text: bubble?.querySelector('.ai-content')?.textContent ?? '' };
      }, note);
    expect(await page.$(note)).toBeNull();
    const shown = await until(read, (r) => r.note !== '', 8_000);
    expect(shown).toEqual({ note: expect.stringMatching(/^等待服务回复 · [3-9] 秒$/), text: '第一句' });
    await saveShot(page, 'assistant-silent-service');
    resume();
    expect(await settled('第一句第二句')).toMatchObject({ aborted: false, error: '' });
    expect(await page.$(note)).toBeNull();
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
      want: { text: 'Claude-style', thinking: /Hmm$/ },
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
      want: { text: 'Responses', thinking: /^$/ },
    },
  ])('streams a reply in the $format style', async ({ format, url, script, want }) => {
    await page.click('.titlebar button[title="设置"]');
    await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
    await page.selectOption('[data-testid="set-ai-format"]', format);
    await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
    const before = Number(/累计 (\d+)\//.exec(await usageLine())![1]);
    scripts.push(script);
    await ask(`style ${format}`);
    const r = await settled(want.text);
    expect(r.thinking).toMatch(want.thinking);
    const got = seen[seen.length - 1];
    expect(got.url).toBe(url);
    expect(format === 'anthropic' ? got.apiKey : got.auth).toBe(format === 'anthropic' ? KEY : `Bearer ${KEY}`);
    expect(Number(/累计 (\d+)\//.exec(await usageLine())![1])).toBe(before + 2);
  });

  it.each(['chat', 'anthropic', 'responses'] as ChatStyle[])(
    'draws a continued reply as it stores it, without a gap, in the %s style',
    async (style) => {
      await page.click('.titlebar button[title="设置"]');
      await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
      await page.selectOption('[data-testid="set-ai-format"]', style);
      await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
      const part =
        (text: string): Script =>
        (res) => {
          answerEvent(res, style, text);
          endEvent(res, style);
        };
      scripts.push(part('先看规范。\n[[need:card]]'), part('规范已读。'));
      await ask(`接着说 ${style}`);
      await settled('先看规范。规范已读。');
      // as the user sees it: no line break and no space where the continuation meets the text
      const seen = await page.evaluate(() => {
        const all = document.querySelectorAll('.ai-chat .ai-msg.assistant .ai-content');
        return (all[all.length - 1] as HTMLElement).innerText;
      });
      expect(seen).toBe('先看规范。规范已读。');
      const stored = await page.evaluate(() => localStorage.getItem('vs.aiSessions') ?? '');
      expect(stored).toContain('"content":"先看规范。规范已读。"');
      await saveShot(page, `continued-reply-${style}`);
    },
  );

  it('keeps the conversation over a reload and the key out of storage and events', async () => {
    const texts = () => page.$$eval('.ai-chat .ai-msg.user .ai-msg-text', (els) => els.map((e) => e.textContent));
    const before = await texts();
    expect(before).toContain('你好');
    await page.reload();
    await page.waitForSelector('[data-testid="titlebar"]');
    await openAssistant();
    await page.waitForSelector('.ai-chat .ai-msg.user');
    expect(await texts()).toEqual(before);
    const stored = await page.evaluate(() => Object.entries(localStorage).join('\n'));
    expect(stored).toContain('Hello!');
    expect(stored).not.toContain(KEY);
    expect(frames.some((f) => f.includes('ai:chunk'))).toBe(true);
    expect(frames.filter((f) => f.includes('"ai:') && f.includes(KEY))).toEqual([]);
  });
});

describe('output blocks in replies', () => {
  const fence = (lang: string, body: unknown) => `\n\`\`\`${lang}\n${JSON.stringify(body)}\n\`\`\`\n`;
  /**
   * Presses a button of the card that holds `holding` and returns the card's result text. Found by
   * what it holds: an earlier reply's card may have the same button, and the new one may not be drawn yet.
   */
  async function pressOnCard(label: string, holding: string): Promise<string> {
    const card = page.locator('.ai-chat .ai-msg.assistant .ai-tpl-block', {
      has: page.locator(`button:has-text("${label}")`),
      hasText: holding,
    });
    await card.locator(`button:has-text("${label}")`).click();
    return (await card.locator('.ai-tpl-ok, .ai-tpl-err').textContent()) ?? '';
  }

  beforeAll(async () => {
    // the format tests above leave the Responses style selected
    await page.click('.titlebar button[title="设置"]');
    await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
    await page.selectOption('[data-testid="set-ai-format"]', 'chat');
    await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  });

  it('writes a template block into the templates panel, disabled', async () => {
    const block = {
      name: 'AI 温度帧',
      boundary: { mode: 'fixedLength', headerBytes: ['0xAA', '0x55'], fixedLength: 6 },
      fields: [{ name: '温度', type: 'int16', offset: 2 }],
    };
    // the block's end comes in the last chunk, a moment after its start, as from a slow service:
    // the card's button must hold the whole block as soon as it shows
    const text = `这是识别出的帧：${fence('velkor-template', block)}`;
    scripts.push(reply([{ content: text.slice(0, 38) }, { content: text.slice(38) }], undefined, 40));
    await ask('帮我识别这个协议');
    expect(await pressOnCard('写入协议模板', 'AI 温度帧')).toBe('模板「AI 温度帧」已写入协议模板（默认停用，请在协议模板面板启用）');
    const row = page.locator('[data-testid="panel-templates"] [data-testid="tpl-group-row"]', { hasText: 'AI 温度帧' });
    await row.waitFor({ state: 'attached' });
    expect(await row.locator('[data-testid="tpl-group-check"]').isChecked()).toBe(false);
    await saveShot(page, 'assistant-template-card');
  });

  it('adds a command block to the "AI 生成" group of the command library', async () => {
    scripts.push(
      reply([{ content: `可以这样读温度：${fence('velkor-command', { name: '读温度', template: 'READ TEMP', sendMode: 'ascii' })}` }]),
    );
    await ask('生成一个读温度的命令');
    expect(await pressOnCard('加入命令库', '读温度')).toBe('命令「读温度」已加入命令库的「AI 生成」分组');
    if ((await page.$('[data-testid="command-tree"]')) === null)
      await page.locator('[data-testid="toggle-sidebar"]').first().click({ force: true });
    const group = page.locator('[data-testid="command-tree"] .tree-group', {
      has: page.locator('[data-testid="tree-group"]', { hasText: 'AI 生成' }),
    });
    await group.locator('[data-testid="tree-command"]', { hasText: '读温度' }).waitFor({ state: 'attached' });
  });

  it('draws a card result that succeeded in the success colour, not in the accent near the error colour', async () => {
    scripts.push(reply([{ content: `加一个按钮：${fence('velkor-card', { type: 'button', name: '复位', template: 'RST' })}` }]));
    await ask('生成一个复位按钮');
    expect(await pressOnCard('写入控制画布', '复位')).toMatch(/已写入控制页「.+」/);
    const colours = await page.evaluate(() => {
      // each variable's colour as the page resolves it
      const resolved = (v: string) => {
        const probe = document.createElement('span');
        probe.style.color = `var(${v})`;
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      };
      const ok = [...document.querySelectorAll('.ai-chat .ai-msg.assistant .ai-tpl-ok')].at(-1)!;
      return { drawn: getComputedStyle(ok).color, ok: resolved('--ok'), accent: resolved('--accent'), danger: resolved('--danger') };
    });
    expect(colours.drawn).toBe(colours.ok);
    expect(colours.ok).not.toBe(colours.accent);
    expect(colours.ok).not.toBe(colours.danger);
    await saveShot(page, 'assistant-card-written');
  });
});
