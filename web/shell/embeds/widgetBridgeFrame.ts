// The code that runs inside a widget frame, before the document's own scripts, and defines
// `window.velkor`. `bridgeScript` puts the compiled text of these functions into the
// document, each as a value handed to `runFrameBridge`, so each must use nothing outside its
// own body (no imports, no module constants, no other function of this file by name): only
// its parameters and the frame's globals. Types are erased and may be shared; the message
// names and limits come in as a value (`BridgeValues`), handed on by the link.
//
//   frameLink      the messages to the host: posting, and requests paired with their replies
//   frameFeeds     what the host pushes (snapshots, chat, theme, keys, cursor, menu picks,
//                  broadcasts): the latest of each and the widget's subscribers
//   frameMenus     the context menus the widget declares
//   frameApi       `window.velkor`, over the three above
//   framelessDrag  in a frameless window: dragging from any empty spot, the host's menu
import type { FramePost, HostMessage, MessageNames, WinAction } from './widgetMessages';

type Callback = (...args: unknown[]) => void;
interface DeclaredMenu {
  items: unknown[];
  system: boolean;
}

/** The values the bridge's text is given beside its parts. */
export interface BridgeValues {
  names: MessageNames;
  broadcastMax: number;
}

/** A request of the frame, before the link numbers it. */
type FrameRequest = Extract<FramePost, { reqId?: string }>;
type Unnumbered<M> = M extends unknown ? Omit<M, 'reqId'> : never;
/** The host's replies, each carrying the id of its request. */
type HostReply = Extract<HostMessage, { reqId: string }>;

type FrameLink = ReturnType<typeof frameLink>;
type FrameFeeds = ReturnType<typeof frameFeeds>;
type FrameMenus = ReturnType<typeof frameMenus>;

/** The parts the bridge is made of, handed over as values (see above). */
export interface BridgeParts {
  link: typeof frameLink;
  feeds: typeof frameFeeds;
  menus: typeof frameMenus;
  api: typeof frameApi;
  drag: typeof framelessDrag;
}

export function runFrameBridge(parts: BridgeParts, values: BridgeValues, frameless: boolean): void {
  const w = window as unknown as { velkor?: unknown };
  if (w.velkor) return;
  const link = parts.link(values);
  const feeds = parts.feeds(link);
  const menus = parts.menus(link);
  window.addEventListener('message', (e: MessageEvent) => {
    const d = e.data as HostMessage | null;
    if (!d || typeof d !== 'object' || typeof d.type !== 'string') return;
    if (!feeds.receive(d)) link.settle(d);
  });
  Object.defineProperty(window, 'velkor', {
    value: parts.api(link, feeds, menus),
    configurable: false,
    writable: false,
    enumerable: true,
  });
  link.post({ type: values.names.ready });
  if (frameless) parts.drag(link, menus);
}

export function frameLink(values: BridgeValues) {
  const n = values.names;
  const post = (msg: FramePost) => {
    try {
      window.parent.postMessage(msg, '*');
    } catch {
      /* a message that cannot be posted is dropped */
    }
  };
  const toText = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  const awaited = new Map<string, (reply: HostReply) => void>();
  let seq = 0;
  const request = (msg: Unnumbered<FrameRequest>) =>
    new Promise<HostReply>((resolve) => {
      seq += 1;
      const reqId = `q${seq}`;
      awaited.set(reqId, resolve);
      post({ ...msg, reqId } as FrameRequest);
    });
  return {
    n,
    broadcastMax: values.broadcastMax,
    post,
    toText,
    request,
    /** The reply's message when it says ok; else a rejection with its error or `fallback`. */
    requestOk: (msg: Unnumbered<FrameRequest>, fallback: string) =>
      request(msg).then((reply) => {
        if (reply.ok) return reply;
        throw new Error(toText(reply.err) || fallback);
      }),
    /** A window action of the host (move, size, menu, drag…). */
    win: (action: WinAction) => post({ type: n.win, ...action }),
    /** Settles the request a reply names; other messages are dropped. */
    settle(d: HostMessage) {
      const reqId = 'reqId' in d && typeof d.reqId === 'string' ? d.reqId : '';
      const resolve = reqId ? awaited.get(reqId) : undefined;
      if (!resolve) return;
      awaited.delete(reqId);
      resolve(d as HostReply);
    },
  };
}

export function frameFeeds(link: FrameLink) {
  const subs = {
    snap: [] as Callback[],
    chat: [] as Callback[],
    key: [] as Callback[],
    cursor: [] as Callback[],
    menu: [] as Callback[],
    theme: [] as Callback[],
    broadcast: [] as Callback[],
  };
  const latest = {
    perms: {} as unknown,
    screen: null as unknown,
    snap: null as unknown,
    feed: null as unknown,
    themeVars: null as Record<string, unknown> | null,
    themeName: '',
  };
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
  /** Subscribes `cb` and hands it the latest value at once when there is one. */
  const subscribeWithLatest = (list: Callback[], cb: unknown, value: unknown) => {
    const off = subscribe(list, cb);
    if (value !== null && typeof cb === 'function') guarded(cb as Callback, [value]);
    return off;
  };
  const themeNow = () => ({ vars: latest.themeVars, theme: latest.themeName });
  const n = link.n;

  const applyTheme = (vars: unknown, theme: unknown) => {
    const root = document.documentElement;
    if (vars !== undefined && vars !== null && typeof vars === 'object') {
      latest.themeVars = vars as Record<string, unknown>;
      for (const name of Object.keys(latest.themeVars)) {
        try {
          root.style.setProperty(name, String(latest.themeVars[name]));
        } catch {
          /* skipped */
        }
      }
    }
    if (typeof theme === 'string' && theme) {
      latest.themeName = theme;
      root.setAttribute('data-theme', theme);
      root.style.colorScheme = theme === 'dark' || theme === 'navy' || theme === 'glaze' ? 'dark' : 'light';
    }
    notify(subs.theme, themeNow());
  };

  /** Takes in a message the host pushes; false for any other (a reply). */
  const receive = (d: HostMessage): boolean => {
    switch (d.type) {
      case n.init:
        latest.perms = d.perms && typeof d.perms === 'object' ? d.perms : {};
        if (d.screen !== undefined && d.screen !== null) latest.screen = d.screen;
        if ((d.vars !== undefined && d.vars !== null) || (d.theme !== undefined && d.theme !== null)) applyTheme(d.vars, d.theme);
        return true;
      case n.screen:
        latest.screen = d.screen ?? null;
        return true;
      case n.snap:
        latest.snap = d.snap ?? null;
        notify(subs.snap, latest.snap);
        return true;
      case n.chat:
        latest.feed = d.feed ?? null;
        notify(subs.chat, latest.feed);
        return true;
      case n.theme:
        applyTheme(d.vars, d.theme);
        return true;
      case n.key:
        notify(subs.key, d);
        return true;
      case n.cursor:
        notify(subs.cursor, d);
        return true;
      case n.menuPick:
        notify(subs.menu, d.id, d.menu);
        return true;
      case n.x2wIn:
        notify(subs.broadcast, d.topic, d.data, d.from);
        return true;
      default:
        return false;
    }
  };

  // the frame's own keys reach the widget's key subscribers too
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

  return {
    receive,
    latest,
    themeNow,
    onSnap: (cb: unknown) => subscribeWithLatest(subs.snap, cb, latest.snap),
    onChat: (cb: unknown) => subscribeWithLatest(subs.chat, cb, latest.feed),
    onTheme: (cb: unknown) => subscribeWithLatest(subs.theme, cb, latest.themeVars === null ? null : themeNow()),
    onKey: (cb: unknown) => subscribe(subs.key, cb),
    onCursor(cb: unknown) {
      link.post({ type: n.cursor, on: true });
      return subscribe(subs.cursor, cb);
    },
    onMenu: (cb: unknown) => subscribe(subs.menu, cb),
    onBroadcast: (cb: unknown) => subscribe(subs.broadcast, cb),
  };
}

export function frameMenus(link: FrameLink) {
  const finiteOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const menus: Record<string, DeclaredMenu> = {};
  const state = { off: false, def: 'default' };
  const declare = () => {
    let copy: unknown = {};
    try {
      // functions and other values that cannot travel are dropped, not the whole table
      copy = JSON.parse(JSON.stringify(menus));
    } catch {
      copy = {};
    }
    link.post({ type: link.n.menuDef, menus: copy as Record<string, DeclaredMenu>, off: state.off, def: state.def });
  };
  return {
    state,
    define(a: unknown, b?: unknown, c?: unknown) {
      const named = typeof a === 'string';
      const name = named ? (a as string) : 'default';
      const items = named ? b : a;
      const options = (named ? c : b) as { system?: unknown } | undefined;
      menus[name] = { items: Array.isArray(items) ? items : [], system: !(options && options.system === false) };
      declare();
    },
    remove(name?: unknown) {
      delete menus[name === undefined || name === null || name === '' ? 'default' : String(name)];
      declare();
    },
    show(name: unknown, x: unknown, y: unknown) {
      link.win({ action: 'menu', menu: name ? String(name) : state.def, x: finiteOrNull(x), y: finiteOrNull(y) });
    },
    setDefault(name?: unknown) {
      if (name !== undefined && name !== null && name !== '') state.def = String(name);
      declare();
    },
    off() {
      state.off = true;
      declare();
    },
    on() {
      state.off = false;
      declare();
    },
  };
}

export function frameApi(link: FrameLink, feeds: FrameFeeds, menus: FrameMenus) {
  const { n, post, toText, requestOk, win } = link;
  const toNum = (v: unknown) => {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  };
  const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
  const finiteOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const app = (kind: unknown, args: unknown) =>
    requestOk({ type: n.app, action: { kind: toText(kind), args: args === undefined || args === null ? {} : args } }, '动作失败');

  const speak = (text: unknown, options?: { rate?: unknown; pitch?: unknown; lang?: unknown }) =>
    new Promise<void>((resolve, reject) => {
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

  return {
    onSnap: feeds.onSnap,
    snap: () => feeds.latest.snap,
    onChat: feeds.onChat,
    chat: () => feeds.latest.feed,
    onKey: feeds.onKey,
    onCursor: feeds.onCursor,
    onMenu: feeds.onMenu,
    onTheme: feeds.onTheme,
    theme: () => feeds.latest.themeVars,
    perms: () => feeds.latest.perms,
    screen: () => feeds.latest.screen,
    send: (text: unknown, mode: unknown) =>
      requestOk({ type: n.send, mode: mode === 'hex' ? 'hex' : 'ascii', text: toText(text) }, '发送失败'),
    ask: (text: unknown) => requestOk({ type: n.ask, text: toText(text) }, '提交失败'),
    app,
    toast: (msg: unknown) => app('toast', { msg: toText(msg) }),
    resize: (h: unknown) => post({ type: n.resize, height: Math.round(Number(h)) }),
    broadcast(topic: unknown, data?: unknown): Promise<never> | undefined {
      let json: string | undefined;
      try {
        json = JSON.stringify(data === undefined ? null : data);
      } catch (e) {
        return Promise.reject(new Error(messageOf(e)));
      }
      if ((json ?? '').length > link.broadcastMax) return Promise.reject(new Error('广播数据过大(>60KB)'));
      post({ type: n.x2w, topic: toText(topic), data });
      return undefined;
    },
    onBroadcast: feeds.onBroadcast,
    speak,
    speechStop() {
      try {
        window.speechSynthesis.cancel();
      } catch {
        /* ignored */
      }
    },
    menu: {
      define: menus.define,
      remove: menus.remove,
      show: menus.show,
      setDefault: menus.setDefault,
      off: menus.off,
      on: menus.on,
    },
    win: {
      drag: () => undefined,
      menu: (x: unknown, y: unknown) => win({ action: 'menu', menu: menus.state.def, x: finiteOrNull(x), y: finiteOrNull(y) }),
      close: () => win({ action: 'close' }),
      popOut: () => win({ action: 'popOut' }),
      moveTo: (x: unknown, y: unknown) => win({ action: 'move', x: toNum(x), y: toNum(y) }),
      moveBy: (dx: unknown, dy: unknown) => win({ action: 'moveBy', dx: toNum(dx), dy: toNum(dy) }),
      resizeTo: (wd: unknown, h: unknown) => win({ action: 'size', w: toNum(wd), h: toNum(h) }),
      top: (on?: unknown) => win({ action: 'alwaysOnTop', on: on !== false }),
      through: (on?: unknown) => win({ action: 'ignoreCursorEvents', on: on !== false }),
      get: () => link.request({ type: n.win, action: 'get' }).then((r) => (r.ok && 'data' in r ? (r.data ?? null) : null)),
    },
  };
}

export function framelessDrag(link: FrameLink, menus: FrameMenus): void {
  // any empty spot drags the window; the right button opens the host's menu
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
      link.win({ action: 'dragDelta', dx: gathered.dx, dy: gathered.dy });
      gathered = { dx: 0, dy: 0 };
    });
  });
  const endDrag = () => {
    if (!drag) return;
    drag = null;
    gathered = { dx: 0, dy: 0 };
    link.win({ action: 'dragEnd' });
  };
  document.addEventListener('pointerup', endDrag);
  document.addEventListener('pointercancel', endDrag);
  document.addEventListener('contextmenu', (e: MouseEvent) => {
    if (menus.state.off) return;
    e.preventDefault();
    link.win({ action: 'menu', menu: menus.state.def, x: e.clientX, y: e.clientY });
  });
}
