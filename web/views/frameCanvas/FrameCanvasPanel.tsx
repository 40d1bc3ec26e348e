// The frame canvas: one template drawn as blocks of byte cells over the newest
// archived frame of it (following), a chosen archive position (browsing) or a
// skeleton, with the save, undo and stepping toolbar and the template tabs.
// The grid is painted on an animation frame only when something changed and
// not at all while the panel has no size (hidden).
import { useEffect, useLayoutEffect, useReducer, useRef, useState, type KeyboardEvent } from 'react';
import { fitCanvasToBox } from '../common/canvasFit';
import { connectionStore } from '../../shell/connection/connectionStore';
import { getLocale, pick, subscribeLocale, useLocale } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { useStore } from '../../shell/store';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { drawFrameCanvas, readCanvasColors } from './frameCanvasDraw';
import {
  buildCanvasBlocks,
  CELL_DEFAULT,
  FLASH_MS,
  CELL_MAX,
  CELL_MIN,
  clampScroll,
  footerByteSize,
  formatByteCount,
  groupTemplateTabs,
  isDarkTheme,
  layoutCanvas,
  resolveCurrentTemplate,
  skeletonLength,
  hitTestCanvas,
  scrollFromThumb,
  stepPosition,
  thumbGeometry,
  wheelRows,
  type CanvasLayout,
} from './frameCanvasModel';
import {
  clearFrameArchive,
  getArchiveCounts,
  getArchiveStats,
  isArchivedAfterGap,
  getFrameArchive,
  getLatestArchivedFrame,
  getLatestArchivedIndex,
  subscribeFrameArchive,
} from '../frames/frameArchive';
import { getFrameStats } from '../frames/frameStats';
import { BoundaryBytesDialog, type BoundaryDialogRecord } from './BoundaryBytesDialog';
import { FieldDefineDialog } from './FieldDefineDialog';
import { editPatch, placementOutcome, type FieldDialogRecord } from './fieldDefineModel';
import { canvasTooltipRows, contextMenuFor, doubleClickTarget, placeTooltip, type CanvasMenu, type TooltipRow } from './frameCanvasGestures';
import { canvasMenuItems, type CanvasMenuActions } from './frameCanvasMenus';
import { WidgetMenu } from '../../shell/ui/WidgetMenu';
import { getZoomFactor } from '../../shell/app/theme';
import { fieldByteSize, type FieldDef } from '../templates/ruleModel';
import { clusterKeyOf, clusterTitle } from '../templates/presets';
import {
  addField,
  checkFieldPlacement,
  deleteCell,
  deleteField,
  getRulesState,
  insertCell,
  redoRules,
  setSelection,
  subscribeRules,
  syncRulesNow,
  undoRules,
  updateBoundary,
  updateField,
  useRulesState,
  type FrameTemplate,
} from '../templates/templateStore';
import './frameCanvas.css';

type SaveState = 'idle' | 'saving' | 'ok' | 'err';

const SAVE_OK_MS = 1600;
const SAVE_ERR_MS = 4000;

interface ShownFrame {
  row: FrameRow | null;
  pos: number;
}

interface CanvasState {
  chosen: string | null;
  following: boolean;
  position: number;
  browsed: FrameRow | null;
  cell: number;
  scroll: number;
  selection: { lo: number; hi: number } | null;
  hover: number | null;
  /** the pointer over the canvas while it is over a cell, for the tooltip */
  hoverAt: { x: number; y: number } | null;
  flashes: Map<string, number>;
  seen: Set<string>;
  layout: CanvasLayout | null;
  drag: { anchor: number; x: number; y: number; moved: boolean } | null;
  thumb: { grab: number } | null;
  w: number;
  h: number;
  dpr: number;
  dirty: boolean;
  raf: number;
}

function currentTemplate(st: CanvasState): FrameTemplate | null {
  return resolveCurrentTemplate(getRulesState().rules.templates, st.chosen);
}

/** The frame on screen; every use reads it afresh from the archive while following. */
function frameOnScreen(st: CanvasState, tpl: FrameTemplate | null): ShownFrame {
  if (!st.following) return { row: st.browsed, pos: st.position };
  if (tpl) return { row: getLatestArchivedFrame(tpl.id), pos: getLatestArchivedIndex(tpl.id) };
  const list = getFrameArchive().list;
  return { row: list.length > 0 ? list.at(list.length - 1) ?? null : null, pos: list.length - 1 };
}

/** The length of the real frame on screen; 0 for a skeleton or nothing. */
function realFrameLength(st: CanvasState, tpl: FrameTemplate | null): number {
  const row = frameOnScreen(st, tpl).row;
  return row ? row.len : 0;
}

/** The tooltip's rows as text nodes: names, units and device bytes never become markup. */
function fillTooltip(tip: HTMLElement, rows: readonly TooltipRow[]) {
  tip.replaceChildren();
  const span = (cls: string, text: string) => {
    const el = document.createElement('span');
    el.className = cls;
    el.textContent = text;
    return el;
  };
  for (const r of rows) {
    const line = document.createElement('div');
    line.className = 'fc-tip-row';
    if (r.kind === 'byte') {
      line.append(span('fc-tip-big', r.hex));
      if (r.dec !== null) line.append(span('fc-tip-l', pick('十进制', 'Decimal')), span('fc-tip-v', r.dec));
      if (r.ascii !== null) line.append(span('fc-tip-l', 'ASCII'), span('fc-tip-v', r.ascii));
    } else line.append(span('fc-tip-l', r.label), span('fc-tip-v', r.value));
    tip.append(line);
  }
}

const DISK = 'M3 2h8l2 2v9H3zM5 2v4h5V2M5 13V9h6v4';
const CHECK = 'M3 8.5l3 3 7-7';
const WARN = 'M8 2l6 11H2zM8 6v3.5M8 11.5v.5';
const RING = 'M8 2.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11M8 6.5a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3';

function ToolIcon(props: { d: string }) {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" aria-hidden>
      <path d={props.d} />
    </svg>
  );
}

const blockLabels = () => ({ header: pick('帧头', 'Header'), footer: pick('帧尾', 'Footer'), checksum: pick('校验', 'Checksum') });

export function FrameCanvasPanel() {
  useLocale();
  const rules = useRulesState();
  const conn = useStore(connectionStore);
  const [, rerender] = useReducer((x: number) => x + 1, 0);
  const wrapRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const st = useRef<CanvasState>({
    chosen: null,
    following: true,
    position: 0,
    browsed: null,
    cell: CELL_DEFAULT,
    scroll: 0,
    selection: null,
    hover: null,
    hoverAt: null,
    flashes: new Map(),
    seen: new Set(),
    layout: null,
    drag: null,
    thumb: null,
    w: 0,
    h: 0,
    dpr: 1,
    dirty: true,
    raf: 0,
  }).current;
  const [save, setSave] = useState<SaveState>('idle');
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [errOpen, setErrOpen] = useState(false);
  const [menu, setMenu] = useState<{ menu: CanvasMenu; x: number; y: number } | null>(null);
  const [msg, setMsg] = useState<{ text: string; confirm?: () => void } | null>(null);
  const [dialog, setDialog] = useState<FieldDialogRecord | BoundaryDialogRecord | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const tipKey = useRef('');

  // ---- tooltip ---------------------------------------------------------------

  const refreshTooltip = () => {
    const tip = tipRef.current;
    if (!tip) return;
    const at = st.hoverAt;
    const h = at && !st.drag && !st.thumb && st.layout ? hitTestCanvas(st.layout, st.cell, st.scroll, at.x, at.y) : null;
    if (!at || !h) {
      tip.hidden = true;
      tipKey.current = '';
      return;
    }
    const tpl = currentTemplate(st);
    const row = frameOnScreen(st, tpl).row;
    const rows = canvasTooltipRows(
      { t: tpl, kind: h.piece.block.kind, offset: h.offset, bytes: row ? (row.bytes ?? new Uint8Array(0)) : null, latest: getFrameStats().latest },
      { pick },
    );
    const key = JSON.stringify(rows);
    if (key !== tipKey.current) {
      tipKey.current = key;
      fillTooltip(tip, rows);
    }
    tip.hidden = false;
    const pos = placeTooltip(at.x, at.y, tip.offsetWidth, tip.offsetHeight, st.w, st.h);
    tip.style.left = `${pos.left}px`;
    tip.style.top = `${pos.top}px`;
  };

  // ---- drawing -------------------------------------------------------------

  const paint = (): boolean => {
    const ctx = canvasRef.current?.getContext('2d');
    if (!ctx || st.w < 10 || st.h < 10) return false;
    const tpl = currentTemplate(st);
    const shown = frameOnScreen(st, tpl);
    const row = shown.row;
    if (row && tpl && st.following && row.tplId === tpl.id) st.seen.add(tpl.id);
    const n = row ? row.len : tpl ? skeletonLength(tpl) : 0;
    const blocks = buildCanvasBlocks(tpl, n, blockLabels());
    const layout = layoutCanvas(blocks, st.cell, st.w, st.h);
    st.scroll = clampScroll(st.scroll, layout.scrollRange);
    st.layout = layout;
    const flashing = drawFrameCanvas(ctx, {
      w: st.w,
      h: st.h,
      dpr: st.dpr,
      dark: isDarkTheme(document.documentElement.getAttribute('data-theme')),
      colors: readCanvasColors(),
      cell: st.cell,
      tpl,
      n,
      bytes: row ? row.bytes ?? new Uint8Array(0) : null,
      layout,
      scroll: st.scroll,
      selection: st.selection,
      dragging: st.drag?.moved === true,
      hoverOffset: st.hover,
      thumbDragged: st.thumb !== null,
      flashes: st.flashes,
      now: performance.now(),
      latest: getFrameStats().latest,
      footerLabel: pick('帧尾', 'Footer'),
      checksumLabel: pick('校验', 'Checksum'),
      hasFooter: tpl ? footerByteSize(tpl) > 0 : false,
    });
    refreshTooltip();
    if (!flashing) st.flashes.clear();
    return flashing;
  };

  const frame = () => {
    st.raf = 0;
    if (!st.dirty || st.w <= 0) return;
    st.dirty = false;
    if (paint()) markDirty();
  };

  const markDirty = () => {
    st.dirty = true;
    if (!st.raf && st.w > 0) st.raf = requestAnimationFrame(frame);
  };

  useLayoutEffect(() => {
    const wrap = wrapRef.current;
    const cv = canvasRef.current;
    if (!wrap || !cv) return;
    const measure = () => {
      ({ w: st.w, h: st.h, dpr: st.dpr } = fitCanvasToBox(wrap, cv));
      markDirty();
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(wrap);
    const offRules = subscribeRules(markDirty);
    const offLocale = subscribeLocale(markDirty);
    const offArchive = subscribeFrameArchive(() => {
      markDirty();
      rerender();
    });
    const mo = new MutationObserver(markDirty);
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    const onWheel = (e: WheelEvent) => {
      if (!e.deltaY) return;
      e.preventDefault();
      st.scroll = clampScroll(st.scroll + wheelRows(e.deltaY), st.layout?.scrollRange ?? 0);
      markDirty();
    };
    cv.addEventListener('wheel', onWheel, { passive: false });
    const local = (e: MouseEvent) => {
      const r = cv.getBoundingClientRect();
      const zf = st.w > 0 && r.width > 0 ? r.width / st.w : 1;
      return { x: (e.clientX - r.left) / zf, y: (e.clientY - r.top) / zf };
    };
    const hit = (x: number, y: number) => (st.layout ? hitTestCanvas(st.layout, st.cell, st.scroll, x, y) : null);
    const onDown = (e: PointerEvent) => {
      setMenu(null);
      if (e.button !== 0) return;
      const { x, y } = local(e);
      if (x >= st.w - 16) {
        const lay = st.layout;
        if (!lay || !lay.overflow) return;
        const g = thumbGeometry(lay, st.h, st.scroll);
        if (y >= g.top && y < g.top + g.len) st.thumb = { grab: y - g.top };
        else {
          st.thumb = { grab: g.len / 2 };
          st.scroll = scrollFromThumb(lay, st.h, y - g.len / 2);
        }
        markDirty();
        return;
      }
      const h = hit(x, y);
      st.selection = h ? { lo: h.offset, hi: h.offset } : null;
      st.drag = h ? { anchor: h.offset, x: e.clientX, y: e.clientY, moved: false } : null;
      markDirty();
    };
    const onMove = (e: PointerEvent) => {
      const { x, y } = local(e);
      if (st.thumb) {
        if (st.layout) st.scroll = scrollFromThumb(st.layout, st.h, y - st.thumb.grab);
        markDirty();
        return;
      }
      const h = hit(x, y);
      if (st.drag) {
        if (Math.abs(e.clientX - st.drag.x) + Math.abs(e.clientY - st.drag.y) > 4) st.drag.moved = true;
        if (st.drag.moved && h) st.selection = { lo: Math.min(st.drag.anchor, h.offset), hi: Math.max(st.drag.anchor, h.offset) };
        markDirty();
        return;
      }
      const offset = h ? h.offset : null;
      cv.style.cursor = !h ? 'default' : h.piece.block.kind === 'gap' ? 'crosshair' : 'pointer';
      st.hoverAt = h ? { x, y } : null;
      if (offset !== st.hover) {
        st.hover = offset;
        markDirty();
      } else refreshTooltip();
    };
    const onLeave = () => {
      st.hoverAt = null;
      refreshTooltip();
      if (st.hover !== null) {
        st.hover = null;
        markDirty();
      }
    };
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      const { x, y } = local(e);
      const h = hit(x, y);
      if (!h) return setMenu(null);
      const tplNow = currentTemplate(st);
      const d = contextMenuFor(tplNow, h.offset, st.selection, realFrameLength(st, tplNow));
      if (!d) return;
      st.selection = d.selection;
      markDirty();
      const z = getZoomFactor();
      setMenu({ menu: d.menu, x: e.clientX / z, y: e.clientY / z });
    };
    const onDouble = (e: MouseEvent) => {
      const { x, y } = local(e);
      const h = hit(x, y);
      const tplNow = currentTemplate(st);
      if (!h || !tplNow) return;
      const target = doubleClickTarget(tplNow, h.offset, realFrameLength(st, tplNow));
      if (target) openBoundary(tplNow.id, target);
    };
    const onUp = (e: PointerEvent) => {
      st.thumb = null;
      const drag = st.drag;
      st.drag = null;
      if (!drag) return markDirty();
      if (e.target !== cv) {
        st.selection = { lo: drag.anchor, hi: drag.anchor };
      } else if (!drag.moved && e.button !== 2) {
        const { x, y } = local(e);
        const h = hit(x, y);
        const tplNow = currentTemplate(st);
        const b = h?.piece.block;
        if (tplNow && b?.kind === 'fld' && b.fid) setSelection({ kind: 'field', templateId: tplNow.id, fieldId: b.fid });
        else if (tplNow && (b?.kind === 'hdr' || b?.kind === 'ftr')) setSelection({ kind: 'template', templateId: tplNow.id });
        else setSelection(null);
        st.selection = null;
      }
      markDirty();
    };
    cv.addEventListener('pointerdown', onDown);
    cv.addEventListener('pointermove', onMove);
    cv.addEventListener('pointerleave', onLeave);
    cv.addEventListener('contextmenu', onContext);
    cv.addEventListener('dblclick', onDouble);
    const onWindowMove = (e: PointerEvent) => {
      if (st.thumb && e.target !== cv) onMove(e);
    };
    window.addEventListener('pointermove', onWindowMove);
    window.addEventListener('pointerup', onUp);
    return () => {
      cv.removeEventListener('pointerdown', onDown);
      cv.removeEventListener('pointermove', onMove);
      cv.removeEventListener('pointerleave', onLeave);
      cv.removeEventListener('contextmenu', onContext);
      cv.removeEventListener('dblclick', onDouble);
      window.removeEventListener('pointermove', onWindowMove);
      window.removeEventListener('pointerup', onUp);
      ro?.disconnect();
      offRules();
      offLocale();
      offArchive();
      mo.disconnect();
      cv.removeEventListener('wheel', onWheel);
      if (st.raf) cancelAnimationFrame(st.raf);
      st.raf = 0;
      if (saveTimer.current) clearTimeout(saveTimer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- current template ----------------------------------------------------

  const switchTo = (id: string) => {
    st.chosen = id;
    st.following = true;
    st.position = 0;
    st.browsed = null;
    st.selection = null;
    st.scroll = 0;
    markDirty();
    rerender();
  };

  const selectedTpl = rules.selection?.templateId ?? null;
  useEffect(() => {
    if (selectedTpl && selectedTpl !== currentTemplate(st)?.id) switchTo(selectedTpl);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedTpl]);

  const closeMenu = () => setMenu(null);

  const choose = (id: string) => {
    switchTo(id);
    if (getRulesState().selection?.templateId !== id) setSelection({ kind: 'template', templateId: id });
  };

  // ---- menus and dialogs ---------------------------------------------------

  const findTpl = (id: string) => getRulesState().rules.templates.find((t) => t.id === id);
  const findField = (tplId: string, fieldId: string) => findTpl(tplId)?.fields.find((f) => f.id === fieldId);

  const clearSelection = () => {
    st.selection = null;
    markDirty();
  };

  function openBoundary(tplId: string, kind: 'hdr' | 'ftr') {
    const t = findTpl(tplId);
    if (!t) return;
    const bytes = kind === 'hdr' ? t.boundary.headerBytes : t.boundary.footerBytes;
    setDialog({ kind, tplId, tplName: t.name, bytes: Array.isArray(bytes) ? [...bytes] : [] });
  }

  const refusal = (text: string | null) => {
    if (text) setMsg({ text });
  };

  const menuActions: CanvasMenuActions = {
    pick,
    defineField: (tplId, start, size) => {
      const t = findTpl(tplId);
      if (t) setDialog({ kind: 'field', tplId, tplName: t.name, lo: start, size, isAscii: false });
    },
    editField: (tplId, fieldId) => {
      const t = findTpl(tplId);
      const f = t?.fields.find((x) => x.id === fieldId);
      if (t && f) setDialog({ kind: 'field', tplId, tplName: t.name, lo: f.offset, size: fieldByteSize(f), edit: true, field: f, isAscii: f.type === 'ascii' });
    },
    insertCell: (tplId, offset) => refusal(insertCell(tplId, offset)),
    deleteCell: (tplId, offset) => {
      refusal(deleteCell(tplId, offset));
      clearSelection();
    },
    undefineField: (tplId, fieldId) => {
      const f = findField(tplId, fieldId);
      if (f && !f.locked) deleteField(tplId, fieldId);
    },
    setLocked: (tplId, fieldId, locked) => {
      if (findField(tplId, fieldId)) updateField(tplId, fieldId, { locked });
      // a selection left over the locked field would offer to define a field over it
      clearSelection();
    },
    editBoundary: openBoundary,
    showChecksum: (tplId) => {
      if (findTpl(tplId)) setSelection({ kind: 'template', templateId: tplId });
      clearSelection();
    },
    clearSelection,
  };

  const closeDialog = () => {
    setDialog(null);
    clearSelection();
  };

  const confirmField = (rec: FieldDialogRecord, record: FieldDef) => {
    const t = findTpl(rec.tplId);
    const edited = rec.edit ? t?.fields.find((f) => f.id === record.id) : undefined;
    if (!t || (rec.edit && !edited)) return setDialog(null);
    const patch = editPatch(record);
    const size = edited ? fieldByteSize({ ...edited, ...patch }) : fieldByteSize(record);
    const store = () => {
      if (!findTpl(t.id)) return setDialog(null);
      if (edited) updateField(t.id, record.id, patch);
      else addField(t.id, record);
      st.flashes.set(`${t.id}:${record.id}`, performance.now() + FLASH_MS);
      closeDialog();
    };
    const out = placementOutcome(checkFieldPlacement(t.id, record.id, record.offset, size), pick);
    if (out.kind === 'refuse') setMsg({ text: out.text });
    else if (out.kind === 'confirm') setMsg({ text: out.text, confirm: store });
    else store();
  };

  const saveBoundary = (rec: BoundaryDialogRecord, bytes: number[]) => {
    if (findTpl(rec.tplId)) updateBoundary(rec.tplId, rec.kind === 'hdr' ? { headerBytes: bytes } : { footerBytes: bytes });
    closeDialog();
  };

  // ---- toolbar actions -----------------------------------------------------

  const onSave = () => {
    if (save === 'saving') return;
    setSave('saving');
    void syncRulesNow().then((ok) => {
      setSave(ok ? 'ok' : 'err');
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(() => setSave('idle'), ok ? SAVE_OK_MS : SAVE_ERR_MS);
    });
  };

  const step = (delta: number) => {
    const list = getFrameArchive().list;
    const shown = frameOnScreen(st, currentTemplate(st));
    const pos = stepPosition(shown.row ? shown.pos : 0, delta, list.length);
    if (pos === null) return;
    st.following = false;
    st.position = pos;
    st.browsed = getFrameArchive().list.at(pos) ?? null;
    markDirty();
    rerender();
  };

  const follow = () => {
    st.following = true;
    st.position = 0;
    st.browsed = null;
    markDirty();
    rerender();
  };

  const clear = () => {
    clearFrameArchive();
    follow();
  };

  const setCell = (v: number) => {
    st.cell = Math.min(CELL_MAX, Math.max(CELL_MIN, v));
    markDirty();
    rerender();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    const key = e.key.toLowerCase();
    if ((e.ctrlKey || e.metaKey) && key === 'z') (e.shiftKey ? redoRules : undoRules)();
    else if ((e.ctrlKey || e.metaKey) && key === 'y') redoRules();
    else if (e.key === 'ArrowLeft') step(-1);
    else if (e.key === 'ArrowRight') step(1);
    else if (e.key === 'Escape') {
      st.selection = null;
      setMenu(null);
      markDirty();
    } else return;
    e.preventDefault();
  };

  // ---- what the toolbar shows ---------------------------------------------

  const tpl = currentTemplate(st);
  const shown = frameOnScreen(st, tpl);
  const stats = getArchiveStats();
  const counts = getArchiveCounts();
  const tabs = groupTemplateTabs(rules.rules.templates, clusterKeyOf);
  const nav = shown.row
    ? `#${shown.pos} · ${shown.row.len}B · ${shown.row.tplName}${isArchivedAfterGap(shown.pos) ? ` · ${pick('此前有帧未显示', 'frames before it not shown')}` : ''}`
    : tpl
      ? pick('骨架编辑 · 未收流', 'Skeleton edit · no stream')
      : '';
  const skeleton = tpl !== null && !shown.row;
  const veil = !tpl && stats.frames === 0;
  const saveTitle =
    save === 'ok'
      ? pick('已保存并同步到解析内核', 'Saved & synced to parser core')
      : save === 'err'
        ? pick('保存失败：模板格式未通过解析内核校验', 'Save failed: template rejected by parser core')
        : pick('保存协议模板（立即同步到本地与解析内核）', 'Save template (syncs to local & parser core)');
  const syncError = rules.syncError;
  const locale = getLocale();
  const menuItems = menu ? canvasMenuItems(menu.menu, findTpl(menu.menu.tplId), menuActions) : null;

  return (
    <div className="fc-panel" data-testid="panel-framecanvas" tabIndex={0} onKeyDown={onKeyDown}>
      <div className="fc-toolbar">
        <button
          type="button"
          className={`fc-btn fc-save ${save}`}
          data-testid="fc-save"
          data-state={save}
          title={saveTitle}
          disabled={save === 'saving'}
          onClick={onSave}
        >
          <ToolIcon d={save === 'ok' ? CHECK : save === 'err' ? WARN : DISK} />
        </button>
        {syncError ? (
          <button type="button" className={`fc-chip fc-err ${errOpen ? 'open' : ''}`} title={syncError} onClick={() => setErrOpen((v) => !v)}>
            {errOpen ? `${pick('校验未通过', 'Validation failed')}: ${syncError}` : pick('校验未通过（点击查看原因）', 'Validation failed (click for reason)')}
          </button>
        ) : null}
        <span
          className="fc-chip"
          data-testid="fc-archive"
          title={pick('归档的有效帧数与字节数；已过滤为剔除的杂散/坏包字节', 'Archived valid frames and bytes; flt = discarded stray/bad bytes')}
        >
          <span className="fc-accent">{stats.frames}</span> {pick('帧', 'fr')} · {formatByteCount(stats.bytes)}
          {stats.skipped > 0 ? (
            <span className="fc-flt" data-testid="fc-skipped" data-skipped={stats.skipped}>
              {pick(`未显示 ${stats.skipped} 帧`, `${stats.skipped} fr not shown`)}
            </span>
          ) : null}
          {stats.dropped > 0 ? (
            <span className="fc-flt">
              {pick('滤', 'flt')} {formatByteCount(stats.dropped)}
            </span>
          ) : null}
        </span>
        <span className="fc-nav" data-testid="fc-nav">
          {nav}
        </span>
        <label className="fc-size" title={pick('单元格尺寸', 'Cell size')}>
          <input
            type="range"
            min={CELL_MIN}
            max={CELL_MAX}
            value={st.cell}
            data-testid="fc-cell"
            onChange={(e) => setCell(Number(e.target.value))}
          />
          <span>{st.cell}</span>
        </label>
        <button type="button" className="fc-btn" title={pick('撤销 (Ctrl+Z)', 'Undo (Ctrl+Z)')} disabled={rules.undoStack.length === 0} onClick={undoRules}>
          ↶
        </button>
        <button type="button" className="fc-btn" title={pick('重做 (Ctrl+Y)', 'Redo (Ctrl+Y)')} disabled={rules.redoStack.length === 0} onClick={redoRules}>
          ↷
        </button>
        <span className="fc-spacer" />
        <button type="button" className="fc-btn" data-testid="fc-prev" title={pick('上一帧 (←)', 'Previous frame (←)')} onClick={() => step(-1)}>
          ◀
        </button>
        <button
          type="button"
          className={`fc-btn ${st.following ? 'on' : ''}`}
          data-testid="fc-follow"
          data-following={st.following ? 'true' : 'false'}
          title={pick('跟随最新有效帧（页签切换即跟随该类型）', 'Follow latest valid frame (tab switch follows that type)')}
          onClick={follow}
        >
          {st.following ? <ToolIcon d={RING} /> : <Icon name="play" size={14} />}
        </button>
        <button type="button" className="fc-btn" data-testid="fc-next" title={pick('下一帧 (→)', 'Next frame (→)')} onClick={() => step(1)}>
          ▶
        </button>
        <button type="button" className="fc-btn" data-testid="fc-clear" title={pick('清空帧归档字节池', 'Clear frame archive')} onClick={clear}>
          <Icon name="trash" size={14} />
        </button>
      </div>
      <div className="fc-tabs" data-testid="fc-tabs">
        <span className="fc-tabs-label">{pick('协议', 'Protocol')}</span>
        {tabs.map((tab) => {
          const firstTpl = tab.templates[0];
          const current = tpl !== null && tab.templates.some((t) => t.id === tpl.id);
          const count = tab.templates.reduce((a, t) => a + (counts.get(t.id) ?? 0), 0);
          return (
            <span key={tab.key} className={`fc-tab ${current ? 'current' : ''}`}>
              <button
                type="button"
                className="fc-tab-btn"
                title={pick('点击切换到该协议', 'Click to switch to this protocol')}
                onClick={() => choose(current && tpl ? tpl.id : firstTpl.id)}
              >
                <span className="tpl-dot" style={{ background: firstTpl.color }} />
                {clusterTitle(tab.key, firstTpl)}
                <span className="fc-count">{count}</span>
              </button>
              {tab.templates.length > 1 ? (
                <select
                  className="fc-select"
                  title={pick('选择帧型', 'Select frame type')}
                  value={current && tpl ? tpl.id : firstTpl.id}
                  onChange={(e) => choose(e.target.value)}
                >
                  {tab.templates.map((t) => (
                    <option key={t.id} value={t.id}>
                      {`${t.name}（${counts.get(t.id) ?? 0}）`}
                    </option>
                  ))}
                </select>
              ) : null}
            </span>
          );
        })}
      </div>
      <div className="fc-body" ref={wrapRef}>
        <canvas ref={canvasRef} className="fc-canvas" data-testid="fc-canvas" data-n={shown.row ? shown.row.len : tpl ? skeletonLength(tpl) : 0} />
        {skeleton && tpl ? (
          <span
            className={`fc-badge ${st.seen.has(tpl.id) ? 'seen' : ''}`}
            data-testid="fc-badge"
            title={pick(
              '该协议已定义但尚未匹配到任何有效帧。排查：①串口/网络是否连接并有数据；②波特率是否匹配；③帧头字节与设备实际输出是否一致；④同簇其他帧型的识别位是否抢占。',
              'This protocol is defined but no valid frame matched yet. Check: 1) serial/network connected with data; 2) baud rate matches; 3) header bytes match device output; 4) sibling frame types in the cluster are not stealing the match.',
            )}
          >
            {pick('未见有效帧', 'No valid frame yet')}
          </span>
        ) : null}
        <div ref={tipRef} className="fc-tip" data-testid="fc-tip" hidden />
        {dialog?.kind === 'field' ? (
          <FieldDefineDialog key={`${dialog.tplId}:${dialog.lo}:${dialog.field?.id ?? ''}`} rec={dialog} onConfirm={(f) => confirmField(dialog, f)} onCancel={() => setDialog(null)} />
        ) : dialog ? (
          <BoundaryBytesDialog key={`${dialog.tplId}:${dialog.kind}`} rec={dialog} onSave={(b) => saveBoundary(dialog, b)} onCancel={() => setDialog(null)} />
        ) : null}
        {veil ? (
          <div className="fc-veil" data-testid="fc-veil" data-locale={locale}>
            <div className="fc-veil-title">{pick('等待有效帧…', 'Waiting for a valid frame…')}</div>
            <div>{pick('这里只呈现通过「协议模板」校验的完整数据帧。', 'Only complete frames that pass the protocol-template validation are shown here.')}</div>
            {conn.status !== 'connected' ? <div>{pick('可先连接设备或启动演示源；', 'Connect a device or start the demo source;')}</div> : null}
            <div>{pick('添加预设协议请用左侧「＋ 预设」。', 'To add a preset protocol use "+ Preset" in the templates panel on the left.')}</div>
            <div>
              {pick(
                '演示源的数据由预设「匿名 V7 飞控协议」与「维特 WIT 陀螺仪」解码（文本行用「自适应文本帧」）。',
                'The demo source decodes with the presets "匿名 V7 飞控协议" and "维特 WIT 陀螺仪" (its text line with "自适应文本帧").',
              )}
            </div>
          </div>
        ) : null}
      </div>
      {menuItems && menu ? <WidgetMenu x={menu.x} y={menu.y} width={250} zoom={getZoomFactor()} items={menuItems} testId="fc-menu" onClose={closeMenu} /> : null}
      {msg ? (
        <div className="modal-mask fc-msg-mask" onPointerDown={(e) => e.target === e.currentTarget && setMsg(null)} onKeyDown={(e) => e.stopPropagation()}>
          <div className="modal fc-msg" role="alertdialog" data-testid="fc-msg">
            <div className="fc-dlg-title">{pick('字段冲突', 'Field conflict')}</div>
            <div className="fc-msg-text">{msg.text}</div>
            <div className="fc-dlg-foot">
              <button type="button" className="btn" data-testid="fc-msg-cancel" onClick={() => setMsg(null)}>
                {pick('取消', 'Cancel')}
              </button>
              {msg.confirm ? (
                <button
                  type="button"
                  className="btn primary"
                  data-testid="fc-msg-confirm"
                  onClick={() => {
                    setMsg(null);
                    msg.confirm?.();
                  }}
                >
                  {pick('覆盖并继续', 'Overwrite & continue')}
                </button>
              ) : null}
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
