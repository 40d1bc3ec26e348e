// The frame canvas's mutable state, kept outside React so that pointer moves and
// archive updates repaint without a render, and what it puts on screen.
import type { FrameRow } from '../../shell/ipc/channelClient';
import { getFrameArchive, getLatestArchivedFrame, getLatestArchivedIndex } from '../frames/frameArchive';
import { getTemplates } from '../templates/rulesStore';
import type { FrameTemplate } from '../templates/ruleModel';
import { CELL_DEFAULT, resolveCurrentTemplate, type CanvasLayout } from './frameCanvasModel';

export interface ShownFrame {
  row: FrameRow | null;
  pos: number;
}

export interface CanvasState {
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
  /** a menu or a dialog lies over the grid: the tooltip would show through beneath it */
  covered: boolean;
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

export function createCanvasState(): CanvasState {
  return {
    chosen: null,
    following: true,
    position: 0,
    browsed: null,
    cell: CELL_DEFAULT,
    scroll: 0,
    selection: null,
    hover: null,
    hoverAt: null,
    covered: false,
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
  };
}

export function currentTemplate(st: CanvasState): FrameTemplate | null {
  return resolveCurrentTemplate(getTemplates(), st.chosen);
}

/** The frame on screen; every use reads it afresh from the archive while following. */
export function frameOnScreen(st: CanvasState, tpl: FrameTemplate | null): ShownFrame {
  if (!st.following) return { row: st.browsed, pos: st.position };
  if (tpl) return { row: getLatestArchivedFrame(tpl.id), pos: getLatestArchivedIndex(tpl.id) };
  const list = getFrameArchive().list;
  return { row: list.length > 0 ? (list.at(list.length - 1) ?? null) : null, pos: list.length - 1 };
}

/** The length of the real frame on screen; 0 for a skeleton or nothing. */
export function realFrameLength(st: CanvasState, tpl: FrameTemplate | null): number {
  const row = frameOnScreen(st, tpl).row;
  return row ? row.len : 0;
}
