// Card scripts in the real page: each runs in its own worker that reaches
// nothing but the script functions, a busy loop leaves the page drawing and is
// stopped from the controls panel, waitParse sees the demo's parsed frames, and
// sends reach a serial peer on a socat pseudo-terminal pair in call order.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  connectSerialPeer,
  DEMO_RULES,
  openAppPage,
  type AppPage,
  PtyPeer,
  saveShot,
  until,
  watchMainChannel,
  WORKER_FORBIDDEN_GLOBALS,
} from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

const PROBE = [...WORKER_FORBIDDEN_GLOBALS, 'postMessage', 'self', 'navigator'];
const button = (id: string, name: string, script: string) => ({
  id,
  name,
  type: 'button',
  x: 0,
  y: 0,
  w: 1,
  h: 1,
  useScript: true,
  script,
});
const CARDS = [
  button(
    'c-probe',
    'probe',
    `const g = Function("return this")();
     await log("probe:" + ${JSON.stringify(PROBE)}.map((n) => typeof g[n]).join(",") + ":" +
       Object.getOwnPropertyNames(g).filter((n) => /socket|fetch|storage|http|import|message/i.test(n)).join("|"));`,
  ),
  button(
    'c-import',
    'import',
    `const tries = [];
     for (const url of ["data:text/javascript,export default 1", "/assets/x.js", "http://127.0.0.1:9/m.js"]) {
       try { await import(url); tries.push("loaded"); } catch (e) { tries.push(e.name); }
     }
     await log("import:" + tries.join(","));`,
  ),
  button('c-spin', 'spin', 'while (true) {}'),
  // One 6 MiB line: more than a window's whole emit room (4 MiB), so the back end refuses it
  // however fast or slow the page emits; lines that only outrun the room's refill would pass
  // on a machine too slow to outrun it.
  button('c-flood', 'flood', 'await log("y".repeat(6 << 20)); await log("flood:end");'),
  button('c-wait', 'wait', 'await log("wp:" + typeof (await waitParse("ROL", 8000)));'),
  button('c-order', 'order', 'for (let i = 0; i < 20; i++) await send("S" + i + ";"); await send("A5 5A", "hex"); await log("sent");'),
  button('c-empty', 'empty', "await send('', 'ascii');"),
  button('c-odd', 'odd', "await send('ABC', 'hex'); await delay_ms(1500);"),
  button('c-good', 'good', "await send('OK;'); await send('0D 0A', 'hex');"),
];

async function trigger(cardId: string): Promise<void> {
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('vs-control-trigger', { detail: { cardId: id } })), cardId);
}
/** The texts of the "script:log" events the page sent. */
const logs: string[] = [];
const logged = (prefix: string) =>
  until(
    async () => logs.find((t) => t.startsWith(prefix)),
    (t) => t !== undefined,
  ).then((t) => t ?? '');
const consoleText = () => page.$eval('[data-testid="console-view"]', (el) => el.textContent ?? '').catch(() => '');
const runs = () => page.$eval('[data-testid="script-runs"]', (el) => Number(el.getAttribute('data-runs'))).catch(() => 0);
/** Animation frames the page draws in ms. */
const framesIn = (ms: number) =>
  page.evaluate(
    (ms) =>
      new Promise<number>((resolve) => {
        let n = 0;
        const t0 = performance.now();
        const tick = () => {
          n++;
          if (performance.now() - t0 < ms) requestAnimationFrame(tick);
          else resolve(n);
        };
        requestAnimationFrame(tick);
      }),
    ms,
  );

beforeAll(async () => {
  opened = await openAppPage({
    viewport: { width: 1440, height: 900 },
    pageErrors,
    onPage: (p) =>
      watchMainChannel(p, {
        sent: (text) => {
          const m = JSON.parse(text);
          if (m.emit === 'script:log') logs.push(String(m.payload?.text));
        },
      }),
    storage: {
      'vs.rules': DEMO_RULES,
      'vs.controls': { activePageId: 'p', pages: [{ id: 'p', name: 'E2E', cols: 8, rows: 8, cards: CARDS }] },
    },
    ready: ['[data-testid="panel-controls"]'],
  });
  page = opened.page;
  const consoleTab = page.locator('.dv-tab', { hasText: '控制台' }).first();
  await consoleTab.waitFor();
  await consoleTab.click();
  await page.waitForSelector('[data-testid="console-view"]');
  await page.waitForSelector('[data-testid="panel-controls"]');
});

afterAll(() => opened?.close());

describe('script workers', () => {
  it('reach neither storage, the network nor the command bridge', async () => {
    await trigger('c-probe');
    const [, types, names] = (await logged('probe:')).split(':');
    expect(types.split(',')).toEqual(PROBE.map(() => 'undefined'));
    expect(names).toBe('');
    await trigger('c-import');
    expect(await logged('import:')).toBe('import:TypeError,TypeError,TypeError');
    // the console shows the line as the script's
    expect(await until(consoleText, (t) => t.includes('[脚本] probe:'))).toContain('[脚本] probe:');
  });

  it('stop a busy loop while the page keeps drawing', async () => {
    await trigger('c-spin');
    expect(await until(runs, (n) => n === 1)).toBe(1);
    expect(await framesIn(1000)).toBeGreaterThan(20);
    await page.click('[data-testid="stop-scripts"]');
    expect(await until(runs, (n) => n === 0)).toBe(0);
    expect(await page.$eval('[data-testid="control-error"]', (el) => el.textContent)).toBe('脚本已停止');
  });

  it('that log more than the back end passes on see it said in the console', async () => {
    await trigger('c-flood');
    expect(await logged('flood:end')).toBe('flood:end');
    const said = '[脚本] 事件 script:log 未发出：本窗口发出的事件过多，请稍后再试。';
    expect(await until(consoleText, (t) => t.includes(said))).toContain(said);
  });

  it('see parsed demo frames in waitParse', async () => {
    await trigger('c-wait');
    expect(await logged('wp:')).toBe('wp:number');
  });
});

describe('script sends on a serial link', () => {
  const pty = new PtyPeer();
  beforeAll(async () => {
    await pty.start();
    await connectSerialPeer(page, pty);
  });
  afterAll(() => pty.stop());

  it('arrive in call order, text and hex', async () => {
    await trigger('c-order');
    expect(await logged('sent')).toBe('sent');
    const want = Buffer.concat([Buffer.from(Array.from({ length: 20 }, (_, i) => `S${i};`).join('')), Buffer.from([0xa5, 0x5a])]);
    await until(
      async () => pty.received.length,
      (n) => n >= want.length,
      5_000,
    );
    expect(pty.received.equals(want)).toBe(true);
    expect(pageErrors).toEqual([]);
  });

  it('that fail keep their error after the run ends, until a run whose every send went out', async () => {
    const errorLine = () => page.$eval('[data-testid="control-error"]', (el) => el.textContent ?? '').catch(() => '');
    const ended = () => until(runs, (n) => n === 0, 5_000);
    await trigger('c-empty');
    await ended();
    await page.waitForTimeout(300);
    expect(await errorLine()).toBe('发送内容为空');
    await trigger('c-odd');
    expect(await until(errorLine, (t) => t.startsWith('十六进制'))).toBe('十六进制长度必须为偶数: ABC');
    await until(runs, (n) => n === 1, 2_000);
    await ended();
    await page.waitForTimeout(300);
    expect(await errorLine()).toBe('十六进制长度必须为偶数: ABC');
    await saveShot(page, 'card-script-failed-send-after-run');
    const from = pty.received.length;
    await trigger('c-good');
    await until(
      async () => pty.received.length - from,
      (n) => n >= 5,
      5_000,
    );
    expect(await until(errorLine, (t) => t === '', 5_000)).toBe('');
    expect(pageErrors).toEqual([]);
  });
});
