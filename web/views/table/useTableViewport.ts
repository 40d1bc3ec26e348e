// The table's scrolling area: its size measured whenever it is resized, the wheel scrolling it
// directly, the first row in view (scrolling within a row renders nothing), and keeping to the
// newest row while the view is at the bottom and nothing reorders or holds the rows.
import { flushSync } from 'react-dom';
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { atBottom, rowAt, wheelPixels } from './tableModel';

const SCROLL_QUIET_MS = 150;

export interface TableViewport {
  areaRef: RefObject<HTMLDivElement | null>;
  /** the area's inner size */
  size: { w: number; h: number };
  /** the first row in view */
  topRow: number;
  onScroll(): void;
}

/**
 * `hasRows`: the area exists only while there are rows, so its listeners go on when it appears.
 * `follow`: whether new rows may pull the view down (no sort, no filter, not paused).
 */
export function useTableViewport(hasRows: boolean, rowCount: number, follow: boolean): TableViewport {
  const [topRow, setTopRow] = useState(0);
  const [size, setSize] = useState({ w: 0, h: 240 });
  const following = useRef(true);
  const areaRef = useRef<HTMLDivElement>(null);
  const scrollQuiet = useRef<ReturnType<typeof setTimeout> | null>(null);

  useLayoutEffect(() => {
    const el = areaRef.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight || 240 });
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    const onWheel = (e: WheelEvent) => {
      const { dx, dy } = wheelPixels(e);
      if (!dx && !dy) return;
      e.preventDefault();
      // rows take no hover while the wheel moves them under a still pointer:
      // each step would otherwise restyle the row that comes under it. Only
      // the wheel does this, so rows stay clickable while following new ones.
      el.classList.add('scrolling');
      if (scrollQuiet.current) clearTimeout(scrollQuiet.current);
      scrollQuiet.current = setTimeout(() => el.classList.remove('scrolling'), SCROLL_QUIET_MS);
      el.scrollTop += dy;
      el.scrollLeft += dx;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      ro?.disconnect();
      el.removeEventListener('wheel', onWheel);
    };
  }, [hasRows]);

  // keep to the newest row while the view was at the bottom
  useLayoutEffect(() => {
    const el = areaRef.current;
    if (!el || !following.current || !follow) return;
    el.scrollTop = el.scrollHeight;
    setTopRow(rowAt(el.scrollTop));
  }, [rowCount, follow]);

  useEffect(
    () => () => {
      if (scrollQuiet.current) clearTimeout(scrollQuiet.current);
    },
    [],
  );

  const onScroll = () => {
    const el = areaRef.current;
    if (!el) return;
    following.current = atBottom(el.scrollTop, el.clientHeight, el.scrollHeight);
    const top = rowAt(el.scrollTop);
    // the rows change in the frame that scrolls, not one frame later
    if (top !== topRow) flushSync(() => setTopRow(top));
  };

  return { areaRef, size, topRow, onScroll };
}
