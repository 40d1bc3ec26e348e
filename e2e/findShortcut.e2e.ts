// Ctrl+F in the program's own window (Xvfb and openbox, keys typed on the X display as a
// keyboard does): while the hex view is a background tab the key is the browser's own find,
// so the words typed next go to the find bar, never into the question box or to the chat
// service; once the hex view is in sight the key opens its search bar. The browser's find
// shows a word from early in a long conversation, and the list, which followed the reply's end,
// stays where the find took it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppWindow, saveShot, until, type AppWindow } from './support';
import { startFakeChatService, streamText, type FakeChatService } from './fakeChatService';

let win: AppWindow;
let page: Page;
let chat: FakeChatService;
let asked = 0;

/** Keys and text typed on the window's display, to the window that has the focus. */
const keyboard = (...args: string[]) => win.desktop.x('xdotool', ...args);

/** What the page has selected once it reads `word` (the browser's find selects its match when its bar closes), else after 5 s. */
const selectionOnceFound = (word: string) =>
  until(
    () => page.evaluate(() => getSelection()?.toString() ?? ''),
    (t) => t === word,
    5_000,
  );

beforeAll(async () => {
  chat = await startFakeChatService();
  win = await openAppWindow({ args: ['--demo'], env: { NO_PROXY: '127.0.0.1', http_proxy: '', HTTP_PROXY: '' } });
  page = win.page;
  if ((await page.$('.ai-chat')) === null) await page.selectOption('[data-testid="panel-picker"]', 'ai');
  await page.waitForSelector('.ai-chat');
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
  await page.fill('[data-testid="set-ai-key"]', 'sk-e2e-find');
  await page.fill('[data-testid="set-ai-base-url"]', chat.base);
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await page.waitForSelector('.ai-chat .ai-input');
  // every question that reaches the service is counted
  for (let i = 0; i < 5; i++)
    chat.scripts.push((res, style) => {
      asked++;
      return streamText('收到')(res, style);
    });
  const [id] = keyboard('search', '--name', '^Velkor\\+$').trim().split('\n');
  keyboard('windowactivate', '--sync', id);
}, 120_000);

afterAll(async () => {
  await win?.close();
  await chat?.close();
});

describe('Ctrl+F in the program window', () => {
  it('is the browser find while the hex view is a background tab, and types nothing into the question box', async () => {
    // the hex view shares the assistant's group, behind it
    const hexTab = page.locator('.dv-tab', { hasText: 'Hex 数据流' });
    expect(await hexTab.count()).toBe(1);
    expect(await page.isVisible('[data-testid="panel-hexview"]')).toBe(false);
    await page.click('.ai-chat .ai-input');
    keyboard('key', '--clearmodifiers', 'ctrl+f');
    // a word the page shows: the browser's find selects where it found it once its bar closes
    keyboard('type', '--delay', '40', 'Hex');
    keyboard('key', 'Return');
    await new Promise((r) => setTimeout(r, 1000));
    expect(await page.$('[data-testid="hex-search"]')).toBeNull();
    expect(await page.inputValue('.ai-chat .ai-input')).toBe('');
    keyboard('key', 'Escape');
    expect(await selectionOnceFound('Hex')).toBe('Hex');
    await saveShot(page, 'find-with-hex-view-behind');
    expect(await page.inputValue('.ai-chat .ai-input')).toBe('');
    expect(await page.locator('.ai-chat .ai-msg.user').count()).toBe(0);
    expect(asked).toBe(0);
  });

  it('opens the hex search once the hex view is in sight', async () => {
    await page.click('.dv-tab:has-text("Hex 数据流")');
    await page.waitForSelector('[data-testid="hex-canvas"]');
    keyboard('key', '--clearmodifiers', 'ctrl+f');
    const input = await page.waitForSelector('[data-testid="hex-search"] input');
    keyboard('type', '--delay', '40', 'AA 55');
    expect(
      await until(
        () => input.inputValue(),
        (v) => v === 'AA 55',
        5_000,
      ),
    ).toBe('AA 55');
    await saveShot(page, 'find-with-hex-view-in-sight');
    expect(asked).toBe(0);
  });

  it('shows a word far back in a conversation that followed its end, and leaves the list there', async () => {
    await page.click('.dv-tab:has-text("AI 助手")');
    await page.waitForSelector('.ai-chat .ai-input');
    chat.scripts.splice(0);
    const lines = ['开头一行：寻回词 ZQXV7'];
    for (let i = 1; i <= 400; i++) lines.push(`第 ${i} 行读数 ${i * 3}`);
    chat.scripts.push(streamText(lines.join('\n\n')));
    await page.fill('.ai-chat .ai-input', '列出读数');
    await page.press('.ai-chat .ai-input', 'Enter');
    const ended = () =>
      page.evaluate(() => {
        const rows = document.querySelectorAll('.ai-chat .ai-msgs > .ai-msg.assistant');
        const last = rows[rows.length - 1];
        return (
          !!last?.textContent?.includes('第 400 行') &&
          !!last.querySelector('.ai-msg-ops') &&
          !document.querySelector('.ai-chat .ai-send.stop')
        );
      });
    expect(await until(ended, (v) => v, 20_000)).toBe(true);
    const list = page.locator('.ai-chat .ai-msgs');
    // at the end of a list far taller than its view
    expect(
      await list.evaluate((el) => el.scrollHeight > 5 * el.clientHeight && el.scrollHeight - el.scrollTop - el.clientHeight < 40),
    ).toBe(true);
    await page.click('.ai-chat .ai-input');
    keyboard('key', '--clearmodifiers', 'ctrl+f');
    keyboard('type', '--delay', '40', 'ZQXV7');
    keyboard('key', 'Return');
    await new Promise((r) => setTimeout(r, 1000));
    keyboard('key', 'Escape');
    expect(await selectionOnceFound('ZQXV7')).toBe('ZQXV7');
    // a moment later the word is still in sight: nothing took the list back to its end
    await new Promise((r) => setTimeout(r, 500));
    const inView = await list.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const word = getSelection()!.getRangeAt(0).getBoundingClientRect();
      return word.height > 0 && word.top >= box.top && word.bottom <= box.bottom;
    });
    await saveShot(page, 'find-far-back-in-conversation');
    expect(inView).toBe(true);
    expect(await page.isVisible('.ai-chat .ai-scroll-btn')).toBe(true);
  });
});
