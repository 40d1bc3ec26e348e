// The in-app floating widgets: one box above the dock for every enabled
// widget marked open, moved by its title bar or by the widget's window
// requests. Position and size live in the box only.
import { memo, useCallback, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import { createPortal } from 'react-dom';
import { pick } from '../../shell/i18n';
import { setWidgetOpen, useExtensions, type ExtensionsState } from '../common/extensions';
import { FrameHost, type FrameHostHandle, type HostMenuItem, type WinRequest, type WinResult } from './frameHostSlot';
import { openWidgetWindow } from '../common/widgetWindows';
import './widgets.css';

export const KEEP_REACHABLE_PX = 24;
const SIZE_LIMITS = { w: [60, 1200], h: [40, 2000] } as const;

export interface FloatingWidgetProps {
  id: string;
  name: string;
  html: string;
  chrome?: string;
  index: number;
}

/** The widgets that get a box, in the store's order. */
export function openWidgets(state: ExtensionsState): FloatingWidgetProps[] {
  const open = new Set(state.openIds);
  return state.exts
    .filter((e) => e.type === 'widget' && e.enabled && open.has(e.id))
    .map((e, index) => ({ id: e.id, name: e.name, html: e.html ?? '', chrome: e.chrome, index }));
}

/** The interface zoom as a factor (the root's style zoom in percent). */
export function zoomFactor(): number {
  const raw = document.documentElement.style.zoom;
  const z = (raw === '' ? 100 : parseFloat(raw)) / 100;
  return Number.isFinite(z) && z > 0 ? z : 1;
}

/** A box's corner kept so that 24 px of it stay inside the viewport. */
export function limitBoxPosition(x: number, y: number, w: number, view: { w: number; h: number }) {
  return {
    x: Math.min(Math.max(x, KEEP_REACHABLE_PX - w), view.w - KEEP_REACHABLE_PX),
    y: Math.min(Math.max(y, 0), view.h - KEEP_REACHABLE_PX),
  };
}

function inRange(v: unknown, [lo, hi]: readonly [number, number]): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi;
}

const viewport = () => ({ w: window.innerWidth, h: window.innerHeight });

export const FloatingWidget = memo(function FloatingWidget(props: FloatingWidgetProps) {
  const { id, name, html, chrome, index } = props;
  const bare = chrome === 'none';
  const [pos, setPos] = useState(() => ({ x: window.innerWidth - 320, y: 80 + 40 * index }));
  const [size, setSize] = useState(() => ({ w: bare ? 200 : 260, h: 160 }));
  const drag = useRef<{ px: number; py: number; x: number; y: number } | null>(null);
  const host = useRef<FrameHostHandle>(null);
  const state = useRef({ pos, size });
  state.current = { pos, size };

  const popOut = useCallback(() => openWidgetWindow({ id, name, chrome }), [id, name, chrome]);
  const close = useCallback(() => setWidgetOpen(id, false), [id]);

  const moveLimited = useCallback((x: number, y: number) => {
    const next = limitBoxPosition(x, y, state.current.size.w, viewport());
    state.current = { ...state.current, pos: next };
    setPos(next);
  }, []);

  const onWin = useCallback(
    (req: WinRequest): WinResult => {
      const { pos: p, size: s } = state.current;
      switch (req.action) {
        case 'dragDelta':
        case 'moveBy':
          moveLimited(p.x + req.dx, p.y + req.dy);
          return;
        case 'move':
          if (req.x !== null && req.y !== null) moveLimited(req.x, req.y);
          return;
        case 'size': {
          const next = { w: inRange(req.w, SIZE_LIMITS.w) ? req.w : s.w, h: inRange(req.h, SIZE_LIMITS.h) ? req.h : s.h };
          state.current = { ...state.current, size: next };
          setSize(next);
          return;
        }
        case 'close':
          close();
          return;
        case 'popOut':
          popOut();
          return;
        case 'get':
          return { data: { x: p.x, y: p.y, w: s.w, h: s.h } };
        default:
          return;
      }
    },
    [moveLimited, close, popOut],
  );

  const onHeight = useCallback((h: number) => {
    setSize((s) => {
      const next = { ...s, h };
      state.current = { ...state.current, size: next };
      return next;
    });
  }, []);

  const sysMenu = useCallback(
    (): HostMenuItem[] => [
      { label: pick('弹出为桌面挂件', 'Pop out as a desktop widget'), onClick: popOut },
      { label: pick('关闭浮窗', 'Close the box'), danger: true, onClick: close },
    ],
    [popOut, close],
  );

  const onHeadDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target instanceof Element && e.target.closest('button'))) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { px: e.clientX, py: e.clientY, x: pos.x, y: pos.y };
  };
  const onHeadMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const z = zoomFactor();
    setPos({ x: d.x + (e.clientX - d.px) / z, y: d.y + (e.clientY - d.py) / z });
  };
  const onHeadUp = () => {
    drag.current = null;
  };
  const onContextMenu = (e: MouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    host.current?.showMenu(e.clientX, e.clientY);
  };

  return (
    <div
      className={`aiw-float${bare ? ' bare' : ''}`}
      data-widget-id={id}
      style={{ left: pos.x, top: pos.y, width: size.w }}
      onContextMenu={onContextMenu}
    >
      {!bare && (
        <div
          className="aiw-float-head"
          onPointerDown={onHeadDown}
          onPointerMove={onHeadMove}
          onPointerUp={onHeadUp}
          onPointerCancel={onHeadUp}
        >
          <span className="aiw-float-title">{name}</span>
          <button
            type="button"
            className="ai-float-btn"
            title={pick('弹出为桌面挂件（独立置顶小窗）', 'Pop out as a desktop widget (its own window, kept on top)')}
            onClick={popOut}
          >
            ⇱
          </button>
          <button type="button" className="ai-float-btn" title={pick('收起', 'Close')} onClick={close}>
            ×
          </button>
        </div>
      )}
      <div className="aiw-float-body" style={{ height: size.h }}>
        <FrameHost
          widget={{ id, name, html }}
          isDesktop={false}
          bare={bare}
          onHeight={onHeight}
          onWin={onWin}
          sysMenu={sysMenu}
          hostRef={host}
        />
      </div>
    </div>
  );
});

export function FloatingWidgets() {
  const state = useExtensions();
  // the place among the open widgets counts only when a box first appears (its key keeps it)
  const boxes = openWidgets(state);
  if (!boxes.length) return null;
  return createPortal(
    <>
      {boxes.map((b) => (
        <FloatingWidget key={b.id} {...b} />
      ))}
    </>,
    document.body,
  );
}
