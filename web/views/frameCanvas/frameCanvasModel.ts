// The frame canvas's pure layout: which blocks of cells a template makes over
// a frame of n bytes, how they flow into rows at a given width, and the small
// text helpers of the drawing. Nothing here touches the page.
import { checksumWidth } from '../common/ruleNames';
import { fieldByteSize, type FrameTemplate } from '../templates/ruleModel';

export interface RoleTag {
  zh: string;
  en: string;
  tag: string;
  color: string;
}

export const ROLE_TAGS: Readonly<Record<string, RoleTag>> = Object.freeze({
  header: { zh: '帧头', en: 'Header', tag: 'HDR', color: '#e8a33d' },
  addr: { zh: '目标地址', en: 'Address', tag: 'ADR', color: '#39c5cf' },
  id: { zh: '功能码', en: 'Command ID', tag: 'ID', color: '#4e9cef' },
  seq: { zh: '序号', en: 'Seq', tag: 'SEQ', color: '#f0883e' },
  length: { zh: '数据长度', en: 'Length', tag: 'LEN', color: '#3fb950' },
  data: { zh: '数据内容', en: 'Data', tag: 'DATA', color: '#bc8cff' },
  payload: { zh: '数据载荷', en: 'Payload', tag: 'PLD', color: '#bc8cff' },
  checksum: { zh: '和校验', en: 'Checksum', tag: 'CK1', color: '#d29922' },
  checksum2: { zh: '附加校验', en: 'Checksum2', tag: 'CK2', color: '#e5534b' },
  footer: { zh: '帧尾', en: 'Footer', tag: 'FTR', color: '#db61a2' },
});

/** A role from an old or imported file that the table does not know gets this neutral tag. */
export const UNKNOWN_ROLE_TAG: RoleTag = Object.freeze({ zh: '其他', en: 'Other', tag: '?', color: '#8b949e' });

export function roleTag(role: string | null | undefined): RoleTag {
  const r = String(role ?? '');
  return Object.prototype.hasOwnProperty.call(ROLE_TAGS, r) ? ROLE_TAGS[r] : UNKNOWN_ROLE_TAG;
}

export const HEADER_COLOR = '#e8a33d';
export const TAIL_COLOR = '#db61a2';

export const CELL_MIN = 18;
export const CELL_MAX = 48;
export const CELL_DEFAULT = 28;
export const MARGIN_LEFT = 10;
export const MARGIN_TOP = 12;
export const MARGIN_RIGHT = 14;
export const PIECE_GAP = 4;
export const ROW_GAP = 8;
export const SCROLLBAR_W = 14;

type TemplateShape = Pick<FrameTemplate, 'boundary' | 'checksum' | 'fields'>;

/** The bytes of the stored checksum, as the parser reads them (none without a checksum). */
export function checksumByteSize(t: Pick<FrameTemplate, 'checksum'>): number {
  const algo = t.checksum?.algo;
  return algo ? checksumWidth(algo) : 0;
}

export function footerByteSize(t: Pick<FrameTemplate, 'boundary'>): number {
  const f = t.boundary.footerBytes;
  return t.boundary.mode === 'footer' && Array.isArray(f) && f.length > 0 ? f.length : 0;
}

export function tailByteSize(t: Pick<FrameTemplate, 'boundary' | 'checksum'>): number {
  return checksumByteSize(t) + footerByteSize(t);
}

function headerLength(t: Pick<FrameTemplate, 'boundary'>): number {
  return Array.isArray(t.boundary.headerBytes) ? t.boundary.headerBytes.length : 0;
}

export function skeletonLength(t: TemplateShape): number {
  const b = t.boundary;
  if (b.mode === 'fixedLength' && typeof b.fixedLength === 'number' && b.fixedLength !== 0) return b.fixedLength;
  let end = headerLength(t);
  for (const f of t.fields) {
    const z = fieldByteSize(f);
    if (z > 0) end = Math.max(end, f.offset + z);
  }
  return Math.min(64, Math.max(8, end + tailByteSize(t) + 4));
}

export type BlockKind = 'hdr' | 'fld' | 'gap' | 'ftr';

export interface CanvasBlock {
  start: number;
  len: number;
  key: string;
  kind: BlockKind;
  fid: string | null;
  color: string;
  label: string;
  role: string | null;
  locked: boolean;
}

export interface BlockLabels {
  header: string;
  footer: string;
  checksum: string;
}

const gap = (start: number, end: number): CanvasBlock => ({
  start,
  len: end - start,
  key: 'g' + start,
  kind: 'gap',
  fid: null,
  color: '',
  label: '',
  role: null,
  locked: false,
});

/** The blocks of one drawing: header, fields, the stretches between them and the tail. */
export function buildCanvasBlocks(t: TemplateShape | null, n: number, labels: BlockLabels): CanvasBlock[] {
  if (!t) return n > 0 ? [gap(0, n)] : [];
  const out: CanvasBlock[] = [];
  const h = headerLength(t);
  if (h > 0) {
    out.push({
      start: 0,
      len: h,
      key: 'h0',
      kind: 'hdr',
      fid: null,
      color: HEADER_COLOR,
      label: labels.header,
      role: 'header',
      locked: false,
    });
  }
  const fields = t.fields.map((f, i) => ({ f, i })).sort((a, b) => a.f.offset - b.f.offset || a.i - b.i);
  let r = h;
  for (const { f } of fields) {
    const z = fieldByteSize(f);
    if (h > 0 && f.offset >= 0 && f.offset + z <= h) continue;
    if (f.offset > r) out.push(gap(r, f.offset));
    if (z > 0 && f.offset < n) {
      out.push({
        start: f.offset,
        len: Math.min(z, n - f.offset),
        key: 'f' + f.id,
        kind: 'fld',
        fid: f.id,
        color: f.color,
        label: f.name,
        role: f.role,
        locked: f.locked === true,
      });
    }
    r = Math.max(r, f.offset + z);
  }
  r = Math.min(r, n);
  const tail = tailByteSize(t);
  const u = Math.max(r, n - Math.min(tail, n));
  if (u > r) out.push(gap(r, u));
  if (u < n) {
    const label = footerByteSize(t) > 0 ? labels.footer : labels.checksum;
    out.push({ start: u, len: n - u, key: 'ck0', kind: 'ftr', fid: null, color: TAIL_COLOR, label, role: null, locked: false });
  }
  if (out.length === 0) return n > 0 ? [gap(0, n)] : [];
  const ordered = out.map((b, i) => ({ b, i })).sort((a, b) => a.b.start - b.b.start || a.i - b.i);
  const blocks: CanvasBlock[] = [];
  for (const { b } of ordered) {
    if (b.kind !== 'gap') {
      blocks.push(b);
      continue;
    }
    const end = Math.min(b.start + b.len, n);
    if (end <= b.start) continue;
    const prev = blocks[blocks.length - 1];
    if (prev && prev.kind === 'gap' && b.start <= prev.start + prev.len) {
      prev.len = Math.max(prev.start + prev.len, end) - prev.start;
      continue;
    }
    blocks.push({ ...b, len: end - b.start });
  }
  return blocks;
}

export interface CanvasPiece {
  block: CanvasBlock;
  /** first and last frame offset on this row (inclusive) */
  lo: number;
  hi: number;
  x0: number;
  x1: number;
  /** continues the block from the row above */
  fromPrev: boolean;
  /** the block continues on the next row */
  toNext: boolean;
  first: boolean;
}

export interface CanvasRow {
  y: number;
  pieces: CanvasPiece[];
}

export function rowPitch(s: number): number {
  return s + ROW_GAP;
}

export function rowTop(r: number, s: number): number {
  return MARGIN_TOP + r * rowPitch(s);
}

/** Blocks flowed left to right into rows, split greedily at the usable right edge W − 14. */
export function flowCanvasBlocks(blocks: readonly CanvasBlock[], s: number, W: number): CanvasRow[] {
  const rows: CanvasRow[] = [];
  const edge = W - MARGIN_RIGHT;
  let row: CanvasRow = { y: rowTop(0, s), pieces: [] };
  rows.push(row);
  let x = MARGIN_LEFT;
  const newRow = () => {
    row = { y: rowTop(rows.length, s), pieces: [] };
    rows.push(row);
    x = MARGIN_LEFT;
  };
  for (const block of blocks) {
    let done = 0;
    while (done < block.len) {
      if (row.pieces.length > 0 && edge - x < s + PIECE_GAP) newRow();
      const k = Math.floor((edge - x - PIECE_GAP) / s);
      const cells = Math.min(block.len - done, Math.max(1, k));
      const lo = block.start + done;
      done += cells;
      row.pieces.push({
        block,
        lo,
        hi: lo + cells - 1,
        x0: x,
        x1: x + cells * s - PIECE_GAP,
        fromPrev: lo > block.start,
        toNext: done < block.len,
        first: lo === block.start,
      });
      x += cells * s;
      if (done < block.len) newRow();
    }
    if (row.pieces.length > 0 && edge - x < s) newRow();
  }
  if (rows.length > 1 && rows[rows.length - 1].pieces.length === 0) rows.pop();
  return rows;
}

export function visibleRowCount(H: number, s: number): number {
  return Math.max(1, Math.floor((H - MARGIN_TOP - 6) / rowPitch(s)));
}

export interface CanvasLayout {
  rows: CanvasRow[];
  visibleRows: number;
  overflow: boolean;
  scrollRange: number;
}

/** The flow at width W, and again at W − 14 when the rows need a scrollbar. */
export function layoutCanvas(blocks: readonly CanvasBlock[], s: number, W: number, H: number): CanvasLayout {
  const visibleRows = visibleRowCount(H, s);
  let rows = flowCanvasBlocks(blocks, s, W);
  const overflow = rows.length > visibleRows;
  if (overflow) rows = flowCanvasBlocks(blocks, s, W - SCROLLBAR_W);
  return { rows, visibleRows, overflow, scrollRange: Math.max(0, rows.length - visibleRows) };
}

export function clampScroll(scroll: number, range: number): number {
  return Math.min(Math.max(0, scroll), Math.max(0, range));
}

/** A vertical stretch of a cell, in pixels from the cell's top. */
export interface TextBand {
  top: number;
  bottom: number;
}

/** How far a text's ink reaches above and below its baseline. */
export interface TextExtent {
  ascent: number;
  descent: number;
}

/** Smaller than this, a label is left out (the tooltip still names the block). */
export const LABEL_MIN_PX = 7;

/**
 * The size, at most `size`, at which a text whose extent was measured at `size` fits the
 * band, and its baseline, the ink against the band's `edge`; null where it fits only
 * below LABEL_MIN_PX. Labels go in the bands above and below the byte texts, so that
 * none covers a byte.
 */
export function fitLabel(
  extent: TextExtent,
  size: number,
  band: TextBand,
  edge: 'top' | 'bottom',
): { size: number; baseline: number } | null {
  const tall = extent.ascent + extent.descent;
  const room = band.bottom - band.top;
  if (!(tall > 0) || room <= 0) return null;
  // in quarter pixels, so that the scaled ink stays inside the band
  const fitted = Math.min(size, Math.floor(((size * room) / tall) * 4) / 4);
  if (fitted < LABEL_MIN_PX) return null;
  const k = fitted / size;
  return { size: fitted, baseline: edge === 'bottom' ? band.bottom - extent.descent * k : band.top + extent.ascent * k };
}

/** The text itself, else the longest prefix with "…", else "…", else nothing. */
export function cutText(text: string, width: number, measure: (s: string) => number): string {
  if (measure(text) <= width) return text;
  for (let i = text.length - 1; i > 0; i--) {
    const s = text.slice(0, i) + '…';
    if (measure(s) <= width) return s;
  }
  return measure('…') <= width ? '…' : '';
}

export function formatByteCount(n: number): string {
  if (n >= 1_048_576) return (n / 1_048_576).toFixed(1) + ' MB';
  if (n >= 1024) return (n / 1024).toFixed(1) + ' KB';
  return n + ' B';
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).toUpperCase().padStart(2, '0'));

export function hexByte(b: number): string {
  return HEX[b & 0xff];
}

/**
 * The text of one cell: the frame's byte, or in a skeleton the header byte,
 * the field's discriminator byte, the footer bytes placed against the end.
 */
export function cellText(block: CanvasBlock, offset: number, n: number, t: TemplateShape | null, bytes: Uint8Array | null): string {
  if (bytes) return offset < bytes.length ? hexByte(bytes[offset]) : block.kind === 'gap' ? '··' : '--';
  if (block.kind === 'gap') return '··';
  if (!t) return '--';
  if (block.kind === 'hdr') {
    const h = t.boundary.headerBytes[offset];
    return typeof h === 'number' ? hexByte(h) : '--';
  }
  if (block.kind === 'fld') {
    const f = t.fields.find((x) => x.id === block.fid);
    const d = f?.disc;
    const v = f && Array.isArray(d) ? d[offset - f.offset] : undefined;
    return typeof v === 'number' ? hexByte(v) : '--';
  }
  const fb = footerByteSize(t);
  if (fb > 0) {
    const i = offset - (n - fb);
    if (i >= 0) return hexByte((t.boundary.footerBytes as number[])[i]);
  }
  return '--';
}

/** Channel-by-channel mix of two #rrggbb colours: a × w + b × (1 − w). */
export function mixColor(a: string, b: string, w: number): string {
  const pa = parseHex(a);
  const pb = parseHex(b);
  const c = pa.map((v, i) => Math.round(v * w + pb[i] * (1 - w)));
  return '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
}

function parseHex(c: string): [number, number, number] {
  let h = c.trim().replace(/^#/, '');
  if (h.length === 3)
    h = h
      .split('')
      .map((x) => x + x)
      .join('');
  const v = parseInt(h.slice(0, 6), 16);
  if (!/^[0-9a-fA-F]{6}/.test(h) || Number.isNaN(v)) return [128, 128, 128];
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

export function withAlpha(c: string, a: number): string {
  const [r, g, b] = parseHex(c);
  return `rgba(${r},${g},${b},${Math.max(0, Math.min(1, a)).toFixed(3)})`;
}

export const FLASH_MS = 220;

/** The extra alpha of a flashing field block. */
export function flashBoost(expiry: number | undefined, now: number): number {
  if (expiry === undefined || expiry <= now) return 0;
  return (0.7 * Math.min(FLASH_MS, expiry - now)) / FLASH_MS;
}

export function isDarkTheme(theme: string | null | undefined): boolean {
  return theme === 'dark' || theme === 'navy' || theme === 'glaze';
}

export interface TemplateTab {
  key: string;
  templates: FrameTemplate[];
}

/** Enabled templates grouped by cluster key (a template without one is its own group), in order of first appearance. */
export function groupTemplateTabs(templates: readonly FrameTemplate[], keyOf: (t: FrameTemplate) => string | null): TemplateTab[] {
  const tabs: TemplateTab[] = [];
  const byKey = new Map<string, TemplateTab>();
  for (const t of templates) {
    if (!t.enabled) continue;
    const key = keyOf(t) ?? 'tpl:' + t.id;
    let tab = byKey.get(key);
    if (!tab) {
      tab = { key, templates: [] };
      byKey.set(key, tab);
      tabs.push(tab);
    }
    tab.templates.push(t);
  }
  return tabs;
}

/** The template drawn: the chosen one while it exists, else the first enabled one. */
export function resolveCurrentTemplate(templates: readonly FrameTemplate[], chosen: string | null): FrameTemplate | null {
  if (chosen) {
    const t = templates.find((x) => x.id === chosen);
    if (t) return t;
  }
  return templates.find((x) => x.enabled) ?? null;
}

/** The archive position one step back or forward from the frame on screen, or null in an empty archive. */
export function stepPosition(current: number, delta: number, frames: number): number | null {
  if (frames <= 0) return null;
  const from = current >= 0 ? current : 0;
  return Math.min(Math.max(0, from + delta), frames - 1);
}

export interface CanvasHit {
  offset: number;
  piece: CanvasPiece;
}

/** The cell under a point of the canvas, or null over the gaps after pieces and outside the rows. */
export function hitTestCanvas(layout: CanvasLayout, s: number, scroll: number, x: number, y: number): CanvasHit | null {
  const r = Math.floor((y - MARGIN_TOP) / rowPitch(s)) + Math.floor(scroll);
  const row = layout.rows[r];
  if (!row || y < MARGIN_TOP) return null;
  const top = row.y - Math.floor(scroll) * rowPitch(s);
  if (y >= top + s) return null;
  for (const piece of row.pieces) {
    if (x >= piece.x0 && x < piece.x1) return { offset: piece.lo + Math.floor((x - piece.x0) / s), piece };
  }
  return null;
}

/** Rows a wheel turn scrolls: sign(deltaY) × max(1, round(|deltaY| / 40)) × 2. */
export function wheelRows(deltaY: number): number {
  if (!deltaY) return 0;
  return Math.sign(deltaY) * Math.max(1, Math.round(Math.abs(deltaY) / 40)) * 2;
}

/** The scrollbar thumb: its top and length for a canvas of height h. */
export function thumbGeometry(layout: CanvasLayout, h: number, scroll: number): { track: number; top: number; len: number } {
  const track = h - 10;
  const len = Math.max(26, Math.min(track, (layout.visibleRows / Math.max(1, layout.rows.length)) * track));
  const top = 5 + (layout.scrollRange > 0 ? (scroll / layout.scrollRange) * (track - len) : 0);
  return { track, top, len };
}

/** The scroll position for a thumb whose top is at the given point, clamped. */
export function scrollFromThumb(layout: CanvasLayout, h: number, thumbTop: number): number {
  const { track, len } = thumbGeometry(layout, h, 0);
  if (track - len <= 0) return 0;
  return clampScroll(((thumbTop - 5) / (track - len)) * layout.scrollRange, layout.scrollRange);
}
