// The conversation list follows its end until it is scrolled up away from there:
// after every change of the given deps, while the reply view keeps redrawing,
// and while parts of a long reply take their real height as they come near the
// view. While it follows, the browser's scroll anchoring is off on the list, so
// the browser never moves it up by itself; a scroll up away from the end is the
// user's doing (wheel, keys, the scroll bar, the page's find, a part brought
// into view) and turns following off. A scroll down that lands short of the end
// (the reply grew after the list moved) goes on to the end.
import { useEffect, useLayoutEffect, useRef, useState, type DependencyList } from 'react';

export const STICK_PX = 40;

/** Scroll anchoring off while the list follows its end (it follows by itself), on while the user reads back. */
function setAnchoring(el: HTMLElement | null, following: boolean): void {
  el?.style.setProperty('overflow-anchor', following ? 'none' : 'auto');
}

export function useChatScroll(deps: DependencyList) {
  const listRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(true);
  // where the list was at the last scroll: a move up from there is away from the end
  const lastTop = useRef(0);
  const [stick, setStick] = useState(true);

  const follow = (on: boolean) => {
    stickRef.current = on;
    setAnchoring(listRef.current, on);
    setStick(on);
  };
  const toEnd = () => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  useLayoutEffect(() => {
    if (stickRef.current) toEnd();
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps -- the caller's deps say when to follow
  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    setAnchoring(el, stickRef.current);
    // once per display frame: reading the height lays the list out, and a long reply changes
    // in many places within one frame
    let frame: number | null = null;
    const later = () => {
      if (frame !== null || !stickRef.current) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        if (stickRef.current) toEnd();
      });
    };
    const watch = typeof MutationObserver === 'undefined' ? null : new MutationObserver(later);
    watch?.observe(el, { childList: true, subtree: true, characterData: true });
    // sizes that change without a change of the tree (parts of a long reply laid out as they come near)
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
    const rows = typeof MutationObserver === 'undefined' ? null : new MutationObserver(() => observeRows());
    const observeRows = () => {
      for (const row of el.children) sizes?.observe(row);
    };
    observeRows();
    rows?.observe(el, { childList: true });
    return () => {
      watch?.disconnect();
      rows?.disconnect();
      sizes?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);

  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    const on = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
    const up = el.scrollTop < lastTop.current;
    lastTop.current = el.scrollTop;
    if (on === stickRef.current) return;
    if (!on && !up) {
      toEnd();
      return;
    }
    follow(on);
  };

  return { listRef, stick, follow, toEnd, onScroll };
}
