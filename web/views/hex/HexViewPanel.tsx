// The hex view: the stored stream on one canvas, 16 bytes a row anchored at
// the bottom on the view end, frame spans tinted by template and field, a drag
// selection that goes into the template store, a context menu on it, Ctrl+F
// search and locate requests. Bytes and spans come from hex_fetch for the
// visible rows plus a margin; the canvas is drawn on an animation frame only
// when something changed and not at all while the panel is hidden.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { fitCanvasToBox } from '../common/canvasFit';
import { invokeAiScene } from '../../assistant/chat/aiEvents';
import { base64ToBytes, subscribeRx } from '../../shell/ipc/channelClient';
import { connectionStore } from '../../shell/connection/connectionStore';
import { rejectionMessage } from '../../shell/ipc/errors';
import { FlyoutMenu } from '../../shell/ui/FlyoutMenu';
import { translate, useLocale } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { invoke } from '../../shell/ipc/ipc';
import { getSettings } from '../../shell/settings/appSettings';
import { randomId } from '../../shell/uuid';
import { clearFrameArchive } from '../frames/frameArchive';
import { drawHexView, themeColors, type HexColors } from './hexDraw';
import { getFrameStats, subscribeFrameStats } from '../frames/frameStats';
import {
  BYTES_PER_ROW,
  clampViewEnd,
  defineFieldPlan,
  findSpan,
  firstOffset,
  followsAt,
  HEADER_MAX,
  hexPairs,
  hitTest,
  LOCATE_MS,
  maxViewEnd,
  orderSpans,
  parseSearchPattern,
  asciiOf,
  scrollGeometry,
  SEARCH_BAD,
  SEARCH_NONE,
  selectionHead,
  skipFetch,
  SUBMENU_CLOSE_MS,
  viewEndFromThumb,
  visibleRows,
  wantedWindow,
  type FieldKind,
  type FrameSpan,
  type HexWindowData,
} from './hexModel';
import {
  addField,
  createTemplateFromHeader,
  getRulesState,
  requestLocate,
  setHexSelection,
  subscribeRules,
  useRulesState,
  type FrameTemplate,
  type HexSelection,
} from '../templates/templateStore';
import './hexview.css';


/** "<buffer> <rx> B · <frames> <total> · <bad> <errors>" */
export function HexCounters() {
  useLocale();
  const text = useSyncExternalStore(
    (l) => {
      const a = connectionStore.subscribeCounters(l);
      const b = subscribeFrameStats(l);
      return () => {
        a();
        b();
      };
    },
    () => {
      const s = getFrameStats().stats;
      return `${translate('hx.buffer')} ${connectionStore.getSnapshot().rxTotal} B · ${translate('hx.frames')} ${s.total} · ${translate('hx.badFrames')} ${s.errors}`;
    },
  );
  return <span className="hx-counters">{text}</span>;
}

interface WireWindow {
  start: number;
  total: number;
  bytes: string;
  spans: FrameSpan[];
}

type Drag =
  | { kind: 'bytes' }
  | { kind: 'scroll'; grab: number }
  | { kind: 'pan'; y0: number; end0: number }
  | null;

interface ViewState {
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
  w: number;
  h: number;
  dpr: number;
  zf: number;
  raf: number;
  locateNonce: number;
  /** the theme's colours, read again when the theme changes */
  colors: HexColors | null;
}

const zoomOf = () => {
  const z = Number(getSettings().zoom);
  return z > 0 ? z / 100 : 1;
};

interface MenuState {
  x: number;
  y: number;
}

export function HexViewPanel() {
  useLocale();
  const rules = useRulesState();
  const wrapRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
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
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [searchErr, setSearchErr] = useState<string | null>(null);
  const [hitView, setHitView] = useState<{ index: number; count: number } | null>(null);
  const [cursor, setCursor] = useState('crosshair');

  const openRef = useRef({ menu: false, search: false });
  openRef.current = { menu: menu !== null, search: searchOpen };

  const total = () => Math.max(0, connectionStore.getSnapshot().rxTotal + st.base);
  const rows = () => visibleRows(st.h);

  const setFollow = (on: boolean) => {
    st.follow = on;
    setFollowShown(on);
  };

  // ---- fetch and draw ------------------------------------------------------

  const fetchStep = () => {
    const tot = total();
    if (st.follow && !connectionStore.isViewFrozen()) st.viewEnd = maxViewEnd(tot);
    st.viewEnd = clampViewEnd(st.viewEnd, tot);
    const want = wantedWindow(st.viewEnd, rows(), tot);
    const cached = st.win ? { start: st.win.start, total: st.win.total, length: st.win.bytes.length } : null;
    // without a window the page does not know the back end's total yet: ask once
    const probe = !st.win && !st.inFlight;
    if (!probe && skipFetch(cached, want, tot, st.inFlight)) return;
    st.inFlight = true;
    invoke<WireWindow>('hex_fetch', { start: want.s, end: Math.max(want.s, want.e) })
      .then((w) => {
        const ordered = orderSpans(Array.isArray(w.spans) ? w.spans : []);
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
    for (const t of getRulesState().rules.templates) templates.set(t.id, t);
    drawHexView(ctx, {
      w: st.w,
      h: st.h,
      dpr: st.dpr,
      colors: (st.colors ??= themeColors()),
      total: total(),
      viewEnd: st.viewEnd,
      follow: st.follow,
      win: st.win,
      templates,
      sel: st.sel,
      search: st.search,
      located: st.locate && st.locate.until > performance.now() ? st.locate.seq : -1,
      historyLabel: translate('hx.historyMode'),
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
    st.viewEnd = clampViewEnd(seq + Math.floor((rows() * BYTES_PER_ROW) / 2), total());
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
    let lastNonce = getRulesState().locateReq?.nonce ?? 0;
    const pending = getRulesState().locateReq;
    if (pending) applyLocate(pending.seq);
    const offRules = subscribeRules(() => {
      const req = getRulesState().locateReq;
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
      st.viewEnd = clampViewEnd(moved, tot);
      markDirty();
    };
    cv.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      ro?.disconnect();
      offRx();
      offRules();
      mo.disconnect();
      cv.removeEventListener('wheel', onWheel);
      if (st.raf) cancelAnimationFrame(st.raf);
      st.raf = 0;
      if (locateTimer.current) clearTimeout(locateTimer.current);
    };
    // the view state lives in a ref; the listeners are set up once
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Ctrl+F and Escape anywhere in the window
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && (e.key === 'f' || e.key === 'F')) {
        e.preventDefault();
        setSearchOpen(true);
        setTimeout(() => inputRef.current?.focus(), 0);
      } else if (e.key === 'Escape') {
        if (openRef.current.menu) setMenu(null);
        if (openRef.current.search) {
          setSearchOpen(false);
          closeSearchState();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- pointer -------------------------------------------------------------

  const pointer = (e: { clientX: number; clientY: number }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / st.zf, y: (e.clientY - r.top) / st.zf };
  };
  const byteAt = (x: number, y: number) => hitTest(x, y, firstOffset(st.viewEnd, rows()), rows(), total());

  const commitSelection = () => {
    const sel = st.sel;
    const win = st.win;
    if (!sel || !win) return;
    const lo = Math.min(sel.anchor, sel.focus);
    const hi = Math.max(sel.anchor, sel.focus);
    const bytes: number[] = [];
    for (let off = lo; off <= hi; off++) {
      const i = off - win.start;
      if (i < 0 || i >= win.bytes.length) break;
      bytes.push(win.bytes[i]);
    }
    if (bytes.length) setHexSelection({ start: lo, end: hi, bytes });
  };

  const scrollTo = (y: number, grab: number) => {
    const g = scrollGeometry(st.h, rows(), total(), st.viewEnd);
    const r = viewEndFromThumb(y, grab, g);
    st.viewEnd = r.viewEnd;
    setFollow(r.follow);
    markDirty();
  };

  const onMouseDown = (e: React.MouseEvent) => {
    const { x, y } = pointer(e);
    if (e.button === 1) {
      e.preventDefault();
      st.drag = { kind: 'pan', y0: y, end0: st.viewEnd };
      setCursor('grabbing');
      const move = (ev: MouseEvent) => {
        if (st.drag?.kind !== 'pan') return;
        const py = pointer(ev).y;
        const tot = total();
        const end = clampViewEnd(st.drag.end0 + ((py - st.drag.y0) * rows() * BYTES_PER_ROW) / Math.max(1, st.h), tot);
        st.viewEnd = end;
        setFollow(followsAt(end, tot));
        markDirty();
      };
      const up = () => {
        st.drag = null;
        setCursor('crosshair');
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
      return;
    }
    if (e.button !== 0) return;
    if (x >= st.w - 16 && total() > 0) {
      const g = scrollGeometry(st.h, rows(), total(), st.viewEnd);
      const onThumb = y >= g.thumbTop && y <= g.thumbTop + g.thumbH;
      const grab = onThumb ? y - g.thumbTop : g.thumbH / 2;
      st.drag = { kind: 'scroll', grab };
      if (!onThumb) scrollTo(y, grab);
      return;
    }
    const off = byteAt(x, y);
    if (off === null) return;
    st.sel = { anchor: off, focus: off };
    st.drag = { kind: 'bytes' };
    markDirty();
  };

  const onMouseMove = (e: React.MouseEvent) => {
    const d = st.drag;
    if (!d || d.kind === 'pan') return;
    const { x, y } = pointer(e);
    if (d.kind === 'scroll') {
      scrollTo(y, d.grab);
      return;
    }
    const off = byteAt(x, y);
    if (off === null || !st.sel || st.sel.focus === off) return;
    st.sel = { ...st.sel, focus: off };
    markDirty();
  };

  const endDrag = () => {
    const d = st.drag;
    if (!d || d.kind === 'pan') return;
    st.drag = null;
    if (d.kind === 'bytes') commitSelection();
  };

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const { x, y } = pointer(e);
    const off = byteAt(x, y);
    if (off === null) return;
    const sel = st.sel;
    const inside = sel && off >= Math.min(sel.anchor, sel.focus) && off <= Math.max(sel.anchor, sel.focus);
    if (!inside) {
      st.sel = { anchor: off, focus: off };
      commitSelection();
      markDirty();
    }
    const z = zoomOf();
    setMenu({ x: e.clientX / z, y: e.clientY / z });
  };

  // ---- search --------------------------------------------------------------

  const closeSearchState = () => {
    st.search = null;
    setHitView(null);
    markDirty();
  };

  const runSearch = async () => {
    const pattern = parseSearchPattern(searchText);
    if (!pattern) {
      // the last result belongs to another pattern: it goes with the refusal
      closeSearchState();
      setSearchErr(SEARCH_BAD);
      return;
    }
    try {
      const res = await invoke<{ seq: number }[]>('hex_search', { pattern });
      const hits = (Array.isArray(res) ? res : []).map((h) => Number(h.seq)).filter((n) => Number.isFinite(n));
      if (!hits.length) {
        st.search = null;
        setHitView(null);
        setSearchErr(SEARCH_NONE);
        markDirty();
        return;
      }
      setSearchErr(null);
      st.search = { hits, len: pattern.length, index: 0 };
      setHitView({ index: 0, count: hits.length });
      requestLocate(hits[0]);
    } catch (err) {
      closeSearchState();
      setSearchErr(rejectionMessage(err));
    }
  };

  const stepHit = (dir: 1 | -1) => {
    const s = st.search;
    if (!s) return;
    s.index = (s.index + dir + s.hits.length) % s.hits.length;
    setHitView({ index: s.index, count: s.hits.length });
    requestLocate(s.hits[s.index]);
  };

  // ---- buttons -------------------------------------------------------------

  const clear = async () => {
    try {
      await invoke('hex_clear');
    } catch {
      return;
    }
    st.base = 0;
    connectionStore.resetRx();
    clearFrameArchive();
    markDirty();
  };

  const togglePause = () => {
    st.paused = !st.paused;
    setPausedShown(st.paused);
    if (!st.paused) markDirty();
  };

  const hexSel = rules.hexSelection;
  const status = hexSel
    ? `${translate('hx.selection')} ${hexSel.end - hexSel.start + 1} B：${selectionHead(hexSel.bytes, hexSel.end - hexSel.start + 1)}`
    : translate('hx.hint');

  return (
    <div className="hx" data-testid="panel-hexview">
      <div className="hx-canvas-wrap" ref={wrapRef}>
        <canvas
          ref={canvasRef}
          className="hx-canvas"
          data-testid="hex-canvas"
          style={{ cursor }}
          onMouseDown={onMouseDown}
          onMouseMove={onMouseMove}
          onMouseUp={endDrag}
          onMouseLeave={endDrag}
          onContextMenu={onContextMenu}
        />
        <div className="hx-float">
          {!follow && (
            <button className="btn hx-follow" onClick={() => (setFollow(true), markDirty())}>
              {translate('hx.follow')}
            </button>
          )}
          <button
            className={`icon-btn${paused ? ' on' : ''}`}
            title={translate(paused ? 'hx.resume' : 'hx.pause')}
            aria-label={translate(paused ? 'hx.resume' : 'hx.pause')}
            onClick={togglePause}
          >
            <Icon name={paused ? 'play' : 'pause'} />
          </button>
          <button className="icon-btn" title={translate('hx.clear')} aria-label={translate('hx.clear')} onClick={() => void clear()}>
            <Icon name="trash" />
          </button>
        </div>
        {searchOpen && (
          <div className="hx-search" data-testid="hex-search">
            <input
              ref={inputRef}
              className="input"
              value={searchText}
              placeholder={translate('hx.searchPlaceholder')}
              onChange={(e) => setSearchText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void runSearch();
              }}
            />
            <button className="btn" onClick={() => void runSearch()}>
              {translate('hx.search')}
            </button>
            {hitView && (
              <>
                <span className="hx-hits">
                  {hitView.index + 1}/{hitView.count}
                </span>
                <button className="icon-btn" title={translate('hx.prev')} onClick={() => stepHit(-1)}>
                  ↑
                </button>
                <button className="icon-btn" title={translate('hx.next')} onClick={() => stepHit(1)}>
                  ↓
                </button>
              </>
            )}
            {searchErr && <span className="hx-search-err">{searchErr}</span>}
            <button
              className="icon-btn"
              title={translate('hx.close')}
              onClick={() => {
                setSearchOpen(false);
                closeSearchState();
              }}
            >
              ×
            </button>
          </div>
        )}
      </div>
      <div className="hx-status">
        <span className="hx-status-left">{status}</span>
        <HexCounters />
      </div>
      {menu && hexSel && hexSel.end >= hexSel.start && (
        <HexMenu
          at={menu}
          sel={hexSel}
          templates={rules.rules.templates}
          spanAt={(off) => (st.win ? findSpan(st.win, off) : null)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

// ---- the selection menu ------------------------------------------------------

const FIELD_KINDS: readonly { kind: FieldKind; label: string }[] = [
  { kind: 'length', label: '长度字段' },
  { kind: 'checksum', label: '校验字段' },
  { kind: 'data', label: '数据字段' },
];

function MenuItem(props: {
  children: ReactNode;
  title?: string;
  disabled?: boolean;
  onClick?: () => void;
  onMouseEnter?: (e: React.MouseEvent<HTMLDivElement>) => void;
  right?: ReactNode;
  itemRef?: (el: HTMLDivElement | null) => void;
}) {
  return (
    <div
      ref={props.itemRef}
      className={`ctx-item${props.disabled ? ' disabled' : ''}`}
      title={props.title}
      role="menuitem"
      aria-disabled={props.disabled || undefined}
      onMouseEnter={props.onMouseEnter}
      onClick={(e) => {
        e.stopPropagation();
        if (!props.disabled) props.onClick?.();
      }}
    >
      <span className="ctx-label">{props.children}</span>
      {props.right !== undefined && <span className="ctx-right">{props.right}</span>}
    </div>
  );
}

function HexMenu(props: {
  at: MenuState;
  sel: HexSelection;
  templates: readonly FrameTemplate[];
  spanAt: (off: number) => FrameSpan | null;
  onClose: () => void;
}) {
  const { sel, onClose } = props;
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: props.at.x, top: props.at.y });
  const [tplOpen, setTplOpen] = useState(false);
  const [tplAnchor, setTplAnchor] = useState<HTMLDivElement | null>(null);
  const [fieldTpl, setFieldTpl] = useState<{ id: string; el: HTMLElement } | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const n = sel.end - sel.start + 1;
  const hex = hexPairs(sel.bytes);
  const zf = zoomOf();

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const winW = window.innerWidth / zf;
    const winH = window.innerHeight / zf;
    let left = Math.min(props.at.x, winW - 8 - el.offsetWidth);
    left = Math.max(8, left);
    let top = props.at.y;
    if (top + el.offsetHeight > winH - 8) top = Math.max(8, winH - 8 - el.offsetHeight);
    setPos({ left, top });
  }, [props.at.x, props.at.y, zf]);

  useEffect(() => {
    const away = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (t && (ref.current?.contains(t) || (t as Element).closest?.('.ctx-flyout'))) return;
      onClose();
    };
    window.addEventListener('mousedown', away);
    return () => {
      window.removeEventListener('mousedown', away);
      if (closeTimer.current) clearTimeout(closeTimer.current);
    };
  }, [onClose]);

  const arm = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => {
      setTplOpen(false);
      setFieldTpl(null);
    }, SUBMENU_CLOSE_MS);
  };
  const disarm = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };

  const act = (fn: () => void) => () => {
    fn();
    onClose();
  };
  const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);
  const head = hexPairs(sel.bytes, 12) + (n > 12 ? ' …' : '');
  const span = props.spanAt(sel.start);
  const fieldT = fieldTpl ? props.templates.find((t) => t.id === fieldTpl.id) ?? null : null;

  return (
    <>
      <div
        ref={ref}
        className="ctx-menu hx-menu"
        data-testid="hex-menu"
        style={{ left: pos.left, top: pos.top }}
        onMouseEnter={disarm}
        onMouseLeave={arm}
        onContextMenu={(e) => e.preventDefault()}
      >
        <div className="ctx-title">
          选区 0x{sel.start.toString(16)} ~ 0x{sel.end.toString(16)} · {n} 字节 · {head}
        </div>
        <MenuItem title="AI 分析选中字节流，推断帧结构（帧头/长度/字段/校验）并生成候选模板" onClick={act(() => invokeAiScene('protocol', { hex }))}>
          AI 识别协议
        </MenuItem>
        <MenuItem title="按当前模板逐字节解释这段选区的含义" onClick={act(() => invokeAiScene('explainBytes', { hex }))}>
          AI 解释这段字节
        </MenuItem>
        <MenuItem
          disabled={n > HEADER_MAX}
          title={n > HEADER_MAX ? '帧头最多 8 字节' : '以选区字节为帧头新建模板：帧长 = 帧头 + 8、默认 sum8 校验；创建后默认停用，配置好再启用'}
          onClick={act(() => createTemplateFromHeader(sel.bytes))}
        >
          新建模板（帧头 = 选区字节）
        </MenuItem>
        <MenuItem
          itemRef={setTplAnchor}
          onMouseEnter={() => {
            disarm();
            setTplOpen(true);
          }}
          onClick={() => setTplOpen((o) => !o)}
          right="▸"
        >
          定义为字段
        </MenuItem>
        <div className="ctx-group">复制</div>
        <MenuItem onClick={act(() => copy(hex))}>复制为 Hex</MenuItem>
        <MenuItem onClick={act(() => copy(Array.from(sel.bytes, asciiOf).join('')))}>复制为 ASCII</MenuItem>
      </div>
      {tplOpen && tplAnchor && (
        <FlyoutMenu anchor={tplAnchor} zoom={zf} minWidth={170} onArm={arm} onDisarm={disarm}>
          {props.templates.length === 0 ? (
            <div className="ctx-item disabled">暂无模板（帧画布「＋ 新建」创建）</div>
          ) : (
            props.templates.map((t) => (
              <div
                key={t.id}
                className="ctx-item"
                data-testid="hex-menu-tpl"
                onMouseEnter={(e) => setFieldTpl({ id: t.id, el: e.currentTarget })}
              >
                <span className="hx-dot" style={{ background: t.color }} />
                <span className="ctx-label">{t.name}</span>
                <span className="ctx-right">▸</span>
              </div>
            ))
          )}
        </FlyoutMenu>
      )}
      {tplOpen && fieldTpl && fieldT && (
        <FlyoutMenu anchor={fieldTpl.el} zoom={zf} minWidth={190} onArm={arm} onDisarm={disarm}>
          {FIELD_KINDS.map(({ kind, label }) => {
            const plan = defineFieldPlan(fieldT, kind, span, sel.start, n);
            return (
              <MenuItem
                key={kind}
                disabled={!plan.ok}
                title={plan.ok ? `帧内偏移 ${plan.rel}` : plan.reason}
                right={plan.ok ? `偏移 ${plan.rel}` : plan.reason}
                onClick={act(() => {
                  if (plan.ok) addField(fieldT.id, { id: randomId(), ...plan.field });
                })}
              >
                {label}
              </MenuItem>
            );
          })}
        </FlyoutMenu>
      )}
    </>
  );
}
