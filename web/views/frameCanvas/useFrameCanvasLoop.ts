// The frame canvas's drawing loop: one paint on an animation frame when something
// changed (size, templates, language, archive, theme), none while the panel has
// no size (hidden).
import { useLayoutEffect, useRef } from 'react';
import { fitCanvasToBox } from '../common/canvasFit';
import { pick, subscribeLocale } from '../../shell/i18n';
import { subscribeFrameArchive } from '../frames/frameArchive';
import { getFrameStats } from '../frames/frameStats';
import { subscribeRules } from '../templates/rulesStore';
import { drawFrameCanvas, readCanvasColors } from './frameCanvasDraw';
import { buildCanvasBlocks, clampScroll, footerByteSize, isDarkTheme, layoutCanvas, skeletonLength } from './frameCanvasModel';
import { currentTemplate, frameOnScreen, type CanvasState } from './frameCanvasState';
import { refreshCanvasTooltip } from './frameCanvasTooltip';

const blockLabels = () => ({ header: pick('帧头', 'Header'), footer: pick('帧尾', 'Footer'), checksum: pick('校验', 'Checksum') });

export function useFrameCanvasLoop(st: CanvasState, rerender: () => void) {
  const wrapRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const tipKey = useRef('');

  const refreshTooltip = () => refreshCanvasTooltip(tipRef.current, st, tipKey);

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
      bytes: row ? (row.bytes ?? new Uint8Array(0)) : null,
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
    return () => {
      ro?.disconnect();
      offRules();
      offLocale();
      offArchive();
      mo.disconnect();
      if (st.raf) cancelAnimationFrame(st.raf);
      st.raf = 0;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- st lives as long as the panel and the callbacks only touch it: subscribed once
  }, []);

  return { wrapRef, canvasRef, tipRef, markDirty, refreshTooltip };
}
