// Widget documents in the real page: two custom cards of the control canvas
// carry a probe document whose bridge talks to its frame host. Every message
// the host answers and every refusal it gives, the broadcast between the two
// frames (never back to the sender, never over 60000 characters of JSON), the
// cursor and key feeds, the declared menu, and that the frame reaches nothing
// of the page itself.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Frame, Page } from 'playwright-core';
import { AIW } from '../web/shell/embeds/widgetMessages';
import { connectSerialPeer, openAppPage, type AppPage, PtyPeer, saveShot, until } from './support';

const PROBE_HTML = `<!doctype html><html><head><title>probe</title></head><body>
<script>
window.inbox = [];
addEventListener('message', (e) => inbox.push(e.data));
window.keys = []; velkor.onKey((k) => keys.push(k));
window.bc = []; velkor.onBroadcast((t, d, f) => bc.push([t, d, f]));
window.picks = []; velkor.onMenu((id, m) => picks.push([id, m]));
window.cursor = [];
window.settle = (p) => Promise.resolve(p).then((v) => ({ ok: true, v: v === undefined ? null : v }), (e) => ({ ok: false, err: e && e.message }));
</script><div style="position:fixed;inset:0">probe</div></body></html>`;
const card = (id: string, x: number) => ({ id, name: id, type: 'custom', x, y: 0, w: 3, h: 3, html: PROBE_HTML });

let opened: AppPage | undefined;
let page: Page;
let probe: Frame;
let peer: Frame;
const pty = new PtyPeer();
const pageErrors: string[] = [];

type Msg = Record<string, unknown>;
const inbox = (f: Frame) => f.evaluate(() => (window as unknown as { inbox: Msg[] }).inbox);
const raw = (f: Frame, msg: Msg) => f.evaluate((m) => parent.postMessage(m, '*'), msg);
/** A reply to a raw request, by its reqId. */
const replyTo = (f: Frame, reqId: string) =>
  until(
    () => inbox(f),
    (m) => m.some((x) => x.reqId === reqId),
  ).then((m) => m.find((x) => x.reqId === reqId)!);
/**
 * Runs `velkor.<expr>` in a frame and settles it as {ok, v} or {ok: false, err}. The expressions
 * are this test's own literals, compiled inside the sandboxed probe frame, never in the page.
 */
const call = (f: Frame, expr: string) =>
  f.evaluate((e) => (window as unknown as { settle: (p: unknown) => Promise<Msg> }).settle(new Function('return velkor.' + e)()), expr);
const frameOf = async (id: string) => (await (await page.waitForSelector(`iframe[data-widget-id="card-${id}"]`)).contentFrame())!;
const frameBox = async (id: string) => (await page.locator(`iframe[data-widget-id="card-${id}"]`).boundingBox())!;

/** Widget sending sits under the creative switch in the settings' AI tab. */
async function turnOnWidgetSend() {
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="ai"]');
  if (!(await page.$('[data-testid="set-ai-widget-send"]'))) await page.click('[data-testid="set-ai-creative"]');
  await page.click('[data-testid="set-ai-widget-send"]');
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await page.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
}

beforeAll(async () => {
  opened = await openAppPage({
    viewport: { width: 1600, height: 1000 },
    pageErrors,
    storage: {
      'vs.controls': { activePageId: 'p', pages: [{ id: 'p', name: 'W', cols: 8, rows: 6, cards: [card('probe', 0), card('peer', 4)] }] },
    },
  });
  page = opened.page;
  probe = await frameOf('probe');
  peer = await frameOf('peer');
  await pty.start();
  await connectSerialPeer(page, pty);
});

afterAll(async () => {
  pty.stop();
  await opened?.close();
});

describe('widget frame host', () => {
  it('is a scripts-only sandbox that cannot reach the page', async () => {
    expect(await page.getAttribute('iframe[data-widget-id="card-probe"]', 'sandbox')).toBe('allow-scripts');
    expect(
      await probe.evaluate(() => {
        try {
          return String(parent.document.title);
        } catch {
          return 'blocked';
        }
      }),
    ).toBe('blocked');
  });

  it('answers ready with init (permissions, screen, theme), the snapshot and the chat feed', async () => {
    const types = (
      await until(
        () => inbox(probe),
        (m) => m.some((x) => x.type === AIW.chat),
      )
    ).map((m) => m.type);
    expect(types.slice(types.indexOf(AIW.init), types.indexOf(AIW.init) + 3)).toEqual([AIW.init, AIW.snap, AIW.chat]);
    const init = (await inbox(probe)).find((m) => m.type === AIW.init)!;
    expect(init.perms).toEqual({ send: false });
    expect(init.screen).toEqual({ w: 1600, h: 1000 });
    expect(typeof (init.vars as Msg)['--bg']).toBe('string');
    const applied = await probe.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      bg: document.documentElement.style.getPropertyValue('--bg'),
      vars: (window as unknown as { velkor: { theme(): Msg } }).velkor.theme(),
    }));
    expect(applied.theme).toBe(init.theme);
    expect(applied.bg).toBe((init.vars as Msg)['--bg']);
    // another snapshot on request
    const snaps = (await inbox(probe)).filter((m) => m.type === AIW.snap).length;
    await raw(probe, { type: AIW.getSnap });
    await until(
      () => inbox(probe),
      (m) => m.filter((x) => x.type === AIW.snap).length > snaps,
    );
  });

  it('refuses send and ask while widget sending is off, and sends once it is on', async () => {
    // each refusal says where the switch is
    const where = '在 设置 → AI 服务 中打开“允许发送数据”（先打开“允许 AI 安装扩展”，这个开关才会出现）';
    expect(await call(probe, 'send("AA", "hex")')).toEqual({ ok: false, err: `小部件发送权限未开启：${where}` });
    expect(await call(probe, 'ask("hi")')).toEqual({ ok: false, err: `小部件发送权限未开启（velkor.ask 需要该权限）：${where}` });
    await turnOnWidgetSend();
    // the frame is not reloaded: its next request sees the setting
    expect(await call(probe, 'ask("   ")')).toEqual({ ok: false, err: '提问内容为空' });
    // only the exact "hex" sends bytes from hex
    expect(await call(probe, 'send("4142", "hex")')).toMatchObject({ ok: true });
    expect(await call(probe, 'send("01 02", "HEX")')).toMatchObject({ ok: true });
    await until(
      async () => pty.received.toString('latin1'),
      (s) => s.includes('AB') && s.includes('01 02'),
    );
  });

  it('runs app actions without high privilege', async () => {
    expect(await call(probe, 'app("listWidgets")')).toMatchObject({ ok: true });
    const refused = await call(probe, 'app("clearPage")');
    expect(refused.ok).toBe(false);
    expect(String(refused.err)).not.toMatch(/^Error: /);
    expect(await page.$$eval('[data-card-id]', (els) => els.length)).toBe(2);
    await call(probe, 'toast("来自小部件")');
    await page.waitForSelector('.ai-toast-host :text("来自小部件")');
  });

  it('has no window control in a card: get resolves null, a raw request is refused, close gets no reply', async () => {
    expect(await call(probe, 'win.get()')).toEqual({ ok: true, v: null });
    await raw(probe, { type: AIW.win, action: 'moveTo', reqId: 'w1' });
    expect(await replyTo(probe, 'w1')).toEqual({ type: AIW.winRes, reqId: 'w1', ok: false, err: '当前形态不支持窗口控制' });
    await probe.evaluate(() => (window as unknown as { velkor: { win: { close(): void } } }).velkor.win.close());
    await raw(probe, { type: AIW.app, reqId: 'after-close', action: { kind: 'listWidgets' } });
    await replyTo(probe, 'after-close');
    expect((await inbox(probe)).filter((m) => m.type === AIW.winRes && !m.reqId)).toEqual([]);
  });

  it('answers only its own frame', async () => {
    await raw(probe, { type: AIW.app, reqId: 'mine', action: { kind: 'listWidgets' } });
    await replyTo(probe, 'mine');
    // the page itself posting to its window is no frame's message
    await page.evaluate((type) => window.postMessage({ type, reqId: 'forged', action: { kind: 'listWidgets' } }, '*'), AIW.app);
    await raw(peer, { type: AIW.app, reqId: 'peer-own', action: { kind: 'listWidgets' } });
    await replyTo(peer, 'peer-own');
    expect((await inbox(peer)).some((m) => m.reqId === 'mine' || m.reqId === 'forged')).toBe(false);
    expect((await inbox(probe)).some((m) => m.reqId === 'forged' || m.reqId === 'peer-own')).toBe(false);
  });

  it('relays broadcasts to the other frames, not to the sender, up to 60000 characters of JSON', async () => {
    expect(await call(probe, 'broadcast("t", { n: 1 })')).toEqual({ ok: true, v: null });
    await until(
      () => peer.evaluate(() => (window as unknown as { bc: unknown[] }).bc),
      (b) => b.length === 1,
    );
    expect(await peer.evaluate(() => (window as unknown as { bc: unknown[] }).bc)).toEqual([['t', { n: 1 }, 'card-probe']]);
    // raw posts pass the bridge's check: the host measures again
    await raw(probe, { type: AIW.x2w, topic: 'big', data: 'x'.repeat(59999) });
    await raw(probe, { type: AIW.x2w, topic: 'edge', data: 'x'.repeat(59998) });
    await until(
      () => peer.evaluate(() => (window as unknown as { bc: unknown[][] }).bc.length),
      (n) => n === 2,
    );
    expect(await peer.evaluate(() => (window as unknown as { bc: unknown[][] }).bc.map((b) => b[0]))).toEqual(['t', 'edge']);
    expect(await call(probe, 'broadcast("big", "x".repeat(59999))')).toEqual({ ok: false, err: '广播数据过大(>60KB)' });
    expect(await probe.evaluate(() => (window as unknown as { bc: unknown[] }).bc)).toEqual([]);
  });

  it('feeds the cursor position relative to the frame box once asked, one feed for two subscribers', async () => {
    await probe.evaluate(() => {
      const w = window as unknown as { velkor: { onCursor(cb: (p: unknown) => void): void }; cursor: unknown[] };
      w.velkor.onCursor((p) => w.cursor.push(['a', p]));
      w.velkor.onCursor((p) => w.cursor.push(['b', p]));
    });
    const box = await frameBox('probe');
    await page.mouse.move(box.x + box.width + 30, box.y + 12);
    const got = await until(
      () => probe.evaluate(() => (window as unknown as { cursor: [string, Msg][] }).cursor),
      (c) => c.length >= 2,
    );
    const last = got.filter((c) => c[0] === 'a').pop()![1];
    expect(Math.abs((last.x as number) - (box.width + 30))).toBeLessThan(2);
    expect(Math.abs((last.y as number) - 12)).toBeLessThan(2);
    expect(got.filter((c) => c[0] === 'a').length).toBe(got.filter((c) => c[0] === 'b').length);
  });

  it('forwards keys only while the page sees the pointer over the frame and no text field of the page has focus', async () => {
    const box = await frameBox('probe');
    const frameSel = 'iframe[data-widget-id="card-probe"]';
    const keys = () =>
      probe.evaluate(
        (key) => (window as unknown as { keys: Msg[] }).keys.filter((k) => k.type === key).map((k) => `${k.kind}:${k.key}`),
        AIW.key,
      );
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.mouse.move(box.x + box.width + 60, box.y + 60);
    // the frame's own word that the pointer is over it turns on nothing
    for (let i = 0; i < 20; i++) await raw(probe, { type: 'aiw:hover', on: true });
    await page.keyboard.press('w');
    // Chromium tells the page of the system pointer entering a frame of another process, which
    // input injected through the browser does not cause: the page's event is made here
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
    await page.dispatchEvent(frameSel, 'pointerenter');
    await page.keyboard.press('q');
    await until(keys, (k) => k.includes('keyup:q'));
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'e2e-text';
      document.body.appendChild(input);
      input.focus();
    });
    await page.keyboard.press('e');
    await page.evaluate(() => document.getElementById('e2e-text')!.remove());
    await page.keyboard.press('r');
    await until(keys, (k) => k.includes('keyup:r'));
    // the pointer seen anywhere else on the page ends it
    await page.dispatchEvent(frameSel, 'pointerleave');
    await page.keyboard.press('t');
    await page.dispatchEvent(frameSel, 'pointerenter');
    await page.mouse.move(box.x + box.width + 60, box.y + 60);
    await page.keyboard.press('y');
    await page.dispatchEvent(frameSel, 'pointerenter');
    await page.keyboard.press('u');
    await until(keys, (k) => k.includes('keyup:u'));
    expect(await keys()).toEqual(['keydown:q', 'keyup:q', 'keydown:r', 'keyup:r', 'keydown:u', 'keyup:u']);
  });

  it('opens a declared menu at the frame middle, 30 px down, and reports the pick by label without an id', async () => {
    await probe.evaluate(() => {
      const v = (window as unknown as { velkor: { menu: { define(items: unknown[]): void }; win: { menu(): void } } }).velkor;
      v.menu.define([{ label: 'Alpha' }, { nolabel: true }, { id: 'b', label: 'Beta' }]);
      v.win.menu();
    });
    const menu = await page.waitForSelector('[data-testid="aiw-menu"]');
    expect(await menu.$$eval('.aiw-menu-item', (els) => els.map((e) => e.textContent))).toEqual(['Alpha', 'Beta']);
    const box = await frameBox('probe');
    const mbox = (await menu.boundingBox())!;
    expect(Math.abs(mbox.x - (box.x + box.width / 2))).toBeLessThan(2);
    expect(Math.abs(mbox.y - (box.y + 30))).toBeLessThan(2);
    await saveShot(page, 'widget-frame-menu');
    await page.click('[data-testid="aiw-menu"] .aiw-menu-item:has-text("Alpha")');
    await page.waitForSelector('[data-testid="aiw-menu"]', { state: 'detached' });
    expect(
      await until(
        () => probe.evaluate(() => (window as unknown as { picks: unknown[] }).picks),
        (p) => p.length > 0,
      ),
    ).toEqual([['Alpha', 'default']]);
  });

  it('shows at most 24 items of a longer menu', async () => {
    await probe.evaluate(() => {
      const v = (
        window as unknown as {
          velkor: { menu: { define(n: string, items: unknown[]): void; show(n: string, x: number, y: number): void } };
        }
      ).velkor;
      v.menu.define(
        'long',
        Array.from({ length: 30 }, (_, i) => ({ id: `i${i}`, label: `Item ${i}` })),
      );
      v.menu.show('long', 0, 0);
    });
    const menu = await page.waitForSelector('[data-testid="aiw-menu"]');
    expect(await menu.$$eval('.aiw-menu-item', (els) => els.length)).toBe(24);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="aiw-menu"]', { state: 'detached' });
  });

  it('raised no page errors', () => {
    expect(pageErrors).toEqual([]);
  });
});
