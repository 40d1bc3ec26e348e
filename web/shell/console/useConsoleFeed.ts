// The console's running log: received and sent chunks and script lines are
// collected cheaply as they come and written into the view once per period,
// while the view is on screen and neither paused nor scrolled away from its end.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { subscribeRx, subscribeTx } from '../ipc/channelClient';
import { listen } from '../ipc/ipc';
import { connectionStore } from '../connection/connectionStore';
import { appendToView, ConsoleFeed, makeItem, type FeedSettings } from './consoleFeed';
import { watchScrollIntent, type ScrollIntent } from './scrollIntent';

const FLUSH_MS = 100;
const BOTTOM_TOLERANCE_PX = 48;
const utf8 = new TextEncoder();

export interface ConsoleLog {
  /** paused by the user or scrolled away from the end by the user */
  frozen: boolean;
  togglePause(): void;
  onScroll(): void;
  clear(): void;
  /** the view shows a new mode from the next bytes on */
  resetDecoder(): void;
  /** sent chunks are left out of the log until the returned release is called */
  holdTxEchoes(): () => void;
  /** a line of the page's own at the end of the view */
  note(line: string): void;
}

export function useConsoleFeed(viewRef: RefObject<HTMLDivElement | null>, settings: FeedSettings): ConsoleLog {
  const [paused, setPaused] = useState(false);
  const [scrolledAway, setScrolledAway] = useState(false);
  const settingsRef = useRef<FeedSettings>(settings);
  settingsRef.current = settings;
  const frozenRef = useRef(false);
  frozenRef.current = paused || scrolledAway;
  const scrolledAwayRef = useRef(false);
  scrolledAwayRef.current = scrolledAway;
  const intentRef = useRef<ScrollIntent | null>(null);
  const onScreenRef = useRef(true);
  const txHeldRef = useRef(0);
  const feedRef = useRef<ConsoleFeed | null>(null);
  if (!feedRef.current) feedRef.current = new ConsoleFeed(() => settingsRef.current);
  const feed = feedRef.current;

  // collecting: cheap work only, in the channel handlers
  useEffect(() => {
    const offRx = subscribeRx((c) => feed.push(makeItem('rx', c.bytes, c.tsLast)));
    const offTx = subscribeTx((c) => {
      if (txHeldRef.current > 0) return;
      feed.push(makeItem('tx', c.bytes, c.ts));
    });
    const scriptLine = (t: string) => feed.push({ kind: 'rx', bytes: utf8.encode('[脚本] ' + t), ts: Date.now() });
    const offLog = listen('script:log', (p) => {
      scriptLine(p && typeof p.text === 'string' ? p.text : String(p?.text ?? ''));
    });
    // the back end drops this page's emits (script lines among them) beyond its share, and says so once per run
    const offRefused = listen('shell:emit-refused', (p) => {
      if (p && typeof p.error === 'string') scriptLine(p.error);
    });
    return () => {
      offRx();
      offTx();
      offLog();
      offRefused();
      connectionStore.setViewFrozen(false);
    };
  }, [feed]);

  // flushing: all document work, once per period
  useEffect(() => {
    const timer = setInterval(() => {
      const view = viewRef.current;
      if (!view || feed.size === 0) return;
      if (frozenRef.current || !onScreenRef.current || !view.isConnected) return;
      if (appendToView(view, feed.take())) view.scrollTop = view.scrollHeight;
    }, FLUSH_MS);
    return () => clearInterval(timer);
  }, [feed, viewRef]);

  useEffect(() => {
    const view = viewRef.current;
    if (!view || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver((entries) => {
      for (const e of entries) onScreenRef.current = e.isIntersecting;
    });
    io.observe(view);
    return () => io.disconnect();
  }, [viewRef]);

  // a re-layout (zoom, resize, a wrapped line growing) keeps a view that followed the stream at its end
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    intentRef.current = watchScrollIntent(view);
    const ro =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (!scrolledAwayRef.current) view.scrollTop = view.scrollHeight;
          });
    ro?.observe(view);
    return () => {
      ro?.disconnect();
      intentRef.current?.dispose();
      intentRef.current = null;
    };
  }, [viewRef]);

  // only a scroll the user makes leaves the end; getting back to the end resumes
  const onScroll = useCallback(() => {
    const v = viewRef.current;
    if (!v) return;
    const away = v.scrollHeight - v.scrollTop - v.clientHeight > BOTTOM_TOLERANCE_PX;
    if (!away) setScrolledAway(false);
    else if (intentRef.current?.isUserScroll()) setScrolledAway(true);
    else if (!scrolledAwayRef.current) v.scrollTop = v.scrollHeight;
  }, [viewRef]);

  const frozen = paused || scrolledAway;
  const togglePause = () => {
    if (frozen) {
      setPaused(false);
      setScrolledAway(false);
      frozenRef.current = false;
      connectionStore.setViewFrozen(false);
      const v = viewRef.current;
      if (v) v.scrollTop = v.scrollHeight;
    } else {
      setPaused(true);
      frozenRef.current = true;
      connectionStore.setViewFrozen(true);
    }
  };

  return {
    frozen,
    togglePause,
    onScroll,
    clear: () => {
      feed.clear();
      viewRef.current?.replaceChildren();
    },
    resetDecoder: () => feed.resetDecoder(),
    holdTxEchoes: () => {
      txHeldRef.current += 1;
      return () => {
        txHeldRef.current -= 1;
      };
    },
    note: (line) => {
      const view = viewRef.current;
      if (!view) return;
      appendToView(view, [line]);
      view.scrollTop = view.scrollHeight;
    },
  };
}
