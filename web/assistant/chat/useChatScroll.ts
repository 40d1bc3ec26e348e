// The conversation list follows its end while the user has not scrolled away
// from it: after every change of the given deps and while the reply view keeps
// redrawing (up to 150 ms after a state change).
import { useEffect, useLayoutEffect, useRef, useState, type DependencyList } from 'react';

export const STICK_PX = 40;

export function useChatScroll(deps: DependencyList) {
  const listRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(true);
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
    if (!el || typeof MutationObserver === 'undefined') return;
    // once per display frame: reading the height lays the list out, and a long reply changes
    // in many places within one frame
    let frame: number | null = null;
    const watch = new MutationObserver(() => {
      if (frame !== null || !stickRef.current) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        if (stickRef.current) toEnd();
      });
    });
    watch.observe(el, { childList: true, subtree: true, characterData: true });
    return () => {
      watch.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);

  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    const on = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
    if (on !== stickRef.current) follow(on);
  };

  return { listRef, stick, follow, toEnd, onScroll };
}
