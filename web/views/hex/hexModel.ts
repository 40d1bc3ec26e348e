// The hex view's arithmetic: rows anchored at the bottom, the bounds of the
// view end, the fetch window and when to skip it, span and hit look-up by
// halving, hit testing, the search tokens and the field a selection defines.
// Pure functions; the panel keeps the state.
import { fieldByteSize, type FieldDef, type FrameTemplate } from '../templates/ruleModel';
import { paletteColor } from '../common/palette';
import { fieldTypeRow, suggestedTypes } from '../common/ruleNames';

export const ROW_H = 20;
export const BYTES_PER_ROW = 16;
export const LEFT = 10;
export const TOP = 8;
export const OFFSET_W = 72;
export const CELL_W = 26;
export const ASCII_GAP = 18;
export const BYTES_X = LEFT + OFFSET_W; // 82
export const ASCII_X = BYTES_X + BYTES_PER_ROW * CELL_W + ASCII_GAP; // 516
export const MIN_THUMB = 24;
export const FETCH_MARGIN = 1024;
export const MIN_VIEW_END = 127;
export const LOCATE_MS = 900;
export const SUBMENU_CLOSE_MS = 250;
export const HEADER_MAX = 8;

export interface FrameSpan {
  start: number;
  len: number;
  tplId: string;
  valid: boolean;
}

export interface HexWindowData {
  start: number;
  total: number;
  bytes: Uint8Array;
  /** ordered by start, equal starts in received order */
  spans: FrameSpan[];
  /** the largest span end among spans[0..i], for the look-up of overlapping spans */
  reach: Float64Array;
}

export function visibleRows(h: number): number {
  return Math.max(1, Math.floor((h - 18) / ROW_H));
}

export function maxViewEnd(total: number): number {
  return Math.max(total - 1, 15);
}

/**
 * `viewEnd` within its bounds. Once the store has let its oldest bytes go (`oldest` above 0),
 * the top row starts no earlier than the oldest byte it still holds: rows of bytes that
 * are gone are not scrolled to.
 */
export function clampViewEnd(viewEnd: number, total: number, oldest = 0, rows = 0): number {
  const hi = maxViewEnd(total);
  const lo = Math.min(hi, Math.max(MIN_VIEW_END, oldest > 0 ? oldest + rows * BYTES_PER_ROW - 1 : 0));
  return Math.min(Math.max(Math.round(viewEnd), lo), hi);
}

/**
 * The oldest byte the store holds, learnt from a window: the store answers from its oldest
 * byte when asked for older ones, so a window that starts past what was asked for (and
 * before the end) starts there. Otherwise the oldest known so far stands, or the window's
 * start where that is lower (after a clear).
 */
export function learntOldest(known: number, asked: number, win: { start: number; total: number }): number {
  if (win.start > asked && win.start < win.total) return win.start;
  return Math.min(known, win.start);
}

export function firstOffset(viewEnd: number, rows: number): number {
  return Math.max(0, viewEnd + 1 - rows * BYTES_PER_ROW);
}

/** [s, e) of the bytes to hold: the visible rows and the margin on each side. */
export function wantedWindow(viewEnd: number, rows: number, total: number): { s: number; e: number } {
  return {
    s: Math.max(0, viewEnd + 1 - rows * BYTES_PER_ROW - FETCH_MARGIN),
    e: Math.min(total, viewEnd + 1 + FETCH_MARGIN),
  };
}

/** True when no fetch is to be made for [s, e). */
export function skipFetch(
  cached: { start: number; total: number; length: number } | null,
  want: { s: number; e: number },
  total: number,
  inFlight: boolean,
): boolean {
  if (inFlight || want.e <= want.s) return true;
  if (!cached) return false;
  return cached.start <= want.s && cached.start + cached.length >= want.e && cached.total === total;
}

/** Orders the spans by start (stable) and notes how far each prefix reaches. */
export function orderSpans(spans: readonly FrameSpan[]): { spans: FrameSpan[]; reach: Float64Array } {
  const sorted = spans
    .map((s, i) => ({ s, i }))
    .sort((a, b) => a.s.start - b.s.start || a.i - b.i)
    .map((x) => x.s);
  const reach = new Float64Array(sorted.length);
  let m = -Infinity;
  for (let i = 0; i < sorted.length; i++) {
    m = Math.max(m, sorted[i].start + sorted[i].len);
    reach[i] = m;
  }
  return { spans: sorted, reach };
}

/** Index of the last element whose start is <= off, or -1. */
function lastStartAtOrBefore(starts: (i: number) => number, n: number, off: number): number {
  let lo = 0;
  let hi = n - 1;
  let ans = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (starts(mid) <= off) {
      ans = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return ans;
}

/**
 * The span holding the offset. Spans of different templates may overlap; the
 * one that starts later is taken (equal starts: the later in received order),
 * so it is drawn on top and decides a field definition. The walk back stops
 * where no earlier span reaches the offset.
 */
export function findSpan(win: Pick<HexWindowData, 'spans' | 'reach'>, off: number): FrameSpan | null {
  return spanWalker(win, off)(off);
}

/**
 * findSpan for offsets asked in rising order from `from`, as a redraw asks
 * them: it steps forward through the spans instead of halving for each byte.
 */
export function spanWalker(win: Pick<HexWindowData, 'spans' | 'reach'>, from: number): (off: number) => FrameSpan | null {
  const { spans, reach } = win;
  let j = lastStartAtOrBefore((k) => spans[k].start, spans.length, from);
  return (off) => {
    while (j + 1 < spans.length && spans[j + 1].start <= off) j++;
    for (let i = j; i >= 0 && reach[i] > off; i--) {
      const sp = spans[i];
      if (off < sp.start + sp.len) return sp;
    }
    return null;
  };
}

/** Index of the hit holding the offset, or -1. */
export function findHit(hits: readonly number[], patternLen: number, off: number): number {
  return hitWalker(hits, patternLen, off)(off);
}

/** findHit for offsets asked in rising order from `from`. */
export function hitWalker(hits: readonly number[], patternLen: number, from: number): (off: number) => number {
  let j = lastStartAtOrBefore((k) => hits[k], hits.length, from);
  return (off) => {
    while (j + 1 < hits.length && hits[j + 1] <= off) j++;
    return j >= 0 && off < hits[j] + patternLen ? j : -1;
  };
}

/** The offset of the byte cell under (x, y), or null. */
export function hitTest(x: number, y: number, first: number, rows: number, total: number): number | null {
  const row = Math.floor((y - TOP) / ROW_H);
  const col = Math.floor((x - (BYTES_X - 4)) / CELL_W);
  if (row < 0 || row >= rows || col < 0 || col >= BYTES_PER_ROW) return null;
  const off = first + BYTES_PER_ROW * row + col;
  return off < total ? off : null;
}

export interface ScrollGeometry {
  trackH: number;
  thumbH: number;
  thumbTop: number;
  topEnd: number;
  maxEnd: number;
}

/** The scrollbar over the bytes the store holds, from `oldest` (0 until it lets bytes go) to `total`. */
export function scrollGeometry(h: number, rows: number, total: number, viewEnd: number, oldest = 0): ScrollGeometry {
  const trackH = Math.max(0, h - 8);
  const maxEnd = maxViewEnd(total);
  const held = total - oldest;
  const shown = Math.min(rows * BYTES_PER_ROW, held);
  const thumbH = Math.max(MIN_THUMB, Math.min(trackH, held > 0 ? (shown / held) * trackH : trackH));
  const topEnd = Math.min(maxEnd, oldest + rows * BYTES_PER_ROW - 1);
  const frac = Math.min(Math.max((viewEnd - topEnd) / Math.max(1, maxEnd - topEnd), 0), 1);
  return { trackH, thumbH, thumbTop: 4 + frac * (trackH - thumbH), topEnd, maxEnd };
}

/** The view end for a thumb whose top is at pointer y − grab. */
export function viewEndFromThumb(y: number, grab: number, g: ScrollGeometry): { viewEnd: number; follow: boolean } {
  const frac = Math.min(Math.max((y - grab - 4) / Math.max(1, g.trackH - g.thumbH), 0), 1);
  return { viewEnd: Math.round(g.topEnd + frac * (g.maxEnd - g.topEnd)), follow: frac >= 0.999 };
}

export function followsAt(viewEnd: number, total: number): boolean {
  return viewEnd >= total - 17;
}

export function offsetText(off: number): string {
  return off.toString(16).toUpperCase().padStart(8, '0');
}

export function hexPairs(bytes: ArrayLike<number>, limit = Infinity): string {
  const out: string[] = [];
  const n = Math.min(bytes.length, limit);
  for (let i = 0; i < n; i++) out.push(bytes[i].toString(16).toUpperCase().padStart(2, '0'));
  return out.join(' ');
}

export function asciiOf(b: number): string {
  return b >= 32 && b <= 126 ? String.fromCharCode(b) : '·';
}

/** The first 12 bytes as hex, " …" when longer. */
export function selectionHead(bytes: ArrayLike<number>, n: number): string {
  if (!bytes.length) return '…';
  return hexPairs(bytes, 12) + (n > 12 ? ' …' : '');
}

export const SEARCH_BAD = '格式无效';
export const SEARCH_NONE = '无匹配';

/** The bytes of a search text, or null when it is unreadable. */
export function parseSearchPattern(text: string): number[] | null {
  const tokens = text.split(/[\s,]+/).filter((t) => t.length > 0);
  if (!tokens.length) return null;
  const out: number[] = [];
  for (const raw of tokens) {
    const t = raw.startsWith('0x') || raw.startsWith('0X') ? raw.slice(2) : raw;
    if (!/^[0-9a-fA-F]{1,2}$/.test(t)) return null;
    out.push(parseInt(t, 16));
  }
  return out;
}

export type FieldKind = 'length' | 'checksum' | 'data';

export type NewField = Pick<FieldDef, 'name' | 'role' | 'offset' | 'type' | 'endian' | 'color' | 'size'>;

export const NOT_IN_FRAME = '选区不在该模板已解析出的帧内';

/** The field a selection defines in a template, or the reason it is refused. */
export function defineFieldPlan(
  tpl: FrameTemplate,
  kind: FieldKind,
  span: FrameSpan | null,
  selStart: number,
  n: number,
): { ok: true; rel: number; field: NewField } | { ok: false; reason: string } {
  if (!span || !span.valid || span.tplId !== tpl.id) return { ok: false, reason: NOT_IN_FRAME };
  const rel = selStart - span.start;
  const color = paletteColor(tpl.fields.length);
  const base = { offset: rel, endian: 'little', color, size: null as number | null };
  if (kind === 'length') {
    if (n > 2) return { ok: false, reason: '长度字段最多 2 字节' };
    if (rel < (tpl.boundary.headerBytes?.length ?? 0)) return { ok: false, reason: '选区与帧头重叠' };
    return { ok: true, rel, field: { ...base, name: '长度', role: 'length', type: n === 1 ? 'uint8' : 'uint16' } };
  }
  if (kind === 'checksum') {
    if (n > 4) return { ok: false, reason: '校验字段最多 4 字节' };
    const type = n >= 4 ? 'uint32' : n === 2 ? 'uint16' : 'uint8';
    return { ok: true, rel, field: { ...base, name: '校验', role: 'checksum', type } };
  }
  // the best suggestion that takes exactly the selection, else text of its length
  const type = suggestedTypes(n).find((t) => fieldTypeRow(t).size === n) ?? 'ascii';
  return {
    ok: true,
    rel,
    field: { ...base, name: `数据${tpl.fields.length + 1}`, role: 'data', type, size: type === 'ascii' ? n : null },
  };
}

/** The first field of the template that holds the relative offset. */
export function fieldAt(tpl: FrameTemplate, rel: number): FieldDef | null {
  for (const f of tpl.fields) if (f.offset <= rel && rel < f.offset + fieldByteSize(f)) return f;
  return null;
}

// the redraw asks for the same few tints at every byte, so each is parsed once
const rgbaTexts = new Map<string, string>();

export function rgba(hex: string, alpha: number): string {
  const key = `${hex}|${alpha}`;
  let c = rgbaTexts.get(key);
  if (c === undefined) {
    c = rgbaText(hex, alpha);
    if (rgbaTexts.size > 4096) rgbaTexts.clear();
    rgbaTexts.set(key, c);
  }
  return c;
}

function rgbaText(hex: string, alpha: number): string {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return `rgba(78,156,239,${alpha})`;
  return `rgba(${parseInt(m[1], 16)},${parseInt(m[2], 16)},${parseInt(m[3], 16)},${alpha})`;
}

export const INVALID_TINT = 'rgba(229,83,75,0.14)';

export interface TintInput {
  span: FrameSpan | null;
  tpl: FrameTemplate | null;
  inHit: boolean;
  located: boolean;
  selected: boolean;
  currentHit: boolean;
  accent: string;
}

/** A byte's background, each later rule overriding an earlier one; null for none. */
export function byteTint(off: number, t: TintInput): string | null {
  return overlayTint(t.span ? frameTint(t.span, t.tpl, off - t.span.start) : null, t);
}

/** What a frame gives the byte `rel` bytes into it: the invalid tint, its field's, its template's, or none. */
export function frameTint(span: FrameSpan, tpl: FrameTemplate | null, rel: number): string | null {
  if (!span.valid) return INVALID_TINT;
  if (!tpl) return null;
  const f = fieldAt(tpl, rel);
  return f ? rgba(f.color, 0.3) : rgba(tpl.color, 0.08);
}

/** The marks over a frame's tint, in rising precedence. */
export function overlayTint(
  under: string | null,
  t: Pick<TintInput, 'inHit' | 'located' | 'selected' | 'currentHit' | 'accent'>,
): string | null {
  let c = under;
  if (t.inHit) c = rgba(t.accent, 0.16);
  if (t.located) c = rgba(t.accent, 0.45);
  if (t.selected) c = rgba(t.accent, 0.4);
  if (t.currentHit) c = rgba(t.accent, 0.5);
  return c;
}

/**
 * frameTint remembered per template and offset for one redraw, where the
 * same few answers are asked for at every byte.
 */
export function frameTinter(templates: ReadonlyMap<string, FrameTemplate>): (span: FrameSpan, rel: number) => string | null {
  const byTemplate = new Map<string, (string | null)[]>();
  return (span, rel) => {
    if (!span.valid) return INVALID_TINT;
    let tints = byTemplate.get(span.tplId);
    if (!tints) byTemplate.set(span.tplId, (tints = []));
    let c = tints[rel];
    if (c === undefined) c = tints[rel] = frameTint(span, templates.get(span.tplId) ?? null, rel);
    return c;
  };
}
