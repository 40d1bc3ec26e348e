// Byte cells of fixed-length templates: one more or one less at an offset,
// the fields behind it moving along, and where a field would reach past the
// frame or into the next field.
import { pick } from '../../shell/i18n';
import { findTemplate } from './rulesStore';
import { edit } from './templateEdit';
import { mapTemplate } from './templateUpdates';
import { fieldByteSize, type FieldDef, type FrameTemplate } from './ruleModel';

const occupiedText = (name: string, inserting: boolean) =>
  inserting
    ? pick(`位置被字段「${name}」占用，请先取消该字段`, `Position is occupied by field "${name}" — undefine it first`)
    : `位置被字段「${name}」占用，请先取消该字段`;

/** The refusal of a cell edit, or null when it may run. */
function cellRefusal(t: FrameTemplate | undefined, offset: number, inserting: boolean): string | null {
  if (!t) return inserting ? pick('模板不存在', 'Template not found') : '模板不存在';
  const b = t.boundary;
  if (b.mode !== 'fixedLength')
    return inserting
      ? pick('仅「固定长度」模式支持插入格', 'Only fixed-length mode supports inserting cells')
      : '仅「固定长度」模式支持删除格';
  const header = Array.isArray(b.headerBytes) ? b.headerBytes.length : 0;
  const length = b.fixedLength ?? 0;
  if (offset < header)
    return inserting ? pick('不能插入到帧头内部', 'Cannot insert inside the frame header') : '不能删除帧头字节（请用帧头编辑）';
  if (offset >= length) return inserting ? pick('插入位置超出帧长', 'Insert position exceeds the frame length') : '位置超出帧长';
  if (!inserting && length - 1 < header + 1) return '删除后帧长不能小于帧头 + 1 字节';
  const hit = t.fields.find((f) => {
    const end = f.offset + fieldByteSize(f);
    return inserting ? f.offset < offset && offset < end : f.offset <= offset && offset < end;
  });
  if (hit) return occupiedText(hit.name, inserting);
  return null;
}

/** One byte more (fields at or behind offset move back) or less (fields behind it move forward). */
function editCell(tplId: string, offset: number, inserting: boolean): string | null {
  const refusal = cellRefusal(findTemplate(tplId), offset, inserting);
  if (refusal) return refusal;
  const d = inserting ? 1 : -1;
  const moves = (f: FieldDef) => (inserting ? f.offset >= offset : f.offset > offset);
  edit(
    mapTemplate(tplId, (t) => ({
      ...t,
      boundary: { ...t.boundary, fixedLength: (t.boundary.fixedLength ?? 0) + d },
      fields: t.fields.map((f) => (moves(f) ? { ...f, offset: f.offset + d } : f)),
    })),
  );
  return null;
}

export function insertCell(tplId: string, offset: number): string | null {
  return editCell(tplId, offset, true);
}

export function deleteCell(tplId: string, offset: number): string | null {
  return editCell(tplId, offset, false);
}

export interface PlacementWarning {
  overFrame?: string;
  overlapName?: string;
  overlapBytes?: number;
}

/** Whether a field of size bytes at offset runs past the frame or into the next field. */
export function checkFieldPlacement(tplId: string, fieldId: string, offset: number, size: number): PlacementWarning {
  const t = findTemplate(tplId);
  if (!t) return {};
  const out: PlacementWarning = {};
  const b = t.boundary;
  const frame = b.mode === 'fixedLength' ? (b.fixedLength ?? 0) : (b.maxLength ?? 512);
  const end = offset + size;
  if (frame > 0 && end > frame) out.overFrame = `字段将延伸到 ${end} B，超出帧长 ${frame} B`;
  let next: FieldDef | undefined;
  for (const f of t.fields) {
    if (f.id === fieldId || f.offset <= offset) continue;
    if (!next || f.offset < next.offset) next = f;
  }
  if (next && end > next.offset) {
    out.overlapName = next.name;
    out.overlapBytes = end - next.offset;
  }
  return out;
}
