// The page of a desktop widget window: one widget under an optional 26 px
// title bar, the window actions it asks for, and the hub's theme for the
// page's own chrome. The widget's record is read from storage afresh (the
// main window owns it); this page never writes it.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type PointerEvent, type ReactElement } from 'react';
import { pick } from '../../shell/i18n';
import { attachWindow } from '../../shell/ipc/nativeWindow';
import { createClickThrough, createMoveQueue, scaleOf, shellDesktopWindow, type DesktopWindowOps } from './desktopWindow';
import { EXTS_KEY, findStoredWidget, type Extension } from '../common/extensions';
import { FrameHost, type FrameHostHandle, type HostMenuItem, type WinRequest, type WinResult } from './frameHostSlot';
import { storedSettings } from '../../shell/settings/appSettings';
import { readThemeVars } from '../../shell/common/theme';
import { getChatFeed } from '../chat/chatFeed';
import { widgetSnapshot } from './widgetHub';
import { hubAppRequest, hubAskRequest, hubSendRequest, openHubPort, requestHubTheme, type HubPort } from './widgetHubChannel';
import { broadcastChannelHub, WidgetHostEnvContext, type WidgetHostEnv } from '../../shell/embeds/widgetHostEnv';
import { readHubMessage } from '../../shell/embeds/widgetMessageRead';
import { AIW } from '../../shell/embeds/widgetMessages';
import { widgetIdFromHash } from '../../shell/common/widgetRoute';
import { widgetWindowTitle } from '../common/widgetWindows';
import './widgets.css';

export const DESKTOP_HEAD_PX = 26;
export const LOOKUP_MS = 2000;
const MIN_W = 60;
const MIN_H = 40;

/** The window height for a body of h pixels. */
export function desktopWindowHeight(h: number, frameless: boolean): number {
  return frameless ? h : h + DESKTOP_HEAD_PX;
}

function sameWidget(a: Extension | null, b: Extension | null): boolean {
  if (!a || !b) return a === b;
  return a.id === b.id && a.name === b.name && a.html === b.html && a.chrome === b.chrome && a.enabled === b.enabled;
}

/** The widget as storage holds it: at start, on another window's write and every 2 s. */
function useStoredWidget(id: string): Extension | null | undefined {
  const [widget, setWidget] = useState<Extension | null | undefined>(undefined);
  useEffect(() => {
    const look = () => {
      const next = findStoredWidget(id);
      setWidget((prev) => (prev !== undefined && sameWidget(prev, next) ? prev : next));
    };
    look();
    const onStorage = (e: StorageEvent) => {
      if (e.key === EXTS_KEY || e.key === null) look();
    };
    window.addEventListener('storage', onStorage);
    const timer = setInterval(look, LOOKUP_MS);
    return () => {
      window.removeEventListener('storage', onStorage);
      clearInterval(timer);
    };
  }, [id]);
  return widget;
}

/**
 * The window is titled with the widget's name, so window lists tell the
 * widgets apart. Set once the shell has bound the window: binding shows a
 * marker as the title for a moment and then puts the earlier title back.
 */
function useWindowTitle(name: string | undefined): void {
  useEffect(() => {
    if (name === undefined) return;
    let live = true;
    void attachWindow().then(() => {
      if (live) document.title = name;
    });
    return () => {
      live = false;
    };
  }, [name]);
}

/** The main window's theme, as the hub posts it, on this page's own chrome. */
function useHubTheme(): void {
  useEffect(() => {
    let port: HubPort | null = null;
    const set = new Set<string>();
    try {
      port = openHubPort();
      port.onmessage = (ev: MessageEvent) => {
        const m = readHubMessage(ev.data);
        if (m?.type !== AIW.theme) return;
        const root = document.documentElement;
        if (m.theme) root.setAttribute('data-theme', m.theme);
        for (const [name, value] of Object.entries(m.vars)) {
          if (!name.startsWith('--')) continue;
          root.style.setProperty(name, value);
          set.add(name);
        }
      };
    } catch {
      /* no channel: the page keeps its own theme */
    }
    requestHubTheme();
    return () => {
      if (port) port.close();
      for (const name of set) document.documentElement.style.removeProperty(name);
    };
  }, []);
}

function onButton(t: EventTarget | null): boolean {
  return t instanceof Element && !!t.closest('button');
}

const onlyInTheMainWindow = () => Promise.reject(new Error('desktop widget windows reach the link through the main window'));

/** What the frame host of a desktop window uses: the hub for sends, questions and app actions. */
export function desktopHostEnv(ops: DesktopWindowOps): WidgetHostEnv {
  return {
    connectHub: broadcastChannelHub,
    snapshot: () => widgetSnapshot(),
    chatFeed: getChatFeed,
    themeVars: readThemeVars,
    // the main window's switch as it is now, not as this page found it
    widgetSend: () => storedSettings().aiWidgetSend,
    sendData: onlyInTheMainWindow,
    requestAsk: onlyInTheMainWindow,
    // this window's stores are stale copies: every action runs in the main window
    runAppAction: (kind, args) => hubAppRequest(kind, args),
    hubSend: hubSendRequest,
    hubAsk: hubAskRequest,
    requestHubTheme: () => requestHubTheme(),
    screenSize: async () => {
      const m = await ops.monitor();
      if (!m) return null;
      const s = scaleOf(m.scaleFactor);
      return { w: Math.round(m.width / s), h: Math.round(m.height / s) };
    },
    readCursor: async () => {
      const [p, w] = await Promise.all([ops.cursor(), ops.outerPosition()]);
      const s = scaleOf(w.scaleFactor);
      return { x: (p.x - w.x) / s, y: (p.y - w.y) / s };
    },
  };
}

export interface WidgetDesktopProps {
  /** the window's operations (the shell's by default) */
  ops?: DesktopWindowOps;
  /** the widget id (from the address by default) */
  widgetId?: string;
}

export function WidgetDesktop(props: WidgetDesktopProps) {
  const ops = props.ops ?? shellDesktopWindow;
  const id = props.widgetId ?? widgetIdFromHash(location.hash);
  const widget = useStoredWidget(id);
  const frameless = widget?.chrome === 'none';
  const [onTop, setOnTop] = useState(true);
  const [clickThrough, setClickThrough] = useState(false);
  const host = useRef<FrameHostHandle>(null);
  const mover = useMemo(() => createMoveQueue(ops), [ops]);
  const through = useMemo(() => createClickThrough(ops, setClickThrough), [ops]);
  const env = useMemo(() => desktopHostEnv(ops), [ops]);
  const onTopRef = useRef(onTop);
  onTopRef.current = onTop;
  useEffect(() => () => through.dispose(), [through]);
  useHubTheme();
  useWindowTitle(widget ? widgetWindowTitle(widget.name) : undefined);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.toggle('aiw-transparent-root', frameless);
    return () => root.classList.remove('aiw-transparent-root');
  }, [frameless]);

  const close = useCallback(() => {
    ops.close().catch(() => window.close());
  }, [ops]);

  const setTop = useCallback(
    async (on: boolean) => {
      await ops.setAlwaysOnTop(on);
      setOnTop(on);
    },
    [ops],
  );

  const onHeight = useCallback(
    (h: number) => {
      ops.setSize(window.innerWidth, desktopWindowHeight(h, frameless)).catch(() => undefined);
    },
    [ops, frameless],
  );

  const onWin = useCallback(
    async (req: WinRequest): Promise<WinResult> => {
      switch (req.action) {
        case 'dragDelta':
          await mover.step(req.dx, req.dy);
          return;
        case 'dragEnd':
          mover.forgetBase();
          return;
        case 'move':
          if (req.x !== null && req.y !== null) await mover.moveTo(req.x, req.y);
          return;
        case 'moveBy':
          mover.forgetBase();
          await mover.step(req.dx, req.dy);
          return;
        case 'size': {
          const { w, h } = req;
          if (w === null || h === null || w < MIN_W || h < MIN_H) return;
          mover.forgetBase();
          await ops.setSize(w, h);
          return;
        }
        case 'alwaysOnTop':
          await setTop(req.on);
          return;
        case 'ignoreCursorEvents':
          await through.set(req.on);
          return;
        case 'close':
          close();
          return;
        case 'get': {
          const pos = await ops.outerPosition();
          const size = await ops.innerSize();
          const ps = scaleOf(pos.scaleFactor);
          const ss = scaleOf(size.scaleFactor);
          return { data: { x: pos.x / ps, y: pos.y / ps, w: size.width / ss, h: size.height / ss } };
        }
        default:
          return;
      }
    },
    [mover, ops, setTop, through, close],
  );

  const sysMenu = useCallback(
    (): HostMenuItem[] => [
      {
        label: pick('窗口置顶', 'Keep on top'),
        checked: onTopRef.current,
        onClick: () => void setTop(!onTopRef.current).catch(() => undefined),
      },
      {
        label: pick('点击穿透（60 秒后恢复）', 'Click-through (off again after 60 s)'),
        checked: through.isOn(),
        onClick: () => void through.set(!through.isOn()).catch(() => undefined),
      },
      { label: pick('重新加载', 'Reload'), onClick: () => location.reload() },
      { label: pick('关闭挂件', 'Close widget'), danger: true, onClick: close },
    ],
    [setTop, through, close],
  );

  const onHeadDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || onButton(e.target)) return;
    ops.startDragging().catch(() => undefined);
  };
  const onHeadDouble = (e: MouseEvent<HTMLDivElement>) => {
    if (!onButton(e.target)) close();
  };
  const onContextMenu = (e: MouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    host.current?.showMenu(e.clientX, e.clientY);
  };

  let body: ReactElement | null = null;
  if (widget === null) {
    body = <MissNotice text={pick('挂件不存在或已被删除', 'The widget does not exist or was deleted')} onClose={close} />;
  } else if (widget && !widget.enabled) {
    body = <MissNotice text={pick('挂件已停用', 'The widget is turned off')} onClose={close} />;
  } else if (widget) {
    body = (
      <FrameHost
        widget={{ id: widget.id, name: widget.name, html: widget.html ?? '' }}
        isDesktop
        bare={frameless}
        onHeight={onHeight}
        onWin={onWin}
        sysMenu={sysMenu}
        hostRef={host}
      />
    );
  }

  return (
    <div
      className={`aiw-desktop${frameless ? ' bare' : ''}`}
      data-testid="widget-desktop"
      data-widget-id={id}
      data-on-top={onTop ? '1' : '0'}
      data-click-through={clickThrough ? '1' : '0'}
      onContextMenu={onContextMenu}
    >
      {!frameless && (
        <div className="aiw-desktop-head" onPointerDown={onHeadDown} onDoubleClick={onHeadDouble}>
          <span className="aiw-desktop-title">{widget ? widget.name : pick('AI 挂件', 'AI widget')}</span>
          <button type="button" className="ai-float-btn" title={pick('关闭', 'Close')} onClick={close}>
            ×
          </button>
        </div>
      )}
      <div className="aiw-desktop-body">
        <WidgetHostEnvContext.Provider value={env}>{body}</WidgetHostEnvContext.Provider>
      </div>
    </div>
  );
}

function MissNotice(props: { text: string; onClose: () => void }) {
  return (
    <div className="aiw-desktop-miss">
      <div>{props.text}</div>
      <button type="button" onClick={props.onClose}>
        {pick('关闭窗口', 'Close window')}
      </button>
    </div>
  );
}
