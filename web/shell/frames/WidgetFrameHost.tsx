// The one component that shows a widget document: a sandboxed frame (scripts
// only, never same-origin) whose bridge speaks "aiw:" messages with this host.
// The host answers them, relays the hub's snapshots, feed and theme, and the
// broadcasts of other frames. It runs the frame only in the program's own
// browser, whose settings keep the frame's navigations off the network; any
// other browser gets a notice that says why and where widgets run.
import { useContext, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from 'react';
import { translate, useLocale } from '../i18n';
import { errorText } from '../ipc/ipc';
import { useBrowserTrust } from '../ipc/ownBrowser';
import { isPlainObject } from '../storage';
import { getZoomFactor } from '../common/theme';
import { WidgetMenu } from '../ui/WidgetMenu';
import { headOf } from '../textEnds';
import { BROADCAST_MAX_CHARS, wrapWidgetHtml } from './widgetBridge';
import { WidgetHostEnvContext, type WidgetHostEnv } from './widgetHostEnv';
import { menuList, toShellMenu, type DeclaredMenus, type HostMenuItem } from './widgetMenus';

export const WIDGET_HEIGHT_MAX = 2000;
export const WIDGET_ASK_MAX_CHARS = 4000;
const FAILURE_MAX_CHARS = 120;
const DESKTOP_CURSOR_MS = 120;

/** An "aiw:win" message as the frame posted it, for the owner's `onWin`. */
export type WidgetWinRequest = Record<string, unknown> & { type: 'aiw:win'; action: string };

export interface WidgetFrameHandle {
  /** Opens the frame's default menu at page coordinates. */
  showMenu(x: number, y: number): void;
}

export interface WidgetFrameHostProps {
  widget: { id: string; name: string; html: string };
  /** inside a desktop widget window */
  isDesktop?: boolean;
  /** the frameless variant */
  bare?: boolean;
  onHeight?: (h: number) => void;
  onWin?: (request: WidgetWinRequest) => unknown;
  sysMenu?: () => HostMenuItem[];
  handle?: Ref<WidgetFrameHandle>;
  testId?: string;
}

const textOf = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const replyErrorText = (e: unknown) => headOf(errorText(e), FAILURE_MAX_CHARS);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function editableFocused(): boolean {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement)) return false;
  return el.isContentEditable || el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
}

/** The broadcast limit again: a raw post from the frame bypasses the bridge's check. */
function withinBroadcastLimit(data: unknown): boolean {
  try {
    return (JSON.stringify(data ?? null) ?? '').length <= BROADCAST_MAX_CHARS;
  } catch {
    return false;
  }
}

export function WidgetFrameHost(props: WidgetFrameHostProps) {
  const trust = useBrowserTrust();
  if (trust === 'own') return <TrustedFrameHost {...props} />;
  return trust === 'other' ? <OtherBrowserNotice testId={props.testId} /> : <div className="aiw-frame" data-testid={props.testId} />;
}

/** In place of the frame in a browser the program did not start with its own settings. */
function OtherBrowserNotice(props: { testId?: string }) {
  useLocale();
  return (
    <div className="aiw-frame aiw-other-browser" role="note" data-testid={props.testId} data-frame-refused="other-browser">
      <strong>{translate('aiw.otherBrowser.title')}</strong>
      <p>{translate('aiw.otherBrowser.why')}</p>
      <p>{translate('aiw.otherBrowser.how')}</p>
    </div>
  );
}

function TrustedFrameHost(props: WidgetFrameHostProps) {
  const { widget, bare = false } = props;
  const env = useContext(WidgetHostEnvContext);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const latest = useRef({ props, env });
  latest.current = { props, env };
  const declared = useRef<DeclaredMenus>({ menus: {}, def: 'default' });
  const [menu, setMenu] = useState<{ name: string; x: number; y: number } | null>(null);
  const srcDoc = useMemo(() => wrapWidgetHtml(widget.html, bare), [widget.html, bare]);

  const toFrame = (msg: Record<string, unknown>) => {
    try {
      frameRef.current?.contentWindow?.postMessage(msg, '*');
    } catch {
      /* the frame is gone */
    }
  };

  useImperativeHandle(props.handle, () => ({ showMenu: (x, y) => setMenu({ name: declared.current.def, x, y }) }), []);

  useEffect(() => {
    const id = widget.id;
    declared.current = { menus: {}, def: 'default' };
    setMenu(null);
    let hubSnap: unknown;
    let hovered = false;
    let stopCursor: (() => void) | null = null;
    const hub = latest.current.env.connectHub((data) => {
      if (!isPlainObject(data) || typeof data.type !== 'string') return;
      if (data.type === 'aiw:snap' && data.snap !== undefined) {
        hubSnap = data.snap;
        toFrame({ type: 'aiw:snap', snap: data.snap });
      } else if (data.type === 'aiw:chat' || data.type === 'aiw:theme') {
        toFrame(data);
      } else if (data.type === 'aiw:x2w' && data.from !== id) {
        toFrame({ type: 'aiw:x2w-in', topic: data.topic, data: data.data, from: data.from });
      }
    });

    const sendSnap = (e: WidgetHostEnv) => toFrame({ type: 'aiw:snap', snap: hubSnap !== undefined ? hubSnap : e.snapshot() });

    const start = () => {
      const { env: e, props: p } = latest.current;
      const theme = p.isDesktop ? null : e.themeVars();
      toFrame({
        type: 'aiw:init',
        perms: { send: e.widgetSend() },
        screen: p.isDesktop ? null : { w: window.innerWidth, h: window.innerHeight },
        vars: theme ? theme.vars : null,
        theme: theme ? theme.theme : null,
      });
      sendSnap(e);
      toFrame({ type: 'aiw:chat', feed: e.chatFeed() });
      if (!p.isDesktop) return;
      e.requestHubTheme();
      e.screenSize().then(
        (screen) => screen && toFrame({ type: 'aiw:screen', screen }),
        () => undefined,
      );
    };

    const reply = (type: string, reqId: unknown, body: Record<string, unknown>) => toFrame({ type, reqId, ...body });

    const send = async (d: Record<string, unknown>) => {
      const { env: e, props: p } = latest.current;
      const mode = d.mode === 'hex' ? 'hex' : 'ascii';
      const text = textOf(d.text);
      if (!e.widgetSend()) return reply('aiw:send-res', d.reqId, { ok: false, err: '小部件发送权限未开启' });
      try {
        await (p.isDesktop ? e.hubSend(mode, text) : e.sendData(mode, text));
        reply('aiw:send-res', d.reqId, { ok: true });
      } catch (err) {
        reply('aiw:send-res', d.reqId, { ok: false, err: replyErrorText(err) });
      }
    };

    const ask = async (d: Record<string, unknown>) => {
      const { env: e, props: p } = latest.current;
      const text = headOf(textOf(d.text), WIDGET_ASK_MAX_CHARS);
      if (!e.widgetSend()) return reply('aiw:ask-res', d.reqId, { ok: false, err: '小部件发送权限未开启（velkor.ask 需要该权限）' });
      if (!text.trim()) return reply('aiw:ask-res', d.reqId, { ok: false, err: '提问内容为空' });
      try {
        if (p.isDesktop) {
          await e.hubAsk(text);
          reply('aiw:ask-res', d.reqId, { ok: true });
        } else {
          const r = await e.requestAsk(text);
          reply('aiw:ask-res', d.reqId, { ok: r.ok, err: r.err });
        }
      } catch (err) {
        reply('aiw:ask-res', d.reqId, { ok: false, err: replyErrorText(err) });
      }
    };

    const app = async (d: Record<string, unknown>) => {
      const reqId = textOf(d.reqId);
      const action = isPlainObject(d.action) ? d.action : {};
      const args = isPlainObject(action.args) ? action.args : action;
      try {
        const r = await latest.current.env.runAppAction(textOf(action.kind), args, { highPriv: false });
        reply('aiw:app-res', reqId, { ...r });
      } catch (err) {
        reply('aiw:app-res', reqId, { ok: false, err: replyErrorText(err) });
      }
    };

    const winAction = async (d: Record<string, unknown>) => {
      const action = textOf(d.action);
      if (action === 'menu') {
        const box = frameRef.current?.getBoundingClientRect();
        const z = getZoomFactor() || 1;
        const left = box ? box.left / z : 0;
        const top = box ? box.top / z : 0;
        const x = finite(d.x) ? d.x : (box ? box.width / z : 0) / 2;
        const y = finite(d.y) ? d.y : 30;
        setMenu({ name: textOf(d.menu) || declared.current.def, x: left + x, y: top + y });
        return;
      }
      const reqId = textOf(d.reqId);
      const onWin = latest.current.props.onWin;
      if (!action || !onWin) {
        if (reqId) reply('aiw:win-res', reqId, { ok: false, err: '当前形态不支持窗口控制' });
        return;
      }
      try {
        const r = await onWin({ ...d, type: 'aiw:win', action });
        if (reqId) reply('aiw:win-res', reqId, { ok: true, data: isPlainObject(r) ? r.data : undefined });
      } catch (err) {
        if (reqId) reply('aiw:win-res', reqId, { ok: false, err: replyErrorText(err) });
      }
    };

    const startCursor = () => {
      if (stopCursor) return;
      if (!latest.current.props.isDesktop) {
        const move = (ev: PointerEvent) => {
          const box = frameRef.current?.getBoundingClientRect();
          if (box) toFrame({ type: 'aiw:cursor', x: ev.clientX - box.left, y: ev.clientY - box.top });
        };
        window.addEventListener('pointermove', move);
        stopCursor = () => window.removeEventListener('pointermove', move);
        return;
      }
      let running = true;
      let timer = 0;
      const tick = () => {
        latest.current.env.readCursor().then(
          (p) => {
            if (!running) return;
            toFrame({ type: 'aiw:cursor', x: p.x, y: p.y });
            timer = window.setTimeout(tick, DESKTOP_CURSOR_MS);
          },
          // a failed read ends the feed for good; `stopCursor` stays set so it is not started again
          () => undefined,
        );
      };
      stopCursor = () => {
        running = false;
        clearTimeout(timer);
      };
      tick();
    };

    const onMessage = (ev: MessageEvent) => {
      const frameWin = frameRef.current?.contentWindow;
      if (!frameWin || ev.source !== frameWin) return;
      const d = ev.data;
      if (!isPlainObject(d) || typeof d.type !== 'string' || !d.type.startsWith('aiw:')) return;
      switch (d.type) {
        case 'aiw:ready':
          return start();
        case 'aiw:resize': {
          const h = Number(d.height);
          if (Number.isFinite(h) && h > 0 && h <= WIDGET_HEIGHT_MAX) latest.current.props.onHeight?.(Math.round(h));
          return;
        }
        case 'aiw:getSnap':
          return sendSnap(latest.current.env);
        case 'aiw:menu-def':
          declared.current = { menus: isPlainObject(d.menus) ? d.menus : {}, def: textOf(d.def) || 'default' };
          return;
        case 'aiw:send':
          return void send(d);
        case 'aiw:ask':
          return void ask(d);
        case 'aiw:app':
          return void app(d);
        case 'aiw:win':
          return void winAction(d);
        case 'aiw:x2w':
          if (withinBroadcastLimit(d.data)) hub?.post({ type: 'aiw:x2w', from: id, topic: textOf(d.topic), data: d.data ?? null });
          return;
        case 'aiw:cursor':
          if (d.on === true) startCursor();
          return;
      }
    };

    const onKey = (ev: KeyboardEvent) => {
      if (!latest.current.props.isDesktop && (!hovered || editableFocused())) return;
      toFrame({
        type: 'aiw:key',
        kind: ev.type,
        key: ev.key,
        code: ev.code,
        ctrlKey: ev.ctrlKey,
        shiftKey: ev.shiftKey,
        altKey: ev.altKey,
        metaKey: ev.metaKey,
      });
    };
    // Only the page's own pointer events count: a frame's word would let it read every key.
    // Chromium sends the page the pointer entering and leaving a frame of another process for
    // the system's pointer (not for input a test program injects through the browser).
    const enter = () => (hovered = true);
    const leave = () => (hovered = false);
    const pageMove = (ev: PointerEvent) => {
      if (ev.target !== frameRef.current) hovered = false;
    };
    const frame = frameRef.current;
    window.addEventListener('pointermove', pageMove);
    window.addEventListener('message', onMessage);
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKey);
    frame?.addEventListener('pointerenter', enter);
    frame?.addEventListener('pointerleave', leave);
    return () => {
      hub?.close();
      stopCursor?.();
      window.removeEventListener('pointermove', pageMove);
      window.removeEventListener('message', onMessage);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKey);
      frame?.removeEventListener('pointerenter', enter);
      frame?.removeEventListener('pointerleave', leave);
    };
  }, [widget.id]);

  const pickItem = (name: string, id: string) => toFrame({ type: 'aiw:menu-pick', menu: name, id });
  const items = menu ? menuList(declared.current, menu.name, props.sysMenu?.() ?? [], pickItem) : [];

  return (
    <>
      <iframe
        ref={frameRef}
        className="aiw-frame"
        data-testid={props.testId}
        data-widget-id={widget.id}
        title={widget.name}
        sandbox="allow-scripts"
        srcDoc={srcDoc}
      />
      {menu && items.length > 0 ? (
        <WidgetMenu
          x={menu.x}
          y={menu.y}
          zoom={getZoomFactor()}
          items={toShellMenu(items)}
          testId="aiw-menu"
          onClose={() => setMenu(null)}
        />
      ) : null}
    </>
  );
}
