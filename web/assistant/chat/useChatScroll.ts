// The conversation list follows its end while the user has not scrolled away
// from it: after every change of the given deps, while the reply view keeps
// redrawing, and while parts of a long reply take their real height as they
// come near the view. Only the user's own scrolling (wheel, keys, pointer,
// touch) turns following off; the browser moving the list to keep what is in
// view in place does not.
import { useEffect, useLayoutEffect, useRef, useState, type DependencyList } from 'react';

export const STICK_PX = 40;
/** A scroll this soon after the user's input on the list is the user's. */
export const USER_SCROLL_MS = 1000;

const USER_INPUT = ['wheel', 'keydown', 'pointerdown', 'touchstart'] as const;

export function useChatScroll(deps: DependencyList) {
  const listRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(true);
  const userAt = useRef(Number.NEGATIVE_INFINITY);
  const [stick, setStick] = useState(true);

  const follow = (on: boolean) => {
    stickRef.current = on;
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
    const input = () => {
      userAt.current = performance.now();
    };
    for (const name of USER_INPUT) el.addEventListener(name, input, { passive: true });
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
      for (const name of USER_INPUT) el.removeEventListener(name, input);
      watch?.disconnect();
      rows?.disconnect();
      sizes?.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);

  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    const on = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
    if (on === stickRef.current) return;
    if (!on && performance.now() - userAt.current > USER_SCROLL_MS) {
      toEnd(); // the browser moved the list, not the user: back to the end
      return;
    }
    follow(on);
  };

  return { listRef, stick, follow, toEnd, onScroll };
}
