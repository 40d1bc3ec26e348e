// The hex view's window on the stored stream: the view state kept in a ref, the fetch of the
// visible rows plus a margin (hex_fetch, at most one in flight), following the newest bytes,
// locate requests, and the redraw on an animation frame only when something changed and the
// canvas has a size. Pause and clear act on the same state.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { fitCanvasToBox } from '../common/canvasFit';
import { base64ToBytes, subscribeRx } from '../../shell/ipc/channelClient';
import { connectionStore } from '../../shell/connection/connectionStore';
import { translate } from '../../shell/i18n';
import { invoke } from '../../shell/ipc/ipc';
import { clearFrameArchive } from '../frames/frameArchive';
import { clearFrameCounts } from '../frames/frameStats';
import { drawHexView, themeColors, type HexColors } from './hexDraw';
import {
  BYTES_PER_ROW,
  clampViewEnd,
  followsAt,
  LOCATE_MS,
  learntOldest,
  maxViewEnd,
  orderSpans,
  scrollGeometry,
  skipFetch,
  visibleRows,
  wantedWindow,
  type FrameSpan,
  type HexWindowData,
  type ScrollGeometry,
} from './hexModel';
import { getTemplates, subscribeRules } from '../templates/rulesStore';
import type { FrameTemplate } from '../templates/ruleModel';
import { getLocateRequest, subscribeLocate } from '../common/locateRequests';

interface WireWindow {
  start: number;
  total: number;
  bytes: string;
  spans: FrameSpan[];
}

type Drag = { kind: 'bytes' } | { kind: 'scroll'; grab: number } | { kind: 'pan'; y0: number; end0: number } | null;

export interface ViewState {
  follow: boolean;
  viewEnd: number;
  win: HexWindowData | null;
  inFlight: boolean;
  dirty: boolean;
  paused: boolean;
  sel: { anchor: number; focus: number } | null;
  drag: Drag;
  search: { hits: number[]; len: number; index: number } | null;
  locate: { seq: number; until: number } | null;
  /** the back end's total minus the page's receive counter, learnt from every window */
  base: number;
  /** the oldest byte the store still holds, as far as the windows tell (0 until it lets bytes go) */
  oldest: number;
  w: number;
  h: number;
  dpr: number;
  zf: number;
  raf: number;
  locateNonce: number;
  /** the theme's colours, read again when the theme changes */
  colors: HexColors | null;
}

export interface HexWindow {
  st: ViewState;
  wrapRef: RefObject<HTMLDivElement | null>;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  /** shown state, mirrored from the ref for rendering */
  follow: boolean;
  paused: boolean;
  /** the back end's stream length */
  total: () => number;
  rows: () => number;
  /** a view end within the bytes the store holds */
  clampEnd: (viewEnd: number) => number;
  /** the scrollbar now */
  geometry: () => ScrollGeometry;
  setFollow: (on: boolean) => void;
  markDirty: () => void;
  togglePause: () => void;
  clear: () => Promise<void>;
}

export function useHexWindow(): HexWindow {
  const wrapRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const st = useRef<ViewState>({
    follow: true,
    viewEnd: 15,
    win: null,
    inFlight: false,
    dirty: true,
    paused: false,
    sel: null,
    drag: null,
    search: null,
    locate: null,
    base: 0,
    oldest: 0,
    w: 0,
    h: 0,
    dpr: 1,
    zf: 1,
    raf: 0,
    locateNonce: 0,
    colors: null,
  }).current;
  const [follow, setFollowShown] = useState(true);
  const [paused, setPausedShown] = useState(false);

  const total = () => Math.max(0, connectionStore.getSnapshot().rxTotal + st.base);
  const rows = () => visibleRows(st.h);
  const clampEnd = (viewEnd: number) => clampViewEnd(viewEnd, total(), st.oldest, rows());
  const geometry = () => scrollGeometry(st.h, rows(), total(), st.viewEnd, st.oldest);

  const setFollow = (on: boolean) => {
    st.follow = on;
    setFollowShown(on);
  };

  // ---- fetch and draw ------------------------------------------------------

  const fetchStep = () => {
    const tot = total();
    if (st.follow && !connectionStore.isViewFrozen()) st.viewEnd = maxViewEnd(tot);
    st.viewEnd = clampEnd(st.viewEnd);
    const want = wantedWindow(st.viewEnd, rows(), tot);
    const cached = st.win ? { start: st.win.start, total: st.win.total, length: st.win.bytes.length } : null;
    // without a window the page does not know the back end's total yet: ask once
    const probe = !st.win && !st.inFlight;
    if (!probe && skipFetch(cached, want, tot, st.inFlight)) return;
    st.inFlight = true;
    invoke<WireWindow>('hex_fetch', { start: want.s, end: Math.max(want.s, want.e) })
      .then((w) => {
        const ordered = orderSpans(Array.isArray(w.spans) ? w.spans : []);
        // a store emptied since (here or elsewhere) holds from 0 again
        if (st.win && w.total < st.win.total) st.oldest = 0;
        st.oldest = learntOldest(st.oldest, want.s, w);
        st.win = { start: w.start, total: w.total, bytes: base64ToBytes(w.bytes), spans: ordered.spans, reach: ordered.reach };
        st.base = w.total - connectionStore.getSnapshot().rxTotal;
        st.inFlight = false;
        markDirty();
      })
      .catch(() => {
        st.inFlight = false;
      });
  };

  const draw = () => {
    const ctx = canvasRef.current?.getContext('2d');
    if (!ctx) return;
    const templates = new Map<string, FrameTemplate>();
    for (const t of getTemplates()) templates.set(t.id, t);
    drawHexView(ctx, {
      w: st.w,
      h: st.h,
      dpr: st.dpr,
      colors: (st.colors ??= themeColors()),
      total: total(),
      oldest: st.oldest,
      viewEnd: st.viewEnd,
      follow: st.follow,
      win: st.win,
      templates,
      sel: st.sel,
      search: st.search,
      located: st.locate && st.locate.until > performance.now() ? st.locate.seq : -1,
      historyLabel: translate('hx.historyMode'),
      emptyNotice: translate('hx.empty'),
    });
  };

  const frame = () => {
    st.raf = 0;
    if (!st.dirty || st.w <= 0) return;
    st.dirty = false;
    fetchStep();
    draw();
  };

  const markDirty = () => {
    st.dirty = true;
    if (!st.raf && st.w > 0) st.raf = requestAnimationFrame(frame);
  };

  // ---- locate --------------------------------------------------------------

  const locateTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const applyLocate = (seq: number) => {
    setFollow(false);
    st.viewEnd = clampEnd(seq + Math.floor((rows() * BYTES_PER_ROW) / 2));
    st.locate = { seq, until: performance.now() + LOCATE_MS };
    if (locateTimer.current) clearTimeout(locateTimer.current);
    locateTimer.current = setTimeout(() => {
      st.locate = null;
      markDirty();
    }, LOCATE_MS);
    markDirty();
  };

  // ---- life cycle ----------------------------------------------------------

  useLayoutEffect(() => {
    const wrap = wrapRef.current;
    const cv = canvasRef.current;
    if (!wrap || !cv) return;
    const measure = () => {
      ({ w: st.w, h: st.h, dpr: st.dpr, zf: st.zf } = fitCanvasToBox(wrap, cv));
      markDirty();
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(wrap);
    const offRx = subscribeRx(() => {
      if (!st.paused && !connectionStore.isViewFrozen()) markDirty();
    });
    let lastNonce = getLocateRequest()?.nonce ?? 0;
    const pending = getLocateRequest();
    if (pending) applyLocate(pending.seq);
    const offRules = subscribeRules(markDirty);
    const offLocate = subscribeLocate(() => {
      const req = getLocateRequest();
      if (req && req.nonce !== lastNonce) {
        lastNonce = req.nonce;
        applyLocate(req.seq);
      }
      markDirty();
    });
    const mo = new MutationObserver(() => {
      st.colors = null;
      markDirty();
    });
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (!e.deltaY) return;
      const step = Math.max(1, Math.floor(rows() / 2)) * BYTES_PER_ROW;
      const tot = total();
      const moved = st.viewEnd + (e.deltaY > 0 ? step : -step);
      setFollow(followsAt(moved, tot));
      st.viewEnd = clampEnd(moved);
      markDirty();
    };
    cv.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      ro?.disconnect();
      offRx();
      offRules();
      offLocate();
      mo.disconnect();
      cv.removeEventListener('wheel', onWheel);
      if (st.raf) cancelAnimationFrame(st.raf);
      st.raf = 0;
      if (locateTimer.current) clearTimeout(locateTimer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the view state lives in a ref: the listeners are set up once
  }, []);

  // ---- buttons -------------------------------------------------------------

  const clear = async () => {
    try {
      await invoke('hex_clear');
    } catch {
      return;
    }
    st.base = 0;
    st.oldest = 0;
    connectionStore.resetRx();
    clearFrameArchive();
    clearFrameCounts();
    markDirty();
  };

  const togglePause = () => {
    st.paused = !st.paused;
    setPausedShown(st.paused);
    if (!st.paused) markDirty();
  };

  return { st, wrapRef, canvasRef, follow, paused, total, rows, clampEnd, geometry, setFollow, markDirty, togglePause, clear };
}
