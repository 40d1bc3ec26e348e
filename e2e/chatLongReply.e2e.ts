// Long replies in the assistant panel against the real executable and a loopback
// fake chat service: a 2 MB reply streams, ends, draws and is switched back to
// without a long task on the page's main thread, and the conversations stay in
// local storage (each text once), or the user is told at once which would not.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { animationFrames, launchBrowser, openAppWindow, saveShot, startApp, until, type App, type AppWindow } from './support';
import { longestOf, traceTasks, type PageTasks } from './pageTasks';
import {
  blockQuote,
  cjkRun,
  codeBlock,
  codeLine,
  longReply,
  mixedReply,
  nestedLists,
  numberedList,
  oneLine,
  plainLines,
  startFakeChatService,
  streamText,
  tableReply,
  type FakeChatService,
} from './fakeChatService';

// The page's own work in one task may not take longer than this (the time a user notices as a
// stall), scaled by how much slower than the machine it was set on the page runs a fixed piece of
// work now. The engine's full collections of the page's heap inside a task are not the page's
// work: they are logged beside it (pageTasks.ts says why).
const LONG_TASK_MS = 200;
// median of `calibrate` on the 8-core machine the budget was set on
const REFERENCE_CALIBRATION_MS = 12;

let app: App;
let browser: Browser;
let page: Page;
// the browser that traces the page's tasks
let tracer: Browser;
let chat: FakeChatService;
let budget = LONG_TASK_MS;

const MB2 = 2_000_000;
const MB15 = 1_500_000;

/** The page's median time for a fixed piece of work (JSON out and back), for the budget's scale. */
const calibrate = () =>
  page.evaluate(() => {
    const data = Array.from({ length: 20_000 }, (_, i) => ({ i, name: 'frame ' + i, v: [i, i * 2, i * 3] }));
    const runs: number[] = [];
    for (let k = 0; k < 7; k++) {
      const t = performance.now();
      JSON.parse(JSON.stringify(data));
      runs.push(performance.now() - t);
    }
    return runs.sort((a, b) => a - b)[3];
  });

/**
 * The budget for a phase just measured: scaled by the slower of the start's calibration and one
 * made now, as a shared machine's speed can change between the two.
 */
async function budgetAfterPhase() {
  const now = await calibrate();
  const scaled = LONG_TASK_MS * Math.max(1, now / REFERENCE_CALIBRATION_MS);
  if (scaled > budget) console.log(`calibration now ${now.toFixed(1)} ms: long-task budget ${scaled.toFixed(0)} ms`);
  return Math.max(budget, scaled);
}

const pageNow = () => page.evaluate(() => performance.now());
/**
 * For phases [name, from, to] (page time): the page's longest own work in a task of each (0 for
 * none), and a line naming each one's longest full collection in a task, for the log.
 */
function phaseTasks(tasks: PageTasks, phases: [string, number, number][]) {
  const longest = phases.map(([, from, to]) => longestOf(tasks.between(from, to)));
  return {
    work: longest.map((l) => l.work),
    note: 'longest full collection in a task: ' + phases.map(([name], i) => `${name} ${longest[i].collecting.toFixed(0)} ms`).join(', '),
  };
}

const replyEnded = () =>
  page.evaluate(() => {
    const all = document.querySelectorAll('.ai-chat .ai-msgs > .ai-msg');
    const last = all[all.length - 1];
    return (
      !!last?.classList.contains('assistant') && !!last.querySelector('.ai-msg-ops') && !document.querySelector('.ai-chat .ai-send.stop')
    );
  });
// The looks below read the text of a reply's first and last two pieces, never of a whole long
// reply: the whole text of a drawn 2 MB reply is a new string of megabytes on each look, ten
// looks a second while a test waits, and collecting that garbage took the page's thread in the
// very tasks measured.
/** The text of the first and last two pieces of each reply bubble; the whole of a short reply. */
const bubbleEnds = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('.ai-chat .ai-msg.assistant .ai-msg-bubble')].map((b) => {
      const pieces = [...b.querySelectorAll('.ai-piece')];
      const text = (list: Element[]) => list.map((p) => p.textContent ?? '').join('');
      return { head: text(pieces.slice(0, 2)), tail: text(pieces.slice(-2)) };
    }),
  );
/** The text of the first short reply that holds `tag`. */
const drawnText = async (tag: string) => (await bubbleEnds()).find((b) => b.head.includes(tag))?.head ?? '';
/** The reply holding `tag` is drawn whole: its first and its last line. */
const drawnWhole = async (tag: string) =>
  (await bubbleEnds()).some((b) => b.head.includes(`${tag} 开始`) && b.tail.includes(`${tag} 结束`));

/** Waits up to 30 s for the reply holding `tag` to be drawn whole; answers whether it was. */
const untilDrawnWhole = (tag: string) =>
  until(
    () => drawnWhole(tag),
    (v) => v,
    30_000,
  );

async function openSessions() {
  if ((await page.$('[data-testid="ai-side"]')) === null) await page.click('.ai-chat .ai-icon-btn[title^="会话列表"]');
  await page.waitForSelector('[data-testid="ai-side"]');
}
async function newChat() {
  await openSessions();
  await page.click('[data-testid="ai-side"] .ai-side-head button:has-text("新对话")');
  await page.waitForSelector('[data-testid="ai-side"]', { state: 'detached' });
}
async function switchTo(title: string) {
  await openSessions();
  await page.click(`[data-testid="ai-side"] .ai-side-item:has(.ai-side-title:text-is("${title}"))`);
  await page.waitForSelector('[data-testid="ai-side"]', { state: 'detached' });
}
const sessionTitles = async () => {
  await openSessions();
  const titles = await page.$$eval('[data-testid="ai-side"] .ai-side-title', (els) => els.map((e) => e.textContent ?? ''));
  await page.click('[data-testid="ai-side"] .ai-side-head button:has-text("收起")');
  return titles;
};

/** Sends a question; resolves once the question stands in the conversation. */
async function ask(text: string) {
  const before = await page.locator('.ai-chat .ai-msg.user').count();
  await page.fill('.ai-chat .ai-input', text);
  await page.press('.ai-chat .ai-input', 'Enter');
  await until(
    () => page.locator('.ai-chat .ai-msg.user').count(),
    (n) => n > before,
    10_000,
  );
}

/**
 * A short question after a long reply: the page time before its Enter and once its answer is
 * drawn and the reply has ended, and how long the answer took.
 */
async function askShortQuestion() {
  chat.scripts.push(streamText('短回答：**收到**'));
  const from = await pageNow();
  const asked = Date.now();
  await ask('再问一句');
  await until(
    async () => (await drawnText('短回答')).includes('收到') && (await replyEnded()),
    (v) => v,
    30_000,
  );
  const answeredMs = Date.now() - asked;
  return { from, to: await pageNow(), answeredMs };
}

/** The stored sessions as the page's storage holds them: per title, its stored characters and messages. */
const storedSessions = () =>
  page.evaluate(() => {
    const list = JSON.parse(localStorage.getItem('vs.aiSessions') ?? '{"sessions":[]}') as {
      sessions: { id: string; title: string; messages?: unknown[]; messagesKey?: string }[];
    };
    return list.sessions.map((s) => {
      const own = s.messagesKey ? localStorage.getItem(s.messagesKey) : null;
      const messages = (own === null ? s.messages : JSON.parse(own)) as { content: string }[] | undefined;
      return {
        title: s.title,
        chars: own?.length ?? JSON.stringify(s.messages).length,
        contents: (messages ?? []).map((m) => m.content.length),
      };
    });
  });

async function openAssistant() {
  if ((await page.$('.ai-chat')) === null) await page.selectOption('[data-testid="panel-picker"]', 'ai');
  await page.waitForSelector('.ai-chat');
}

/** Points the assistant at the fake service in the API style `format`. */
async function setService(format = 'chat') {
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
  await page.fill('[data-testid="set-ai-key"]', 'sk-e2e-long');
  await page.fill('[data-testid="set-ai-base-url"]', chat.base);
  await page.selectOption('[data-testid="set-ai-format"]', format);
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await page.waitForSelector('.ai-chat .ai-input');
}

/** The page's long-task budget from a calibration made now. */
async function calibrateBudget() {
  const calibration = await calibrate();
  budget = LONG_TASK_MS * Math.max(1, calibration / REFERENCE_CALIBRATION_MS);
  console.log(`calibration ${calibration.toFixed(1)} ms: long-task budget ${budget.toFixed(0)} ms`);
}

beforeAll(async () => {
  chat = await startFakeChatService();
  process.env.NO_PROXY = '127.0.0.1';
  delete process.env.http_proxy;
  delete process.env.HTTP_PROXY;
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  tracer = browser;
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(app.url);
  await page.waitForSelector('[data-testid="titlebar"]');
  await openAssistant();
  await setService();
  await calibrateBudget();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  await chat?.close();
});

/** From now on the page notes the moment (Date.now) the stop button goes after it showed. */
const watchStopButton = () =>
  page.evaluate(() => {
    const w = window as unknown as { __stopGoneAt: number };
    w.__stopGoneAt = 0;
    let seen = false;
    const watch = new MutationObserver(() => {
      if (document.querySelector('.ai-chat .ai-send.stop')) seen = true;
      if (!seen || document.querySelector('.ai-chat .ai-send.stop')) return;
      w.__stopGoneAt = Date.now();
      watch.disconnect();
    });
    watch.observe(document.querySelector('.ai-chat')!, { subtree: true, childList: true, attributes: true });
  });
const stopGoneAt = () => page.evaluate(() => (window as unknown as { __stopGoneAt: number }).__stopGoneAt);

describe('long replies in the assistant panel', () => {
  it('keeps three small conversations apart', async () => {
    for (const [i, q] of ['小问题一', '小问题二', '小问题三'].entries()) {
      if (i > 0) await newChat();
      chat.scripts.push(streamText(`回答${i + 1}：**好**`));
      await ask(q);
      await until(replyEnded, (v) => v, 10_000);
    }
    expect(await sessionTitles()).toEqual(['小问题三', '小问题二', '小问题一']);
  });

  it('streams, ends and draws a 2 MB reply, and answers the next question, without a long task', async () => {
    await newChat();
    const text = longReply(MB2, 'LONG-A');
    let closedAt = 0;
    chat.scripts.push(streamText(text, { ended: (at) => (closedAt = at) }));
    await watchStopButton();
    const trace = await traceTasks(tracer, page);
    const t0 = await pageNow();
    await ask('写一份很长的协议说明');
    await until(
      async () => closedAt,
      (v) => v > 0,
      60_000,
    );
    const t1 = await pageNow();
    expect(await until(replyEnded, (v) => v, 60_000)).toBe(true);
    expect(await untilDrawnWhole('LONG-A')).toBe(true);
    const t2 = await pageNow();
    const stopLag = (await stopGoneAt()) - closedAt;
    // the list still follows the reply's end, as it does for a short one
    const atEnd = () =>
      page.evaluate(() => {
        const list = document.querySelector('.ai-chat .ai-msgs')!;
        return list.scrollHeight - list.scrollTop - list.clientHeight < 40 && !document.querySelector('.ai-chat .ai-scroll-btn');
      });
    expect(await until(atEnd, (v) => v, 5_000)).toBe(true);
    await saveShot(page, 'assistant-long-reply');
    const stored = (await storedSessions()).find((x) => x.title === '写一份很长的协议说明');
    console.log(`stored characters of the session with the 2 MB reply: ${stored?.chars ?? 'none'}`);

    const asked = await askShortQuestion();
    const measured = phaseTasks(await trace.stop(), [
      ['streaming', t0, t1],
      ['ending and drawing', t1, t2],
      ['next question', asked.from, asked.to],
    ]);
    const [streaming, ending, next] = measured.work;
    console.log(
      `2 MB reply: longest task streaming ${streaming.toFixed(0)} ms, ending and drawing ${ending.toFixed(0)} ms; ` +
        `stop button gone ${stopLag} ms after the stream closed; ` +
        `next question answered in ${asked.answeredMs} ms, longest task ${next.toFixed(0)} ms; ${measured.note}`,
    );
    const phaseBudget = await budgetAfterPhase();
    expect(streaming, 'longest task while streaming').toBeLessThanOrEqual(phaseBudget);
    expect(ending, 'longest task while ending and drawing').toBeLessThanOrEqual(phaseBudget);
    expect(next, 'longest task of the next question').toBeLessThanOrEqual(phaseBudget);
    // the page keeps up with the stream: the stop button goes with its end, not seconds later
    expect(stopLag).toBeLessThan(10 * phaseBudget);
  }, 180_000);

  it('switches away from the 2 MB reply and back without a long task', async () => {
    await switchTo('小问题一');
    await until(
      () => drawnText('回答1'),
      (t) => t.includes('好'),
      10_000,
    );
    const trace = await traceTasks(tracer, page);
    const t0 = await pageNow();
    await switchTo('写一份很长的协议说明');
    expect(await untilDrawnWhole('LONG-A')).toBe(true);
    const t1 = await pageNow();
    const measured = phaseTasks(await trace.stop(), [['switching', t0, t1]]);
    const [switching] = measured.work;
    console.log(
      `switching back to the 2 MB reply: longest task ${switching.toFixed(0)} ms, drawn whole in ${(t1 - t0).toFixed(0)} ms; ` +
        measured.note,
    );
    expect(switching).toBeLessThanOrEqual(await budgetAfterPhase());
    await saveShot(page, 'assistant-long-reply-switched-back');
  }, 120_000);

  it('stores five conversations with two long replies, each text once, over a reload', async () => {
    await newChat();
    chat.scripts.push(streamText(longReply(MB15, 'LONG-B')));
    await ask('再写一份 1.5 MB 的说明');
    expect(await until(replyEnded, (v) => v, 60_000)).toBe(true);
    expect(await page.$('[data-testid="ai-unsaved"]')).toBeNull();

    const stored = await storedSessions();
    console.log('stored characters per session:', stored.map((s) => `${s.title}: ${s.chars}`).join(', '));
    expect(stored.map((s) => s.title)).toEqual(['再写一份 1.5 MB 的说明', '写一份很长的协议说明', '小问题三', '小问题二', '小问题一']);
    const a = stored.find((s) => s.title === '写一份很长的协议说明')!;
    const b = stored.find((s) => s.title === '再写一份 1.5 MB 的说明')!;
    expect(a.contents).toContain(MB2);
    expect(b.contents).toContain(MB15);
    // each reply's text once, with a little room for the rest of its session
    expect(a.chars).toBeLessThan(MB2 * 1.05);
    expect(b.chars).toBeLessThan(MB15 * 1.05);

    await page.reload();
    await page.waitForSelector('[data-testid="titlebar"]');
    await openAssistant();
    expect(await sessionTitles()).toEqual(stored.map((s) => s.title));
    await switchTo('写一份很长的协议说明');
    expect(await untilDrawnWhole('LONG-A')).toBe(true);
    expect(await storedSessions()).toEqual(stored);
  }, 180_000);

  it('keeps what storage holds when a third long reply does not fit, and names it at once', async () => {
    const before = await storedSessions();
    // the room left in the page's storage, so the reply is surely larger than it
    const room = await page.evaluate(() => {
      let low = 0;
      let high = 20_000_000;
      while (high - low > 10_000) {
        const mid = Math.floor((low + high) / 2);
        try {
          localStorage.setItem('vs.roomProbe', 'x'.repeat(mid));
          low = mid;
        } catch {
          high = mid;
        }
        localStorage.removeItem('vs.roomProbe');
      }
      return low;
    });
    console.log(`room left in storage: ${room} characters`);
    await newChat();
    chat.scripts.push(streamText(longReply(room + 100_000, 'LONG-C')));
    await ask('第三份长说明');
    expect(await until(replyEnded, (v) => v, 60_000)).toBe(true);
    const notice = await page.waitForSelector('[data-testid="ai-unsaved"]', { timeout: 5_000 });
    const said = (await notice.textContent()) ?? '';
    expect(said).toContain('「第三份长说明」');
    expect(said).toContain('导出当前对话为 Markdown');
    expect(said).not.toContain('小问题');
    await saveShot(page, 'assistant-storage-full');
    // nothing stored before is replaced by less: the five conversations as they were, and the
    // new one as it was stored when its question was sent
    const now = await storedSessions();
    expect(now.slice(1)).toEqual(before);
    expect(now[0]).toMatchObject({ title: '第三份长说明', contents: [6, 0] });

    await page.reload();
    await page.waitForSelector('[data-testid="titlebar"]');
    await openAssistant();
    expect(await sessionTitles()).toEqual(['第三份长说明', ...before.map((s) => s.title)]);
    // the question stands with an empty reply, which says it could not be kept
    await switchTo('第三份长说明');
    const note = await page.waitForSelector('.ai-chat .ai-msg.assistant [data-testid="ai-not-kept"]', { timeout: 5_000 });
    expect(await note.textContent()).toBe('这条回复未能保存：当时本地存储已满，或回复结束前页面已关闭。');
    await saveShot(page, 'reply-not-kept-after-reload');
    await switchTo('再写一份 1.5 MB 的说明');
    expect(await untilDrawnWhole('LONG-B')).toBe(true);
    await saveShot(page, 'assistant-storage-full-after-reload');
  }, 180_000);
});

// ---- every shape of a long reply, in the headless browser and in the program's own window ----

/** The clipboard's writes are kept in the page (the window's browser grants no clipboard to a test). */
const recordCopies = () =>
  page.evaluate(() => {
    const w = window as unknown as { __copied: string[] };
    w.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void w.__copied.push(t) },
    });
  });
const lastCopy = () =>
  page.evaluate(() => {
    const c = (window as unknown as { __copied: string[] }).__copied;
    return c[c.length - 1] ?? '';
  });

/** The reply holding `tag`: its text as a selection of all of it reads, and as drawn. */
const selectedText = (tag: string) =>
  page.evaluate((tag) => {
    const bubble = [...document.querySelectorAll('.ai-chat .ai-msg.assistant .ai-msg-bubble')].find((b) =>
      (b.textContent ?? '').includes(tag),
    );
    if (!bubble) return { selected: '', drawn: '' };
    const content = bubble.querySelector('.ai-content')!;
    const range = document.createRange();
    range.selectNodeContents(content);
    const sel = getSelection()!;
    sel.removeAllRanges();
    sel.addRange(range);
    const text = sel.toString();
    sel.removeAllRanges();
    return { selected: text, drawn: content.textContent ?? '' };
  }, tag);

async function deleteSession(title: string) {
  await openSessions();
  await page.click(`[data-testid="ai-side"] .ai-side-item:has(.ai-side-title:text-is("${title}")) button[title="删除会话"]`);
  await until(
    () => page.locator(`[data-testid="ai-side"] .ai-side-title:text-is("${title}")`).count(),
    (n) => n === 0,
    10_000,
  );
  await page.click('[data-testid="ai-side"] .ai-side-head button:has-text("收起")');
}

const noSpace = (t: string) => t.replace(/\s+/g, '');
const FENCED = /^```text\n([\s\S]*)\n```$/m;

interface Shape {
  name: string;
  make: (tag: string) => string;
  /** the text a user reads of the reply, white space aside (null: it has Markdown marks) */
  read: ((text: string) => string) | null;
}
const LINES = 25_000;
// what a user reads of a table (its cells), a list (its items) and a code block (its head and code)
const readTable = (t: string) => t.replace(/^\|(-+\|)+$/gm, '').replace(/\|/g, '');
const readList = (t: string) => t.replace(/^\s*(\d+\.|[-*])\s+/gm, '').replace(/\*\*/g, '');
const readCode = (t: string) => t.replace('```text', 'text复制').replace('```', '');
const SHAPES: Record<string, Shape> = {
  paragraphs: { name: 'paragraphs', make: (tag) => longReply(MB2, tag), read: null },
  lines: { name: 'plain lines', make: (tag) => plainLines(LINES, tag), read: (t) => t },
  line: { name: 'one line', make: (tag) => oneLine(MB2, tag), read: (t) => t },
  code: { name: 'one code block', make: (tag) => codeBlock(LINES, tag), read: readCode },
  mix: { name: 'a mix', make: (tag) => mixedReply(MB2, tag), read: null },
  table: { name: 'a table', make: (tag) => tableReply(LINES, tag), read: readTable },
  table5k: { name: 'a table of 5000 rows', make: (tag) => tableReply(5_000, tag), read: readTable },
  list: { name: 'a numbered list', make: (tag) => numberedList(LINES, tag), read: readList },
  nested: { name: 'nested lists', make: (tag) => nestedLists(37_500, tag), read: readList },
  quote: { name: 'a block quote', make: (tag) => blockQuote(LINES, tag), read: (t) => t.replace(/^>\s?/gm, '') },
  codeLine: { name: 'one long code line', make: (tag) => codeLine(MB2, tag), read: readCode },
  cjk: { name: 'CJK without spaces', make: (tag) => cjkRun(700_000, tag), read: (t) => t },
};

/**
 * The lists of the reply as drawn: how many items, and every list that carries on the one before
 * it numbered on from it (a numbered list's part starting where the part before it ended).
 */
const listNumbers = (tag: string) =>
  page.evaluate((tag) => {
    const bubble = [...document.querySelectorAll('.ai-chat .ai-msg.assistant .ai-msg-bubble')].find((b) =>
      (b.textContent ?? '').includes(tag),
    )!;
    let items = 0;
    const wrong: string[] = [];
    let before: HTMLOListElement | HTMLUListElement | null = null;
    for (const list of bubble.querySelectorAll<HTMLOListElement | HTMLUListElement>('ul.md-ul, ol.md-ol')) {
      const start = list instanceof HTMLOListElement ? list.start : 1;
      const expected =
        list.classList.contains('md-part-cont') && before
          ? before.tagName === list.tagName
            ? (before instanceof HTMLOListElement ? before.start : 1) + before.children.length
            : -1
          : 1;
      if (list instanceof HTMLOListElement && start !== expected && wrong.length < 5) wrong.push(`${start} for ${expected}`);
      items += list.children.length;
      before = list;
    }
    return { items, wrong };
  }, tag);

/** Scrolls the reply holding `tag` as the user's wheel would, to put the start of the middle one of its parts that match `selector` in the middle of the view. */
async function scrollToPart(tag: string, selector: string) {
  for (let k = 0; k < 2; k++) {
    await page.evaluate(
      ([tag, selector]) => {
        const bubble = [...document.querySelectorAll('.ai-chat .ai-msg.assistant .ai-msg-bubble')].find((b) =>
          (b.textContent ?? '').includes(tag),
        )!;
        const list = bubble.closest('.ai-msgs')!;
        // the user's own scrolling: the list stops following the reply's end
        list.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
        const parts = bubble.querySelectorAll(selector);
        parts[Math.floor(parts.length / 2)]?.scrollIntoView({ block: 'start' });
        list.scrollTop -= list.clientHeight / 2;
      },
      [tag, selector] as const,
    );
    await animationFrames(page, 3);
  }
}

/**
 * A cut table as drawn: its heads, and for each part of it laid out (those near the view)
 * whether its columns stand where the head's do.
 */
async function tableColumns(tag: string) {
  await scrollToPart(tag, 'table.md-part-cont');
  return page.evaluate((tag) => {
    const bubble = [...document.querySelectorAll('.ai-chat .ai-msg.assistant .ai-msg-bubble')].find((b) =>
      (b.textContent ?? '').includes(tag),
    )!;
    const tables = [...bubble.querySelectorAll('table.md-table')];
    const edges = (cells: Element[]) =>
      cells.map((c) => `${Math.round(c.getBoundingClientRect().left)}+${Math.round(c.getBoundingClientRect().width)}`).join();
    const head = edges([...tables[0].querySelectorAll('thead th')]);
    const laid = tables.slice(1).filter((t) => t.checkVisibility({ contentVisibilityAuto: true }));
    return {
      parts: tables.length,
      heads: bubble.querySelectorAll('table.md-table thead').length,
      laid: laid.length,
      misplaced: laid.filter((t) => edges([...t.querySelector('tbody tr')!.children]) !== head).length,
    };
  }, tag);
}

/** A screenshot of the reply holding `tag` where a part matching `selector` meets the part before it. */
async function shotOfJoin(mode: string, tag: string, selector: string, name: string) {
  // the assistant panel taller, where the test sets the page's size
  if (mode === 'headless') await page.setViewportSize({ width: 1280, height: 1600 });
  await scrollToPart(tag, selector);
  await saveShot(page, name);
  if (mode === 'headless') await page.setViewportSize({ width: 1280, height: 800 });
}

/** Streams a long reply of `shape` as 8 KB events 10 ms apart and measures what the issue names; deletes it after. */
async function longReplyOfShape(mode: string, key: string, style: string) {
  const shape = SHAPES[key];
  const tag = `${shape.name.replace(/\s/g, '-').toUpperCase()}-${style}`;
  // within the 22 characters of an automatic title
  const title = `长回复 ${key} ${style}`;
  const text = shape.make(tag);
  await newChat();
  let closedAt = 0;
  chat.scripts.push(streamText(text, { piece: 8192, perTick: 1, tickMs: 10, ended: (at) => (closedAt = at) }));
  await watchStopButton();
  const trace = await traceTasks(tracer, page);
  const t0 = await pageNow();
  await ask(title);
  await until(
    async () => closedAt,
    (v) => v > 0,
    60_000,
  );
  const t1 = await pageNow();
  expect(await until(replyEnded, (v) => v, 60_000)).toBe(true);
  expect(await untilDrawnWhole(tag)).toBe(true);
  const t2 = await pageNow();
  const stopLag = (await stopGoneAt()) - closedAt;
  await saveShot(page, `long-reply-${mode}-${tag.toLowerCase()}`);

  await switchTo('小问题');
  await until(
    () => drawnText('回答'),
    (t) => t.includes('好'),
    10_000,
  );
  const t3 = await pageNow();
  await switchTo(title);
  expect(await untilDrawnWhole(tag)).toBe(true);
  const t4 = await pageNow();

  const asked = await askShortQuestion();
  const measured = phaseTasks(await trace.stop(), [
    ['streaming', t0, t1],
    ['at the end', t1, t2],
    ['switching back', t3, t4],
    ['next question', asked.from, asked.to],
  ]);
  const [streaming, ending, switching, next] = measured.work;
  console.log(
    `${mode}, ${style} style, ${shape.name} (${text.length} characters): longest task streaming ${streaming.toFixed(0)} ms, ` +
      `at the end ${ending.toFixed(0)} ms, switching back ${switching.toFixed(0)} ms, next question ${next.toFixed(0)} ms ` +
      `(answered in ${asked.answeredMs} ms); stop button gone ${stopLag} ms after the stream closed; ${measured.note}`,
  );

  // what the user reads, selects and copies is the whole text
  const { selected, drawn } = await selectedText(tag);
  expect(noSpace(selected) === noSpace(drawn)).toBe(true);
  if (shape.read) expect(noSpace(drawn) === noSpace(shape.read(text))).toBe(true);
  await recordCopies();
  const row = page.locator('.ai-chat .ai-msg.assistant', { hasText: `${tag} 结束` });
  // the message's buttons show while the pointer is over the message: pressed as the pointer would
  await row.locator('.ai-msg-ops button:has-text("复制")').dispatchEvent('click');
  expect((await until(lastCopy, (c) => c.length > 0, 5_000)) === text).toBe(true);
  const fenced = FENCED.exec(text);
  if (fenced) {
    await row.locator('.md-codeblock:has(.md-code-head > span:text-is("text")) .md-copy').click();
    expect((await until(lastCopy, (c) => c.length < text.length, 5_000)) === fenced[1]).toBe(true);
  }

  // a cut table is drawn as one table, a cut list numbers on
  if (key === 'table' || key === 'table5k') {
    const t = await tableColumns(tag);
    console.log(`${shape.name}: ${t.parts} parts, ${t.laid} laid out after the first`);
    expect(t.heads).toBe(1);
    expect(t.laid).toBeGreaterThan(1);
    expect(t.misplaced).toBe(0);
    if (key === 'table') await shotOfJoin(mode, tag, 'table.md-part-cont', `long-reply-${mode}-table-join`);
  }
  if (key === 'list' || key === 'nested') {
    const l = await listNumbers(tag);
    expect(l.wrong).toEqual([]);
    expect(l.items).toBe(text.split('\n').filter((x) => /^\s*(\d+\.|[-*])\s/.test(x)).length);
    await shotOfJoin(mode, tag, '.md-part-cont', `long-reply-${mode}-${key}-join`);
  }

  const phaseBudget = await budgetAfterPhase();
  expect(streaming, 'longest task while streaming').toBeLessThanOrEqual(phaseBudget);
  expect(ending, 'longest task at the end').toBeLessThanOrEqual(phaseBudget);
  expect(switching, 'longest task switching back').toBeLessThanOrEqual(phaseBudget);
  expect(next, 'longest task of the next question').toBeLessThanOrEqual(phaseBudget);
  expect(stopLag).toBeLessThan(10 * phaseBudget);
  await deleteSession(title);
}

// the shapes a cut must keep whole: a table, lists, a quote, one long code line, CJK without spaces
const RUNS = ['table', 'list', 'nested', 'quote', 'codeLine', 'cjk'];
const CASES: { mode: 'headless' | 'window'; shapes: string[]; styles: string[] }[] = [
  { mode: 'headless', shapes: ['lines', 'line', 'code', 'mix', ...RUNS, 'table5k'], styles: ['chat'] },
  { mode: 'headless', shapes: ['lines'], styles: ['anthropic', 'responses'] },
  { mode: 'headless', shapes: ['table'], styles: ['responses'] },
  { mode: 'window', shapes: ['paragraphs', 'lines', 'line', 'code', 'mix', ...RUNS], styles: ['chat'] },
];

describe.each(['headless', 'window'] as const)('long replies of every shape, %s', (mode) => {
  let own: { close(): Promise<void> } | null = null;
  beforeAll(async () => {
    if (mode === 'headless') {
      const ownApp = await startApp(['--demo']);
      const ownBrowser = await launchBrowser();
      own = { close: async () => (await ownBrowser.close(), await ownApp.stop()) };
      tracer = ownBrowser;
      page = await ownBrowser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(ownApp.url);
    } else {
      const win: AppWindow = await openAppWindow({ args: ['--demo'] });
      own = win;
      tracer = win.browser;
      page = win.page;
    }
    await page.waitForSelector('[data-testid="titlebar"]');
    page.on('dialog', (d) => void d.accept());
    await openAssistant();
    await setService();
    await calibrateBudget();
    chat.scripts.push(streamText('回答：**好**'));
    await ask('小问题');
    await until(replyEnded, (v) => v, 10_000);
  }, 120_000);
  afterAll(async () => {
    await own?.close();
  });

  const cases = CASES.filter((c) => c.mode === mode).flatMap((c) =>
    c.styles.flatMap((style) => c.shapes.map((shape) => ({ shape, style }))),
  );
  it.each(cases)(
    '$shape in the $style style',
    async ({ shape, style }) => {
      await setService(style);
      await longReplyOfShape(mode, shape, style);
    },
    180_000,
  );
});
