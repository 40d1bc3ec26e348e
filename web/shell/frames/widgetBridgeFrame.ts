// The code that runs inside a widget frame, before the document's own scripts,
// and defines `window.velkor`. `bridgeScript` puts this function's compiled
// text into the document, so it must use nothing outside its own body (no
// imports, no module constants): only the frame's globals.

type Msg = Record<string, unknown> & { type: string };
type Callback = (...args: unknown[]) => void;
interface DeclaredMenu {
  items: unknown[];
  system: boolean;
}

export function runFrameBridge(frameless: boolean): void {
  const w = window as unknown as { velkor?: unknown };
  if (w.velkor) return;

  const BROADCAST_MAX = 60000;
  const post = (msg: Record<string, unknown>) => {
    try {
      window.parent.postMessage(msg, '*');
    } catch {
      /* a message that cannot be posted is dropped */
    }
  };
  const toText = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  const toNum = (v: unknown) => {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  };
  const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

  const awaited = new Map<string, (reply: Msg) => void>();
  let seq = 0;
  let perms: unknown = {};
  let screen: unknown = null;
  let lastSnap: unknown = null;
  let lastFeed: unknown = null;
  let themeVars: Record<string, unknown> | null = null;
  let themeName = '';
  const subs = {
    snap: [] as Callback[],
    chat: [] as Callback[],
    key: [] as Callback[],
    cursor: [] as Callback[],
    menu: [] as Callback[],
    theme: [] as Callback[],
    broadcast: [] as Callback[],
  };
  const menus: Record<string, DeclaredMenu> = {};
  let menuOff = false;
  let defMenu = 'default';

  const guarded = (cb: Callback, args: unknown[]) => {
    try {
      cb(...args);
    } catch {
      /* a widget's callback never breaks the bridge */
    }
  };
  const notify = (list: Callback[], ...args: unknown[]) => {
    for (const cb of list.slice()) guarded(cb, args);
  };
  const subscribe = (list: Callback[], cb: unknown): (() => void) => {
    if (typeof cb !== 'function') return () => undefined;
    const fn = cb as Callback;
    list.push(fn);
    return () => {
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    };
  };
  const request = (type: string, fields: Record<string, unknown>) =>
    new Promise<Msg>((resolve) => {
      seq += 1;
      const reqId = `q${seq}`;
      awaited.set(reqId, resolve);
      post({ type, reqId, ...fields });
    });
  const requestOk = (type: string, fields: Record<string, unknown>, fallback: string) =>
    request(type, fields).then((reply) => {
      if (reply.ok) return reply;
      throw new Error(toText(reply.err) || fallback);
    });

  const declareMenus = () => {
    let copy: unknown = {};
    try {
      // functions and other values that cannot travel are dropped, not the whole table
      copy = JSON.parse(JSON.stringify(menus));
    } catch {
      copy = {};
    }
    post({ type: 'aiw:menu-def', menus: copy, off: menuOff, def: defMenu });
  };

  const applyTheme = (vars: unknown, theme: unknown) => {
    const root = document.documentElement;
    if (vars !== undefined && vars !== null && typeof vars === 'object') {
      themeVars = vars as Record<string, unknown>;
      for (const name of Object.keys(themeVars)) {
        try {
          root.style.setProperty(name, String(themeVars[name]));
        } catch {
          /* skipped */
        }
      }
    }
    if (typeof theme === 'string' && theme) {
      themeName = theme;
      root.setAttribute('data-theme', theme);
      root.style.colorScheme = theme === 'dark' || theme === 'navy' || theme === 'glaze' ? 'dark' : 'light';
    }
    notify(subs.theme, { vars: themeVars, theme: themeName });
  };

  window.addEventListener('message', (e: MessageEvent) => {
    const d = e.data as Msg | null;
    if (!d || typeof d !== 'object' || typeof d.type !== 'string') return;
    switch (d.type) {
      case 'aiw:init':
        perms = d.perms && typeof d.perms === 'object' ? d.perms : {};
        if (d.screen !== undefined && d.screen !== null) screen = d.screen;
        if ((d.vars !== undefined && d.vars !== null) || (d.theme !== undefined && d.theme !== null)) applyTheme(d.vars, d.theme);
        return;
      case 'aiw:screen':
        screen = d.screen ?? null;
        return;
      case 'aiw:snap':
        lastSnap = d.snap ?? null;
        notify(subs.snap, lastSnap);
        return;
      case 'aiw:chat':
        lastFeed = d.feed ?? null;
        notify(subs.chat, lastFeed);
        return;
      case 'aiw:theme':
        applyTheme(d.vars, d.theme);
        return;
      case 'aiw:key':
        notify(subs.key, d);
        return;
      case 'aiw:cursor':
        notify(subs.cursor, d);
        return;
      case 'aiw:menu-pick':
        notify(subs.menu, d.id, d.menu);
        return;
      case 'aiw:x2w-in':
        notify(subs.broadcast, d.topic, d.data, d.from);
        return;
      default: {
        const reqId = typeof d.reqId === 'string' ? d.reqId : '';
        const settle = reqId ? awaited.get(reqId) : undefined;
        if (settle) {
          awaited.delete(reqId);
          settle(d);
        }
      }
    }
  });

  const keyListener = (e: KeyboardEvent) => {
    if (subs.key.length === 0) return;
    notify(subs.key, {
      type: e.type,
      key: e.key,
      code: e.code,
      ctrlKey: !!e.ctrlKey,
      shiftKey: !!e.shiftKey,
      altKey: !!e.altKey,
      metaKey: !!e.metaKey,
    });
  };
  document.addEventListener('keydown', keyListener);
  document.addEventListener('keyup', keyListener);

  const win = (fields: Record<string, unknown>) => post({ type: 'aiw:win', ...fields });
  const app = (kind: unknown, args: unknown) =>
    requestOk('aiw:app', { action: { kind, args: args === undefined || args === null ? {} : args } }, '动作失败');

  const velkor = {
    onSnap(cb: unknown) {
      const off = subscribe(subs.snap, cb);
      if (lastSnap !== null && typeof cb === 'function') guarded(cb as Callback, [lastSnap]);
      return off;
    },
    snap: () => lastSnap,
    onChat(cb: unknown) {
      const off = subscribe(subs.chat, cb);
      if (lastFeed !== null && typeof cb === 'function') guarded(cb as Callback, [lastFeed]);
      return off;
    },
    chat: () => lastFeed,
    onKey: (cb: unknown) => subscribe(subs.key, cb),
    onCursor(cb: unknown) {
      post({ type: 'aiw:cursor', on: true });
      return subscribe(subs.cursor, cb);
    },
    onMenu: (cb: unknown) => subscribe(subs.menu, cb),
    onTheme(cb: unknown) {
      const off = subscribe(subs.theme, cb);
      if (themeVars !== null && typeof cb === 'function') guarded(cb as Callback, [{ vars: themeVars, theme: themeName }]);
      return off;
    },
    theme: () => themeVars,
    perms: () => perms,
    screen: () => screen,
    send: (text: unknown, mode: unknown) =>
      requestOk('aiw:send', { mode: mode === 'hex' ? 'hex' : 'ascii', text: toText(text) }, '发送失败'),
    ask: (text: unknown) => requestOk('aiw:ask', { text: toText(text) }, '提交失败'),
    app,
    toast: (msg: unknown) => app('toast', { msg: toText(msg) }),
    resize: (h: unknown) => post({ type: 'aiw:resize', height: Math.round(Number(h)) }),
    broadcast(topic: unknown, data?: unknown): Promise<never> | undefined {
      let json: string | undefined;
      try {
        json = JSON.stringify(data === undefined ? null : data);
      } catch (e) {
        return Promise.reject(new Error(messageOf(e)));
      }
      if ((json ?? '').length > BROADCAST_MAX) return Promise.reject(new Error('广播数据过大(>60KB)'));
      const msg: Record<string, unknown> = { type: 'aiw:x2w', topic: toText(topic) };
      if (data !== undefined) msg.data = data;
      post(msg);
      return undefined;
    },
    onBroadcast: (cb: unknown) => subscribe(subs.broadcast, cb),
    speak(text: unknown, options?: { rate?: unknown; pitch?: unknown; lang?: unknown }) {
      return new Promise<void>((resolve, reject) => {
        const synth = window.speechSynthesis;
        const Utterance = window.SpeechSynthesisUtterance;
        if (!synth || !Utterance) {
          reject(new Error('当前环境不支持语音合成'));
          return;
        }
        try {
          synth.cancel();
          const u = new Utterance(toText(text));
          const o = options ?? {};
          const rate = Number(o.rate);
          const pitch = Number(o.pitch);
          if (Number.isFinite(rate) && rate !== 0) u.rate = rate;
          if (Number.isFinite(pitch) && pitch !== 0) u.pitch = pitch;
          if (o.lang !== undefined && o.lang !== null && o.lang !== '') u.lang = String(o.lang);
          u.onend = () => resolve();
          u.onerror = (ev) => reject(new Error(toText(ev.error) || '播报失败'));
          synth.speak(u);
        } catch (e) {
          reject(new Error(messageOf(e)));
        }
      });
    },
    speechStop() {
      try {
        window.speechSynthesis.cancel();
      } catch {
        /* ignored */
      }
    },
    menu: {
      define(a: unknown, b?: unknown, c?: unknown) {
        const named = typeof a === 'string';
        const name = named ? (a as string) : 'default';
        const items = named ? b : a;
        const options = (named ? c : b) as { system?: unknown } | undefined;
        menus[name] = { items: Array.isArray(items) ? items : [], system: !(options && options.system === false) };
        declareMenus();
      },
      remove(name?: unknown) {
        delete menus[name === undefined || name === null || name === '' ? 'default' : String(name)];
        declareMenus();
      },
      show(name: unknown, x: unknown, y: unknown) {
        win({ action: 'menu', menu: name ? String(name) : defMenu, x, y });
      },
      setDefault(name?: unknown) {
        if (name !== undefined && name !== null && name !== '') defMenu = String(name);
        declareMenus();
      },
      off() {
        menuOff = true;
        declareMenus();
      },
      on() {
        menuOff = false;
        declareMenus();
      },
    },
    win: {
      drag: () => undefined,
      menu: (x: unknown, y: unknown) => win({ action: 'menu', menu: defMenu, x, y }),
      close: () => win({ action: 'close' }),
      popOut: () => win({ action: 'popOut' }),
      moveTo: (x: unknown, y: unknown) => win({ action: 'move', x: toNum(x), y: toNum(y) }),
      moveBy: (dx: unknown, dy: unknown) => win({ action: 'moveBy', dx: toNum(dx), dy: toNum(dy) }),
      resizeTo: (wd: unknown, h: unknown) => win({ action: 'size', w: toNum(wd), h: toNum(h) }),
      top: (on?: unknown) => win({ action: 'alwaysOnTop', on: on !== false }),
      through: (on?: unknown) => win({ action: 'ignoreCursorEvents', on: on !== false }),
      get: () => request('aiw:win', { action: 'get' }).then((r) => (r.ok ? (r.data ?? null) : null)),
    },
  };
  Object.defineProperty(window, 'velkor', { value: velkor, configurable: false, writable: false, enumerable: true });
  post({ type: 'aiw:ready' });

  if (!frameless) return;

  // frameless: any empty spot drags the window; the right button opens the host's menu
  let drag: { x: number; y: number } | null = null;
  let gathered = { dx: 0, dy: 0 };
  let frameRequested = false;
  document.addEventListener('pointerdown', (e: PointerEvent) => {
    drag = null;
    gathered = { dx: 0, dy: 0 };
    if (e.button !== 0) return;
    const t = e.target;
    if (t instanceof Element && t.closest('button,input,a,textarea,select,iframe,[data-nodrag]')) return;
    drag = { x: e.screenX, y: e.screenY };
    try {
      (t as Element).setPointerCapture(e.pointerId);
    } catch {
      /* dragging works without capture, only less well */
    }
  });
  document.addEventListener('pointermove', (e: PointerEvent) => {
    if (!drag) return;
    const dx = e.screenX - drag.x;
    const dy = e.screenY - drag.y;
    if (dx === 0 && dy === 0) return;
    gathered = { dx: gathered.dx + dx, dy: gathered.dy + dy };
    drag = { x: e.screenX, y: e.screenY };
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(() => {
      frameRequested = false;
      if (!drag || (gathered.dx === 0 && gathered.dy === 0)) return;
      win({ action: 'dragDelta', dx: gathered.dx, dy: gathered.dy });
      gathered = { dx: 0, dy: 0 };
    });
  });
  const endDrag = () => {
    if (!drag) return;
    drag = null;
    gathered = { dx: 0, dy: 0 };
    win({ action: 'dragEnd' });
  };
  document.addEventListener('pointerup', endDrag);
  document.addEventListener('pointercancel', endDrag);
  document.addEventListener('contextmenu', (e: MouseEvent) => {
    if (menuOff) return;
    e.preventDefault();
    win({ action: 'menu', menu: defMenu, x: e.clientX, y: e.clientY });
  });
}
