// What the frame canvas's pointer gestures decide, without the page: which
// context menu a right press opens, which dialog a double-click opens, when a
// cell may be inserted or deleted, and the rows of the tooltip.
import { hasByteOrder } from '../common/ruleNames';
import type { LatestValue } from '../frames/frameStats';
import { footerByteSize, hexByte, roleTag, tailByteSize, type BlockKind } from './frameCanvasModel';
import { fieldByteSize, type FieldDef, type FrameTemplate } from '../templates/ruleModel';

export interface ByteSelection {
  lo: number;
  hi: number;
}

export type CanvasMenu =
  | { kind: 'sel'; tplId: string; start: number; size: number }
  | { kind: 'field'; tplId: string; fieldId: string; locked: boolean }
  | { kind: 'hdr'; tplId: string; headerLength: number }
  | { kind: 'ftr'; tplId: string; footerMode: boolean };

type Tpl = Pick<FrameTemplate, 'id' | 'boundary' | 'checksum' | 'fields'>;

const headerLength = (t: Pick<FrameTemplate, 'boundary'>) => (Array.isArray(t.boundary.headerBytes) ? t.boundary.headerBytes.length : 0);

/** The first field in template order whose bytes cover the offset. */
export function fieldAt(t: Pick<FrameTemplate, 'fields'> | null, offset: number): FieldDef | null {
  if (!t) return null;
  return t.fields.find((f) => offset >= f.offset && offset < f.offset + fieldByteSize(f)) ?? null;
}

/** Whether the offset lies in the checksum/footer tail of a real frame of realLen bytes. */
function inTail(t: Tpl, offset: number, realLen: number): boolean {
  const tail = tailByteSize(t);
  return tail > 0 && offset >= realLen - tail;
}

/**
 * The menu of a right press on a cell and the byte selection after it; first match wins.
 * realLen is the length of the real frame on screen, 0 for a skeleton or none.
 */
export function contextMenuFor(
  t: Tpl | null,
  offset: number,
  selection: ByteSelection | null,
  realLen: number,
): { menu: CanvasMenu; selection: ByteSelection } | null {
  if (!t) return null;
  if (selection && offset >= selection.lo && offset <= selection.hi) {
    return { menu: { kind: 'sel', tplId: t.id, start: selection.lo, size: selection.hi - selection.lo + 1 }, selection };
  }
  const one = { lo: offset, hi: offset };
  const f = fieldAt(t, offset);
  if (f) return { menu: { kind: 'field', tplId: t.id, fieldId: f.id, locked: f.locked === true }, selection: one };
  if (realLen >= 1) {
    const h = headerLength(t);
    if (offset < h) return { menu: { kind: 'hdr', tplId: t.id, headerLength: h }, selection: one };
    if (inTail(t, offset, realLen)) return { menu: { kind: 'ftr', tplId: t.id, footerMode: t.boundary.mode === 'footer' }, selection: one };
  }
  return { menu: { kind: 'sel', tplId: t.id, start: offset, size: 1 }, selection: one };
}

/** The boundary dialog a double-click on a cell opens, only over a real frame. */
export function doubleClickTarget(t: Tpl | null, offset: number, realLen: number): 'hdr' | 'ftr' | null {
  if (!t || realLen < 1) return null;
  if (offset < headerLength(t)) return 'hdr';
  if (inTail(t, offset, realLen) && !fieldAt(t, offset) && t.boundary.mode === 'footer') return 'ftr';
  return null;
}

/** Whether the selection menu offers inserting and deleting this cell. */
export function cellEditable(t: Tpl, start: number, size: number): boolean {
  const b = t.boundary;
  if (b.mode !== 'fixedLength' || size !== 1 || fieldAt(t, start)) return false;
  return start >= headerLength(t) && start < (b.fixedLength ?? 0);
}

// ---- tooltip ------------------------------------------------------------------

export type TooltipRow =
  { kind: 'byte'; hex: string; dec: string | null; ascii: string | null } | { kind: 'text'; label: string; value: string };

export interface TooltipTexts {
  pick(zh: string, en: string): string;
}

export const round4 = (v: number): string => String(Math.round(v * 10000) / 10000);

/** "uint16 · BE × 0.01 °C" as the tooltip's type row reads. */
export function fieldTypeText(f: FieldDef, pick: TooltipTexts['pick']): string {
  let s = f.type === 'csv' ? pick('csv·自适应', 'csv·auto') : f.type;
  if (hasByteOrder(f.type)) s += ' · ' + (f.endian === 'big' ? 'BE' : 'LE');
  if (typeof f.scale === 'number') s += ' × ' + f.scale;
  if (f.unit) s += ' ' + f.unit;
  return s;
}

/** The rows of the tooltip over one cell, top to bottom; every text in them is plain text. */
export function canvasTooltipRows(
  args: {
    t: Tpl | null;
    kind: BlockKind;
    offset: number;
    bytes: Uint8Array | null;
    latest: Readonly<Record<string, LatestValue>>;
  },
  { pick }: TooltipTexts,
): TooltipRow[] {
  const { t, kind, offset, bytes } = args;
  const rows: TooltipRow[] = [];
  const hasByte = bytes !== null && offset < bytes.length;
  if (hasByte) {
    const v = bytes[offset];
    rows.push({ kind: 'byte', hex: hexByte(v) + 'h', dec: String(v), ascii: v >= 32 && v <= 126 ? String.fromCharCode(v) : '—' });
  } else if (kind === 'hdr' && t && typeof t.boundary.headerBytes[offset] === 'number') {
    const v = t.boundary.headerBytes[offset];
    rows.push({ kind: 'byte', hex: hexByte(v) + 'h', dec: String(v), ascii: null });
  } else if (kind !== 'gap') {
    rows.push({ kind: 'byte', hex: '--', dec: null, ascii: null });
  }
  const text = (label: string, value: string) => rows.push({ kind: 'text', label, value });
  const category = pick('类别', 'Category');
  const f = kind === 'fld' ? fieldAt(t, offset) : null;
  if (kind === 'hdr') text(category, pick('帧头（保留区）', 'Header (reserved)'));
  else if (kind === 'ftr' && t) {
    if (footerByteSize(t) > 0) text(category, pick('帧尾（保留区）', 'Footer (reserved)'));
    else text(category, pick('校验域', 'Checksum area') + (t.checksum?.algo ? ` · ${t.checksum.algo}` : ''));
  } else if (f) {
    const tag = roleTag(f.role);
    text(category, pick(tag.zh, tag.en) + (f.locked ? ' 🔒' : ''));
  } else text(category, pick('未定义字节（帧长未被子字段覆盖）', 'Undefined bytes (not covered by sub-fields)'));
  if (f) {
    text(pick('字段', 'Field'), `${f.name} [${roleTag(f.role).tag}]`);
    text(pick('类型', 'Type'), fieldTypeText(f, pick));
    if (offset === f.offset && Array.isArray(f.disc) && f.disc.length > 0) text(pick('识别', 'Disc'), f.disc.map(hexByte).join(' '));
    const v = args.latest[f.id];
    if (offset === f.offset && hasByte && v && v.valid) {
      text(pick('数值', 'Value'), (v.text ?? round4(v.value)) + (f.unit ? ' ' + f.unit : ''));
    }
  }
  if (kind === 'ftr' && t && t.boundary.mode !== 'footer')
    text(pick('说明', 'Note'), pick('引擎自动计算 · 点击修改算法', 'Computed by engine · click to change algorithm'));
  text(pick('位置', 'Position'), pick(`帧内 ${offset} B`, `frame +${offset} B`));
  return rows;
}

/** The tooltip's place: 14 px right of and 16 px below the pointer, kept 10 px inside the panel. */
export function placeTooltip(
  px: number,
  py: number,
  tipW: number,
  tipH: number,
  panelW: number,
  panelH: number,
): { left: number; top: number } {
  const left = Math.max(0, Math.min(px + 14, panelW - 10 - tipW));
  const top = Math.max(0, Math.min(py + 16, panelH - 10 - tipH));
  return { left, top };
}
