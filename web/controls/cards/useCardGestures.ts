// Moving and resizing cards on the grid: the card follows the pointer and a
// ghost shows where it settles; the store is written once, on release.
import { useEffect, useRef, useState } from 'react';
import { cardRect, DRAG_THRESHOLD_PX, resizeDuring, resizeRelease, settleCell, targetCell, type GridMetrics } from './canvasGeometry';
import { getControls, moveCard, resolveOverlaps, updateCard, type Card } from './controlPages';

interface Gesture {
  kind: 'move' | 'resize';
  card: Card;
  el: HTMLElement;
  startX: number;
  startY: number;
  scale: number;
  moved: boolean;
  left0: number;
  top0: number;
  width0: number;
  height0: number;
  settle: { x: number; y: number } | null;
  size: { w: number; h: number };
}

export function useCardGestures(m: GridMetrics) {
  const [dragSource, setDragSource] = useState<string | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const ghostRef = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const g = gesture.current;
      if (!g) return;
      if (e.buttons === 0) return finish();
      const dx = e.clientX - g.startX;
      const dy = e.clientY - g.startY;
      const p = getControls().pages.find((x) => x.id === getControls().activePageId);
      if (!p) return;
      const ghost = ghostRef.current;
      if (g.kind === 'move') {
        if (!g.moved && Math.abs(dx) < DRAG_THRESHOLD_PX && Math.abs(dy) < DRAG_THRESHOLD_PX) return;
        if (!g.moved) {
          g.moved = true;
          setDragSource(g.card.id);
        }
        const left = g.left0 + dx / g.scale;
        const top = g.top0 + dy / g.scale;
        g.el.style.left = `${left}px`;
        g.el.style.top = `${top}px`;
        const size = { w: g.card.w, h: g.card.h };
        const at = targetCell(left, top, size, p.cols, p.rows, m);
        const others = p.cards.filter((c) => c.id !== g.card.id);
        g.settle = settleCell(at, size, others, p.cols, p.rows ?? 48);
        if (ghost) {
          const r = cardRect({ ...(g.settle ?? at), ...size }, m);
          Object.assign(ghost.style, {
            display: 'block',
            left: `${r.left}px`,
            top: `${r.top}px`,
            width: `${r.width}px`,
            height: `${r.height}px`,
          });
          ghost.classList.toggle('invalid', !g.settle);
        }
      } else {
        g.moved = true;
        g.size = resizeDuring(g.card, dx / (m.pitch * g.scale), dy / (m.pitch * g.scale), p.cols, p.rows);
        const r = cardRect({ x: g.card.x, y: g.card.y, ...g.size }, m);
        g.el.style.width = `${r.width}px`;
        g.el.style.height = `${r.height}px`;
        g.el.style.zIndex = '5';
      }
    };
    const finish = () => {
      const g = gesture.current;
      gesture.current = null;
      if (!g) return;
      if (ghostRef.current) ghostRef.current.style.display = 'none';
      setDragSource(null);
      const pageId = getControls().activePageId;
      const p = getControls().pages.find((x) => x.id === pageId);
      const restore = () => {
        Object.assign(g.el.style, {
          left: `${g.left0}px`,
          top: `${g.top0}px`,
          width: `${g.width0}px`,
          height: `${g.height0}px`,
          zIndex: '',
        });
      };
      if (!g.moved || !p) return;
      if (g.kind === 'move') {
        restore();
        if (!g.settle) return;
        if (g.settle.x !== g.card.x || g.settle.y !== g.card.y) moveCard(pageId, g.card.id, g.settle.x, g.settle.y);
        resolveOverlaps(pageId);
        return;
      }
      const others = p.cards.filter((c) => c.id !== g.card.id);
      const size = resizeRelease(g.card, g.size, others);
      restore();
      if (size.w === g.card.w && size.h === g.card.h) return;
      updateCard(pageId, g.card.id, size);
      resolveOverlaps(pageId);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', finish);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', finish);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- m is built anew each render: its three numbers are what matters
  }, [m.pitch, m.gap, m.margin]);

  const startGesture = (kind: Gesture['kind'], e: React.MouseEvent, card: Card, locked: boolean) => {
    if (e.button !== 0 || locked) return;
    const el = (e.currentTarget as HTMLElement).closest('.control-card') as HTMLElement | null;
    const grid = gridRef.current;
    if (!el || !grid) return;
    e.preventDefault();
    const r = cardRect(card, m);
    gesture.current = {
      kind,
      card,
      el,
      startX: e.clientX,
      startY: e.clientY,
      scale: grid.getBoundingClientRect().width / (grid.offsetWidth || 1) || 1,
      moved: false,
      left0: r.left,
      top0: r.top,
      width0: r.width,
      height0: r.height,
      settle: { x: card.x, y: card.y },
      size: { w: card.w, h: card.h },
    };
  };

  return { dragSource, gridRef, ghostRef, startGesture };
}
