// The floating assistant window over the dock: moved by its head bar, resized
// by its grip, minimised to a bubble, its geometry kept in storage.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { createPortal } from 'react-dom';
import { pick, useLocale } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { getZoomFactor, zoomChanges } from '../../shell/common/theme';
import { AiAssistantPanel } from './AiAssistantPanel';
import {
  clampFloatGeometry,
  currentViewport,
  dragFloatGeometry,
  floatLeftTop,
  loadFloatGeometry,
  saveFloatGeometry,
  type DragKind,
  type FloatGeometry,
} from './floatGeometry';
import './aiFloat.css';

export function AiFloatWindow(props: { onDock: () => void; onClose: () => void }) {
  useLocale();
  const [geom, setGeom] = useState<FloatGeometry>(() => loadFloatGeometry(currentViewport()));
  const [, redraw] = useState(0);
  const endDrag = useRef<(() => void) | null>(null);

  useEffect(() => {
    saveFloatGeometry(geom);
  }, [geom]);

  useEffect(() => {
    const onResize = () => setGeom((g) => clampFloatGeometry(g, currentViewport()));
    // a zoom change only redraws: the edges keep their distances, the clamp waits for the next change
    const onZoom = () => redraw((n) => n + 1);
    window.addEventListener('resize', onResize);
    const offZoom = zoomChanges.subscribe(onZoom);
    return () => {
      window.removeEventListener('resize', onResize);
      offZoom();
      endDrag.current?.();
    };
  }, []);

  const startDrag = (kind: DragKind, e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    if (kind === 'move' && (e.target as Element).closest('.ai-float-btn')) return;
    e.preventDefault();
    const el = e.currentTarget;
    try {
      el.setPointerCapture?.(e.pointerId);
    } catch {
      /* the pointer is already gone */
    }
    endDrag.current?.();
    const start = geom;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const onMove = (ev: PointerEvent) =>
      setGeom(dragFloatGeometry(kind, start, ev.clientX - x0, ev.clientY - y0, getZoomFactor(), currentViewport()));
    const stop = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', stop);
      endDrag.current = null;
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', stop);
    endDrag.current = stop;
  };

  if (geom.min) {
    return createPortal(
      <button
        type="button"
        className="ai-bubble"
        data-testid="ai-bubble"
        title={pick('展开 AI 助手（Ctrl+K）', 'Open the assistant (Ctrl+K)')}
        onClick={() => setGeom((g) => ({ ...g, min: false }))}
      >
        <Icon name="sparkle" size={20} />
      </button>,
      document.body,
    );
  }

  const { left, top } = floatLeftTop(geom, currentViewport());
  const minimise = () => setGeom((g) => ({ ...g, min: true }));
  return createPortal(
    <div
      className="ai-float"
      data-testid="ai-float"
      role="dialog"
      aria-label={pick('AI 助手', 'AI Assistant')}
      style={{ left, top, width: geom.w, height: geom.h }}
      // presses inside the window are its own, not the page's beneath
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <div
        className="ai-float-head"
        onPointerDown={(e) => startDrag('move', e)}
        onDoubleClick={(e) => {
          if (!(e.target as Element).closest('.ai-float-btn')) minimise();
        }}
      >
        <span className="ai-float-title">
          <Icon name="sparkle" size={14} />
          {pick('AI 助手', 'AI Assistant')}
        </span>
        <span className="ai-float-actions">
          <button
            type="button"
            className="ai-float-btn"
            title={pick('最小化到气泡', 'Minimise to a bubble')}
            aria-label={pick('最小化到气泡', 'Minimise to a bubble')}
            onClick={minimise}
          >
            <Icon name="minus" size={14} />
          </button>
          <button
            type="button"
            className="ai-float-btn"
            title={pick('关闭浮窗', 'Close the floating window')}
            aria-label={pick('关闭浮窗', 'Close the floating window')}
            onClick={props.onClose}
          >
            <Icon name="close" size={14} />
          </button>
        </span>
      </div>
      <div className="ai-float-body">
        <AiAssistantPanel onDock={props.onDock} />
      </div>
      <div className="ai-float-grip" data-testid="ai-float-grip" onPointerDown={(e) => startDrag('resize', e)} />
    </div>,
    document.body,
  );
}
