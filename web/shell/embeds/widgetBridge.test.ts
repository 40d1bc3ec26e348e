import { describe, expect, it } from 'vitest';
import { bridgeScript, FRAME_POLICY, wrapWidgetHtml } from './widgetBridge';
import { lockFrameNetwork } from './widgetLockdown';
import { AIW } from './widgetMessages';

type Posted = Record<string, unknown>;

/** The frame's `velkor` object as an untyped widget script calls it. */
interface ScriptApi {
  (...args: unknown[]): ScriptApi;
  [name: string]: ScriptApi;
}

/** A frame document running the bridge's text, with the messages it posts to its parent. */
function frame(frameless = false) {
  const host = document.createElement('iframe');
  document.body.appendChild(host);
  const win = host.contentWindow as Window & typeof globalThis;
  win.document.body.innerHTML = '<button id="b">b</button><p id="p">p</p>';
  const posted: Posted[] = [];
  Object.defineProperty(win, 'parent', { value: { postMessage: (m: Posted) => posted.push(m) }, configurable: true });
  win.eval(bridgeScript(frameless));
  const v = (win as unknown as { velkor: ScriptApi }).velkor;
  const deliver = (data: unknown) => win.dispatchEvent(new win.MessageEvent('message', { data }));
  const last = () => posted[posted.length - 1];
  return { win, v, posted, deliver, last };
}

// The documents here are compared as text only: wrapWidgetHtml rewrites a widget's markup, which
// the page then shows only in a sandboxed frame; nothing in these cases is parsed or run.
describe('wrapWidgetHtml', () => {
  const prefix = wrapWidgetHtml('', false).slice(0, -1);
  it.each([
    ['<p>x</p>', `${prefix}\n<p>x</p>`],
    // behind a leading doctype, so the document keeps its mode
    [
      '\n<!DOCTYPE html><HTML><HEAD><title>t</title></HEAD></HTML>',
      `\n<!DOCTYPE html>${prefix}\n<HTML><HEAD><title>t</title></HEAD></HTML>`,
    ],
    // a script ahead of the head tag, or a head tag inside a value, does not go first
    ['<html><script>1</script><head></head></html>', `${prefix}\n<html><script>1</script><head></head></html>`],
    ['<p title="<head>">x</p>', `${prefix}\n<p title="<head>">x</p>`],
    ['<!-- c --><!doctype html><p>x</p>', `${prefix}\n<!-- c --><!doctype html><p>x</p>`],
    // no inline child document of the widget's own, in markup or in its scripts
    [
      '<iframe SrcDoc="<script>1</script>"></iframe><script>f.srcdoc = s</script>',
      `${prefix}\n<iframe SrcDoc_="<script>1</script>"></iframe><script>f.srcdoc_ = s</script>`,
    ],
    // no link element (whose hints connect anywhere) in markup or in the texts of its scripts
    [
      '<link rel="preconnect" href="//x"><LINK\nrel=dns-prefetch><link/><script>a.innerHTML = "<link>"</script><link',
      `${prefix}\n<link_ rel="preconnect" href="//x"><LINK_\nrel=dns-prefetch><link_/><script>a.innerHTML = "<link_>"</script><link_`,
    ],
    // other names that begin alike stay
    ['<linked-list></linked-list><p>link</p></link>', `${prefix}\n<linked-list></linked-list><p>link</p></link>`],
  ])('%s', (html, wrapped) => {
    expect(wrapWidgetHtml(html, false)).toBe(wrapped);
  });

  it('puts the frame policy and the lock-down before the bridge', () => {
    expect(prefix.startsWith(`<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}"><script>`)).toBe(true);
    expect(prefix).toContain(`(${lockFrameNetwork.toString()})();${bridgeScript(false)}`);
    expect(prefix.endsWith(`${bridgeScript(false)}</script>`)).toBe(true);
    expect(prefix.slice(0, -'</script>'.length).toLowerCase()).not.toContain('</script');
  });

  it('the frameless variant carries its flag', () => {
    expect(bridgeScript(true).endsWith(', true);')).toBe(true);
    expect(bridgeScript(true).toLowerCase()).not.toContain('</script');
  });
});

describe('lockFrameNetwork', () => {
  /** A fresh realm with the lock-down run in it. */
  function locked() {
    const host = document.createElement('iframe');
    document.body.appendChild(host);
    const win = host.contentWindow as Window & typeof globalThis;
    win.eval(`(${lockFrameNetwork.toString()})();`);
    return win;
  }
  const XHTML = 'http://www.w3.org/1999/xhtml';

  it.each([
    ['createElement', (w: Window) => w.document.createElement('link')],
    ['createElement, upper case', (w: Window) => w.document.createElement('LINK')],
    ['createElement, a name read as link', (w: Window) => w.document.createElement({ toString: () => 'link' } as unknown as string)],
    ['createElementNS', (w: Window) => w.document.createElementNS(XHTML, 'link')],
    ['createElementNS with a prefix', (w: Window) => w.document.createElementNS(XHTML, 'h:link')],
    ['createDocument', (w: Window) => w.document.implementation.createDocument(XHTML, 'link')],
    [
      'a custom element based on a link',
      (w: Window) => w.customElements.define('x-leak', class extends (w as typeof window).HTMLElement {}, { extends: 'LINK' }),
    ],
  ])('makes no link element: %s', (_, make) => {
    const w = locked();
    expect(() => make(w)).toThrow('link elements are not available in a widget');
  });

  it('leaves every other element, and reads a changing name once', () => {
    const w = locked();
    expect(w.document.createElement('div').tagName).toBe('DIV');
    expect(w.document.createElementNS(XHTML, 'h:p').localName).toBe('p');
    expect(w.document.implementation.createDocument(null, null).documentElement).toBeNull();
    let reads = 0;
    const changing = { toString: () => (reads++ ? 'link' : 'span') } as unknown as string;
    expect(w.document.createElement(changing).localName).toBe('span');
    expect(reads).toBe(1);
    expect('HTMLLinkElement' in w).toBe(false);
  });
});

describe('window.velkor', () => {
  it('reports ready once, and a second run keeps the first object', () => {
    const f = frame();
    expect(f.posted).toEqual([{ type: AIW.ready }]);
    const first = f.v;
    f.win.eval(bridgeScript(false));
    expect((f.win as unknown as { velkor: unknown }).velkor).toBe(first);
    expect(f.posted).toHaveLength(1);
  });

  it('numbers its requests q1, q2… and pairs replies by reqId in any order', async () => {
    const f = frame();
    const a = f.v.send('01 02', 'HEX');
    expect(f.last()).toEqual({ type: AIW.send, reqId: 'q1', mode: 'ascii', text: '01 02' });
    const b = f.v.ask('why?');
    expect(f.last()).toEqual({ type: AIW.ask, reqId: 'q2', text: 'why?' });
    const c = f.v.app('listWidgets');
    expect(f.last()).toEqual({ type: AIW.app, reqId: 'q3', action: { kind: 'listWidgets', args: {} } });
    f.v.send('AA', 'hex');
    expect(f.last()).toMatchObject({ reqId: 'q4', mode: 'hex' });
    f.deliver({ type: AIW.appRes, reqId: 'q3', ok: true, data: 'x' });
    f.deliver({ type: AIW.askRes, reqId: 'q2', ok: false, err: '' });
    f.deliver({ type: AIW.sendRes, reqId: 'q1', ok: false, err: '串口未连接' });
    await expect(c).resolves.toMatchObject({ ok: true, data: 'x' });
    await expect(b).rejects.toThrow('提交失败');
    await expect(a).rejects.toThrow('串口未连接');
  });

  it('win.get resolves with the data, or null when refused', async () => {
    const f = frame();
    const a = f.v.win.get();
    const b = f.v.win.get();
    f.deliver({ type: AIW.winRes, reqId: 'q2', ok: false, err: '当前形态不支持窗口控制' });
    f.deliver({ type: AIW.winRes, reqId: 'q1', ok: true, data: { x: 1, y: 2, w: 3, h: 4 } });
    await expect(a).resolves.toEqual({ x: 1, y: 2, w: 3, h: 4 });
    await expect(b).resolves.toBeNull();
  });

  it.each([
    ['moveTo("a", 5)', (v: ScriptApi) => v.win.moveTo('a', 5), { action: 'move', x: 0, y: 5 }],
    ['moveBy("3", null)', (v: ScriptApi) => v.win.moveBy('3', undefined), { action: 'moveBy', dx: 3, dy: 0 }],
    ['resizeTo(200, 100)', (v: ScriptApi) => v.win.resizeTo(200, 100), { action: 'size', w: 200, h: 100 }],
    ['top()', (v: ScriptApi) => v.win.top(), { action: 'alwaysOnTop', on: true }],
    ['top(0)', (v: ScriptApi) => v.win.top(0), { action: 'alwaysOnTop', on: true }],
    ['top(false)', (v: ScriptApi) => v.win.top(false), { action: 'alwaysOnTop', on: false }],
    ['through(false)', (v: ScriptApi) => v.win.through(false), { action: 'ignoreCursorEvents', on: false }],
    ['menu(4, 5)', (v: ScriptApi) => v.win.menu(4, 5), { action: 'menu', menu: 'default', x: 4, y: 5 }],
    ['close()', (v: ScriptApi) => v.win.close(), { action: 'close' }],
  ])('win.%s', (_, act, fields) => {
    const f = frame();
    act(f.v);
    expect(f.last()).toEqual({ type: AIW.win, ...fields });
  });

  it('rounds the height it asks for', () => {
    const f = frame();
    f.v.resize(99.5);
    expect(f.last()).toEqual({ type: AIW.resize, height: 100 });
  });

  it('broadcasts up to 60000 characters of JSON, refuses more and cyclic data', async () => {
    const f = frame();
    expect(f.v.broadcast('t', 'x'.repeat(59998))).toBeUndefined();
    expect(f.last()).toEqual({ type: AIW.x2w, topic: 't', data: 'x'.repeat(59998) });
    const n = f.posted.length;
    await expect(f.v.broadcast('t', 'x'.repeat(59999))).rejects.toThrow('广播数据过大(>60KB)');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(f.v.broadcast('t', cyclic)).rejects.toThrow();
    expect(f.posted).toHaveLength(n);
    f.v.broadcast(7);
    expect(f.last()).toEqual({ type: AIW.x2w, topic: '7' });
  });

  it('replays the last snapshot, feed and theme to a new subscriber, not before one arrived', () => {
    const f = frame();
    const seen: unknown[] = [];
    f.v.onSnap((s: unknown) => seen.push(['a', s]));
    f.v.onChat((c: unknown) => seen.push(['chat', c]));
    f.v.onTheme((t: unknown) => seen.push(['theme', t]));
    expect(seen).toEqual([]);
    f.deliver({ type: AIW.snap, snap: { n: 1 } });
    f.v.onSnap(() => {
      throw new Error('a faulty widget callback');
    });
    f.v.onSnap((s: unknown) => seen.push(['b', s]));
    f.deliver({ type: AIW.snap, snap: { n: 2 } });
    expect(seen).toEqual([
      ['a', { n: 1 }],
      ['b', { n: 1 }],
      ['a', { n: 2 }],
      ['b', { n: 2 }],
    ]);
    expect(f.v.snap()).toEqual({ n: 2 });
    f.deliver({ type: AIW.chat, feed: { phase: 'idle' } });
    const late: unknown[] = [];
    f.v.onChat((c: unknown) => late.push(c));
    expect(late).toEqual([{ phase: 'idle' }]);
  });

  it('applies the theme of init and of later theme messages', () => {
    const f = frame();
    const seen: unknown[] = [];
    f.v.onTheme((t: unknown) => seen.push(t));
    f.deliver({ type: AIW.init, perms: { send: true }, screen: { w: 800, h: 600 }, vars: { '--bg': '#111' }, theme: 'light' });
    expect(f.v.perms()).toEqual({ send: true });
    expect(f.v.screen()).toEqual({ w: 800, h: 600 });
    expect(f.v.theme()).toEqual({ '--bg': '#111' });
    const root = f.win.document.documentElement;
    expect(root.style.getPropertyValue('--bg')).toBe('#111');
    f.deliver({ type: AIW.theme, vars: { '--bg': '#222' }, theme: 'navy' });
    expect(root.getAttribute('data-theme')).toBe('navy');
    expect(root.style.colorScheme).toBe('dark');
    expect(seen).toEqual([
      { vars: { '--bg': '#111' }, theme: 'light' },
      { vars: { '--bg': '#222' }, theme: 'navy' },
    ]);
  });

  it('hands keys, cursor positions, menu picks and broadcasts to their subscribers', () => {
    const f = frame();
    const got: unknown[] = [];
    f.v.onKey((k: unknown) => got.push(k));
    const offA = f.v.onCursor((p: unknown) => got.push(['a', p]));
    f.v.onCursor((p: unknown) => got.push(['b', p]));
    expect(f.posted.filter((m) => m.type === AIW.cursor)).toEqual([
      { type: AIW.cursor, on: true },
      { type: AIW.cursor, on: true },
    ]);
    f.v.onMenu((id: unknown, menu: unknown) => got.push(['pick', id, menu]));
    f.v.onBroadcast((t: unknown, d: unknown, from: unknown) => got.push(['bc', t, d, from]));
    f.win.document.dispatchEvent(new f.win.KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true }));
    f.deliver({ type: AIW.cursor, x: 1, y: 2 });
    offA();
    f.deliver({ type: AIW.cursor, x: 3, y: 4 });
    f.deliver({ type: AIW.menuPick, menu: 'fun', id: 'go' });
    f.deliver({ type: AIW.x2wIn, topic: 't', data: [1], from: 'w2' });
    f.deliver(AIW.snap);
    expect(got).toEqual([
      { type: 'keydown', key: 'a', code: 'KeyA', ctrlKey: true, shiftKey: false, altKey: false, metaKey: false },
      ['a', { type: AIW.cursor, x: 1, y: 2 }],
      ['b', { type: AIW.cursor, x: 1, y: 2 }],
      ['b', { type: AIW.cursor, x: 3, y: 4 }],
      ['pick', 'go', 'fun'],
      ['bc', 't', [1], 'w2'],
    ]);
  });

  it('declares its whole menu table on every change', () => {
    const f = frame();
    f.v.menu.define([{ id: 'a', label: 'A', onClick: () => 1 }]);
    expect(f.last()).toEqual({
      type: AIW.menuDef,
      menus: { default: { items: [{ id: 'a', label: 'A' }], system: true } },
      off: false,
      def: 'default',
    });
    f.v.menu.define('fun', [{ label: 'F' }], { system: false });
    f.v.menu.setDefault();
    expect(f.last()).toMatchObject({ def: 'default', menus: { fun: { items: [{ label: 'F' }], system: false } } });
    f.v.menu.setDefault('fun');
    f.v.menu.remove();
    f.v.menu.off();
    expect(f.last()).toEqual({ type: AIW.menuDef, menus: { fun: { items: [{ label: 'F' }], system: false } }, off: true, def: 'fun' });
    f.v.menu.show(undefined, 1, 2);
    expect(f.last()).toEqual({ type: AIW.win, action: 'menu', menu: 'fun', x: 1, y: 2 });
  });

  it('frameless: drags from empty spots only, and the right button opens the host menu unless turned off', async () => {
    const f = frame(true);
    const doc = f.win.document;
    const press = (el: Element, type: string, init: Record<string, number>) =>
      el.dispatchEvent(new f.win.MouseEvent(type, { bubbles: true, ...init }) as unknown as Event);
    const wins = () => f.posted.filter((m) => m.type === AIW.win);
    // jsdom has no PointerEvent; the bridge reads the same fields of a mouse event
    press(doc.getElementById('b')!, 'pointerdown', { button: 0, screenX: 0, screenY: 0 });
    press(doc.getElementById('b')!, 'pointermove', { screenX: 5, screenY: 5 });
    press(doc.getElementById('b')!, 'pointerup', {});
    expect(wins()).toEqual([]);
    press(doc.getElementById('p')!, 'pointerdown', { button: 0, screenX: 10, screenY: 10 });
    press(doc.getElementById('p')!, 'pointermove', { screenX: 13, screenY: 11 });
    press(doc.getElementById('p')!, 'pointermove', { screenX: 15, screenY: 11 });
    await new Promise((r) => f.win.requestAnimationFrame(() => r(null)));
    press(doc.getElementById('p')!, 'pointerup', {});
    expect(wins()).toEqual([
      { type: AIW.win, action: 'dragDelta', dx: 5, dy: 1 },
      { type: AIW.win, action: 'dragEnd' },
    ]);
    press(doc.getElementById('p')!, 'contextmenu', { clientX: 7, clientY: 8 });
    expect(f.last()).toEqual({ type: AIW.win, action: 'menu', menu: 'default', x: 7, y: 8 });
    f.v.menu.off();
    const ev = new f.win.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    doc.getElementById('p')!.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(false);
    expect(f.last().type).toBe(AIW.menuDef);
  });
});
