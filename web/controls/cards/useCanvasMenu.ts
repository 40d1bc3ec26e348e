// The control canvas's context menu: which card or grid cell it was opened on,
// where, and whether the "mount command" flyout is open. A click anywhere closes
// both; the flyout closes a moment after the pointer leaves it.
import { useEffect, useRef, useState } from 'react';
import type { Card } from './controlPages';

const FLYOUT_CLOSE_MS = 300;

export interface CanvasMenuAt {
  x: number;
  y: number;
  card?: Card;
  cell?: { x: number; y: number };
}

/** The grid cell under the pointer, kept inside the grid; the grid may be drawn scaled. */
export function cellAt(e: React.MouseEvent<HTMLElement>, cols: number, rows: number, pitch: number): { x: number; y: number } {
  const r = e.currentTarget.getBoundingClientRect();
  const z = r.width / (e.currentTarget.offsetWidth || 1) || 1;
  const gx = Math.min(cols - 1, Math.max(0, Math.floor((e.clientX - r.left) / z / pitch)));
  const gy = Math.min(rows - 1, Math.max(0, Math.floor((e.clientY - r.top) / z / pitch)));
  return { x: gx, y: gy };
}

export function useCanvasMenu() {
  const [menu, setMenu] = useState<CanvasMenuAt | null>(null);
  const [flyout, setFlyout] = useState(false);
  const flyoutTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const armFlyout = () => {
    clearTimeout(flyoutTimer.current);
    flyoutTimer.current = setTimeout(() => setFlyout(false), FLYOUT_CLOSE_MS);
  };
  const disarmFlyout = () => clearTimeout(flyoutTimer.current);
  useEffect(() => () => clearTimeout(flyoutTimer.current), []);

  useEffect(() => {
    if (!menu) return;
    const close = () => {
      setMenu(null);
      setFlyout(false);
    };
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const open = (at: CanvasMenuAt) => {
    setFlyout(false);
    setMenu(at);
  };

  return { menu, open, close: () => setMenu(null), flyout, setFlyout, armFlyout, disarmFlyout };
}

export type CanvasMenuState = ReturnType<typeof useCanvasMenu>;
