// The field dialog's rules without the page: type suggestions by selection
// size, the starting name, the role groups, the bytes a choice occupies, the
// field record built on confirm and the texts of the placement check.
import { CSV_DEFAULT_ELEMENT, FIELD_TYPES, fieldTypeRow, suggestedTypes } from '../common/ruleNames';
import type { PlacementWarning } from '../templates/templateCells';
import { fieldByteSize, type FieldDef } from '../templates/ruleModel';

export const ROLE_GROUPS: readonly { zh: string; en: string; roles: readonly string[] }[] = Object.freeze([
  { zh: '帧结构', en: 'Frame', roles: ['header', 'footer'] },
  { zh: '控制', en: 'Control', roles: ['addr', 'id', 'seq', 'length'] },
  { zh: '数据', en: 'Data', roles: ['data', 'payload'] },
  { zh: '校验', en: 'Checksum', roles: ['checksum', 'checksum2'] },
]);

type Pick2 = (zh: string, en: string) => string;

const STARTING_NAMES: Readonly<Record<number, [string, string]>> = {
  1: ['温度', 'Temp'],
  2: ['温度', 'Temp'],
  3: ['保留', 'Reserved'],
  4: ['四元数W', 'QuatW'],
};

export const defaultFieldName = (start: number, pick: Pick2): string => pick(`字段${start}`, `Field ${start}`);

export function startingFieldName(size: number, start: number, pick: Pick2): string {
  const n = STARTING_NAMES[size];
  return n ? pick(n[0], n[1]) : defaultFieldName(start, pick);
}

/** The type list in the dialog's order: suggestions first, then the rest. */
export function orderedTypes(size: number): { type: string; suggested: boolean }[] {
  const sug = suggestedTypes(size);
  return [
    ...sug.map((type) => ({ type, suggested: true })),
    ...FIELD_TYPES.filter((t) => !sug.includes(t)).map((type) => ({ type, suggested: false })),
  ];
}

/** A field of this type over a selection of selSize bytes, laid over the edited field when there is one. */
const sizeFor = (type: string, selSize: number): number | null => (fieldTypeRow(type).sized ? selSize : null);

export function occupiedBytes(type: string, selSize: number, edited?: FieldDef | null): number {
  return fieldByteSize({ type, size: sizeFor(type, selSize), disc: edited?.disc ?? null });
}

export interface FieldForm {
  name: string;
  role: string;
  type: string;
  endian: string;
  scale: string;
  unit: string;
  color: string;
  csvDelim: string;
  csvType: string;
}

export function startingForm(
  rec: { lo: number; size: number; field?: FieldDef | null },
  pick: Pick2,
  randomColor: () => string,
): FieldForm {
  const f = rec.field;
  if (f) {
    return {
      name: f.name,
      role: f.role,
      type: f.type,
      endian: f.endian,
      scale: typeof f.scale === 'number' ? String(f.scale) : '',
      unit: f.unit ?? '',
      color: f.color,
      csvDelim: f.csvDelim ?? ',',
      csvType: f.csvType ?? CSV_DEFAULT_ELEMENT,
    };
  }
  return {
    name: startingFieldName(rec.size, rec.lo, pick),
    role: 'data',
    type: suggestedTypes(rec.size)[0] ?? 'uint8',
    endian: 'little',
    scale: '',
    unit: '',
    color: randomColor(),
    csvDelim: ',',
    csvType: CSV_DEFAULT_ELEMENT,
  };
}

const strictNumber = (text: string): number | null => {
  const s = text.trim();
  if (!s) return null;
  const v = Number(s);
  return Number.isFinite(v) ? v : null;
};

/** The record the dialog confirms with. */
export function buildFieldRecord(
  rec: { lo: number; size: number; field?: FieldDef | null },
  form: FieldForm,
  pick: Pick2,
  newId: () => string,
): FieldDef {
  const edited = rec.field ?? null;
  const csv = form.type === 'csv';
  const unit = form.unit.trim();
  return {
    id: edited ? edited.id : newId(),
    name: form.name.trim() || defaultFieldName(rec.lo, pick),
    role: form.role,
    offset: rec.lo,
    type: form.type,
    endian: form.endian,
    scale: strictNumber(form.scale),
    unit: unit || null,
    color: form.color,
    size: sizeFor(form.type, rec.size),
    bits: edited ? (edited.bits ?? null) : null,
    locked: edited ? edited.locked === true : false,
    csvDelim: csv ? form.csvDelim || ',' : null,
    csvType: csv ? form.csvType : null,
  };
}

/** The keys an edit changes; offset, bits, lock, discriminator and value offset stay. */
export function editPatch(r: FieldDef): Partial<FieldDef> {
  const { id, name, role, type, endian, scale, unit, color, size, csvDelim, csvType } = r;
  return { id, name, role, type, endian, scale, unit, color, size, csvDelim, csvType };
}

export type PlacementOutcome = { kind: 'store' } | { kind: 'refuse'; text: string } | { kind: 'confirm'; text: string };

/** What the placement check asks for: store at once, refuse with a reason, or ask before overwriting. */
export function placementOutcome(w: PlacementWarning, pick: Pick2): PlacementOutcome {
  if (w.overFrame) {
    return {
      kind: 'refuse',
      text: pick(
        `无法保存：${w.overFrame}。请先增大「总帧长/最大帧长」或缩小字段。`,
        `Cannot save: ${w.overFrame}. Increase the total or maximum frame length, or shrink the field first.`,
      ),
    };
  }
  if (w.overlapName !== undefined && (w.overlapBytes ?? 0) > 0) {
    return {
      kind: 'confirm',
      text: pick(
        `保存后将覆盖字段「${w.overlapName}」的前 ${w.overlapBytes} 字节（两字段重叠）。是否继续？`,
        `Saving will overwrite the first ${w.overlapBytes} bytes of field "${w.overlapName}". Continue?`,
      ),
    };
  }
  return { kind: 'store' };
}

/** The field dialog's starting record, as the canvas hands it over. */
export interface FieldDialogRecord {
  kind: 'field';
  tplId: string;
  tplName: string;
  lo: number;
  size: number;
  isAscii: boolean;
  edit?: boolean;
  field?: FieldDef;
}
