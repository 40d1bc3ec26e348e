// The one component that shows a widget document: a sandboxed frame (scripts
// only, never same-origin) whose bridge speaks the messages of `widgetMessages.ts`
// with this host. Its hooks read the frame's messages at the edge and hand each to
// its handler (`frameAnswers.ts`), relay the hub's snapshots, feed and theme and the
// broadcasts of other frames, feed the cursor and forward keys. It runs the frame
// only in the program's own browser, whose settings keep the frame's navigations off
// the network; any other browser gets a notice that says why and where widgets run.
import { useCallback, useContext, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref, type RefObject } from 'react';
import { translate, useLocale } from '../i18n';
import { useBrowserTrust } from '../ipc/ownBrowser';
import { getZoomFactor } from '../common/theme';
import { WidgetMenu } from '../ui/WidgetMenu';
import { answerFrame, frameAnswers, type FrameAnswerContext, type FrameOwner } from './frameAnswers';
import { wrapWidgetHtml } from './widgetBridge';
import { WidgetHostEnvContext, type HubConnection, type WidgetHostEnv } from './widgetHostEnv';
import { menuList, NO_MENUS, toShellMenu, type DeclaredMenus, type HostMenuItem } from './widgetMenus';
import { readFrameMessage, readHubMessage } from './widgetMessageRead';
import { AIW, type HostMessage, type OwnerWinAction } from './widgetMessages';

/** A window action of the frame for its owner's `onWin`: its kind and its fields. */
export type WidgetWinRequest = OwnerWinAction;

export interface WidgetFrameHandle {
  /** Opens the frame's default menu at page coordinates. */
  showMenu(x: number, y: number): void;
}

export interface WidgetFrameHostProps extends FrameOwner {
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

const DESKTOP_CURSOR_MS = 120;

function editableFocused(): boolean {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement)) return false;
  return el.isContentEditable || el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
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

type FrameRef = RefObject<HTMLIFrameElement | null>;
type Latest = RefObject<{ props: WidgetFrameHostProps; env: WidgetHostEnv }>;

/** Posts to the frame's window; nothing once the frame is gone. */
function useFramePost(frameRef: FrameRef): (msg: HostMessage) => void {
  return useCallback(
    (msg: HostMessage) => {
      try {
        frameRef.current?.contentWindow?.postMessage(msg, '*');
      } catch {
        /* the frame is gone */
      }
    },
    [frameRef],
  );
}

/** The menus the frame declared and the one open, both forgotten when another widget shows. */
function useFrameMenus(widgetId: string, frameRef: FrameRef) {
  const declared = useRef<DeclaredMenus>(NO_MENUS);
  const [open, setOpen] = useState<{ name: string; x: number; y: number } | null>(null);
  useEffect(() => {
    declared.current = NO_MENUS;
    setOpen(null);
  }, [widgetId]);
  const declare = useCallback((menus: DeclaredMenus) => {
    declared.current = menus;
  }, []);
  /** A menu at page coordinates; the default one for an empty name. */
  const showAt = useCallback((name: string, x: number, y: number) => setOpen({ name: name || declared.current.def, x, y }), []);
  /** A menu at (x, y) in the frame's box; null: its middle, 30 px down. */
  const showInFrame = useCallback(
    (name: string, x: number | null, y: number | null) => {
      const box = frameRef.current?.getBoundingClientRect();
      const z = getZoomFactor() || 1;
      const left = box ? box.left / z : 0;
      const top = box ? box.top / z : 0;
      showAt(name, left + (x ?? (box ? box.width / z : 0) / 2), top + (y ?? 30));
    },
    [frameRef, showAt],
  );
  return { declared, open, close: () => setOpen(null), declare, showAt, showInFrame };
}

/** The host's own connection to the hub while it shows the widget: what the hub posts reaches the frame. */
function useHubRelay(widgetId: string, latest: Latest, toFrame: (msg: HostMessage) => void) {
  const hub = useRef<{ connection: HubConnection | null; snap: unknown }>({ connection: null, snap: undefined });
  useEffect(() => {
    const state = { connection: null as HubConnection | null, snap: undefined as unknown };
    hub.current = state;
    state.connection = latest.current.env.connectHub((data) => {
      const m = readHubMessage(data);
      if (m?.type === AIW.snap) {
        state.snap = m.snap;
        toFrame(m);
      } else if (m?.type === AIW.chat || m?.type === AIW.theme) {
        toFrame(m);
      } else if (m?.type === AIW.x2w && m.from !== widgetId) {
        toFrame({ type: AIW.x2wIn, topic: m.topic, data: m.data, from: m.from });
      }
    });
    return () => state.connection?.close();
  }, [widgetId, latest, toFrame]);
  return hub;
}

/**
 * The cursor position for the frame once it asks: in a desktop window read from the shell every
 * 120 ms (a failed read ends the feed for good), in the app on every pointer move over the page.
 */
function useCursorFeed(widgetId: string, frameRef: FrameRef, latest: Latest, toFrame: (msg: HostMessage) => void) {
  const stop = useRef<(() => void) | null>(null);
  useEffect(
    () => () => {
      stop.current?.();
      stop.current = null;
    },
    [widgetId],
  );
  return useCallback(() => {
    if (stop.current) return;
    if (!latest.current.props.isDesktop) {
      const move = (ev: PointerEvent) => {
        const box = frameRef.current?.getBoundingClientRect();
        if (box) toFrame({ type: AIW.cursor, x: ev.clientX - box.left, y: ev.clientY - box.top });
      };
      window.addEventListener('pointermove', move);
      stop.current = () => window.removeEventListener('pointermove', move);
      return;
    }
    let running = true;
    let timer = 0;
    const tick = () => {
      latest.current.env.readCursor().then(
        (p) => {
          if (!running) return;
          toFrame({ type: AIW.cursor, x: p.x, y: p.y });
          timer = window.setTimeout(tick, DESKTOP_CURSOR_MS);
        },
        // `stop` stays set, so the feed is not started again
        () => undefined,
      );
    };
    stop.current = () => {
      running = false;
      clearTimeout(timer);
    };
    tick();
  }, [frameRef, latest, toFrame]);
}

/** The frame's own messages, read at the edge and handed to their handlers; every other source is ignored. */
function useFrameMessages(frameRef: FrameRef, context: FrameAnswerContext): void {
  useEffect(() => {
    const answers = frameAnswers(context);
    const onMessage = (ev: MessageEvent) => {
      const frameWin = frameRef.current?.contentWindow;
      if (!frameWin || ev.source !== frameWin) return;
      const m = readFrameMessage(ev.data);
      if (m) answerFrame(answers, m);
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [frameRef, context]);
}

/**
 * The page's keys for the frame: in a desktop window every one, in the app only while the page
 * sees the pointer over the frame and no text field of the page has focus.
 */
function useKeyForwarding(widgetId: string, frameRef: FrameRef, latest: Latest, toFrame: (msg: HostMessage) => void): void {
  useEffect(() => {
    let hovered = false;
    const onKey = (ev: KeyboardEvent) => {
      if (!latest.current.props.isDesktop && (!hovered || editableFocused())) return;
      toFrame({
        type: AIW.key,
        kind: ev.type === 'keyup' ? 'keyup' : 'keydown',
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
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKey);
    frame?.addEventListener('pointerenter', enter);
    frame?.addEventListener('pointerleave', leave);
    return () => {
      window.removeEventListener('pointermove', pageMove);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKey);
      frame?.removeEventListener('pointerenter', enter);
      frame?.removeEventListener('pointerleave', leave);
    };
  }, [widgetId, frameRef, latest, toFrame]);
}

function TrustedFrameHost(props: WidgetFrameHostProps) {
  const { widget, bare = false } = props;
  const env = useContext(WidgetHostEnvContext);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const latest = useRef({ props, env });
  latest.current = { props, env };
  const srcDoc = useMemo(() => wrapWidgetHtml(widget.html, bare), [widget.html, bare]);
  const toFrame = useFramePost(frameRef);
  const menus = useFrameMenus(widget.id, frameRef);
  const hub = useHubRelay(widget.id, latest, toFrame);
  const startCursor = useCursorFeed(widget.id, frameRef, latest, toFrame);
  const { declare, showInFrame, showAt } = menus;
  // one context per widget: its members read the latest props and env themselves
  const answerContext = useMemo<FrameAnswerContext>(
    () => ({
      widgetId: widget.id,
      env: () => latest.current.env,
      owner: () => latest.current.props,
      toFrame,
      hubSnap: () => hub.current.snap,
      toHub: (msg) => hub.current.connection?.post(msg),
      declareMenus: declare,
      openMenu: showInFrame,
      startCursor,
    }),
    [widget.id, toFrame, hub, declare, showInFrame, startCursor],
  );
  useFrameMessages(frameRef, answerContext);
  useKeyForwarding(widget.id, frameRef, latest, toFrame);
  useImperativeHandle(props.handle, () => ({ showMenu: (x, y) => showAt('', x, y) }), [showAt]);

  const pickItem = (name: string, id: string) => toFrame({ type: AIW.menuPick, menu: name, id });
  const open = menus.open;
  const items = open ? menuList(menus.declared.current, open.name, props.sysMenu?.() ?? [], pickItem) : [];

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
      {open && items.length > 0 ? (
        <WidgetMenu x={open.x} y={open.y} zoom={getZoomFactor()} items={toShellMenu(items)} testId="aiw-menu" onClose={menus.close} />
      ) : null}
    </>
  );
}
