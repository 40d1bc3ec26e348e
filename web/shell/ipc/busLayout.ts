// The byte layouts of the back end's channel messages (little-endian), declared once for the
// page: each section's fields in order with their types; offsets follow from the order. The
// back end declares the same table in src/busevt/bus_layout.hpp, and
// tests/fixtures/bus_messages.json holds both to one copy.
//
//   received bytes (kind 2): rxHead, then byteCount bytes
//   sent bytes (kind 3):     txHead, then byteCount bytes
//   frame batch (kind 1):    framesHead; textCount x (textEntry, then length UTF-8 bytes);
//                            rows; per row: rowHead, [rowBytes then byteCount bytes when
//                            hasBytes is 1], rowFields, fieldCount x (field, [fieldText when
//                            hasText is 1])
//   totals (kind 4):         totalsHead; tplCount x (totalsTemplate, textEntry, then length
//                            UTF-8 bytes of the template id)
//   gap (kind 5):            gapHead alone: messages were dropped here
//   preview (kind 6):        as totals, its kind aside: the newest totals, written ahead of
//                            messages that still wait for the page

export type WireType = 'u8' | 'u16' | 'u32' | 'u64' | 'f64';

export const WIRE_SIZE: Readonly<Record<WireType, number>> = { u8: 1, u16: 2, u32: 4, u64: 8, f64: 8 };

/** The first byte of every channel message. */
export const BUS_FRAMES = 1;
export const BUS_RX = 2;
export const BUS_TX = 3;
/** What the back end sent on this registration of the channel so far. */
export const BUS_TOTALS = 4;
/** Where the back end dropped messages for a page that read too slowly. */
export const BUS_GAP = 5;
/** The newest totals, written ahead of messages that still wait for this page (they count those too). */
export const BUS_PREVIEW = 6;
/** A text id that names no text (a row without error). */
export const NO_TEXT = 0xffff;

type Spec = readonly (readonly [string, WireType])[];

export const SECTIONS = {
  rxHead: [
    ['kind', 'u8'],
    ['tsFirst', 'u64'],
    ['tsLast', 'u64'],
    ['emitTs', 'u64'],
    ['byteCount', 'u32'],
  ],
  txHead: [
    ['kind', 'u8'],
    ['ts', 'u64'],
    ['byteCount', 'u32'],
  ],
  framesHead: [
    ['kind', 'u8'],
    ['emitTs', 'u64'],
    ['total', 'u64'],
    ['errors', 'u64'],
    ['dropped', 'u64'],
    ['textCount', 'u16'],
  ],
  textEntry: [['length', 'u16']],
  rows: [['rowCount', 'u32']],
  rowHead: [
    ['tplId', 'u16'],
    ['tplName', 'u16'],
    ['color', 'u16'],
    ['tsMs', 'u64'],
    ['seq', 'u64'],
    ['len', 'u32'],
    ['valid', 'u8'],
    ['error', 'u16'],
    ['hasBytes', 'u8'],
  ],
  rowBytes: [['byteCount', 'u32']],
  rowFields: [['fieldCount', 'u16']],
  field: [
    ['id', 'u16'],
    ['name', 'u16'],
    ['raw', 'f64'],
    ['value', 'f64'],
    ['hasText', 'u8'],
  ],
  fieldText: [['text', 'u16']],
  totalsHead: [
    ['kind', 'u8'],
    ['registration', 'u64'],
    ['total', 'u64'],
    ['errors', 'u64'],
    ['dropped', 'u64'],
    ['rxBytes', 'u64'],
    ['txBytes', 'u64'],
    ['tplCount', 'u16'],
  ],
  totalsTemplate: [
    ['ok', 'u64'],
    ['err', 'u64'],
  ],
  gapHead: [['kind', 'u8']],
} as const satisfies Record<string, Spec>;

export type SectionName = keyof typeof SECTIONS;

/** An offset within a section, branded with its field's type so a reader cannot misread it. */
export type At<T extends WireType> = number & { readonly wire: T };

export type Offsets<S extends Spec> = { readonly [F in S[number] as F[0]]: At<F[1]> } & { readonly size: number };

function offsets<S extends Spec>(spec: S): Offsets<S> {
  const out: Record<string, number> = {};
  let at = 0;
  for (const [name, type] of spec) {
    out[name] = at;
    at += WIRE_SIZE[type];
  }
  out.size = at;
  return out as Offsets<S>;
}

export const RX_HEAD = offsets(SECTIONS.rxHead);
export const TX_HEAD = offsets(SECTIONS.txHead);
export const FRAMES_HEAD = offsets(SECTIONS.framesHead);
export const TEXT_ENTRY = offsets(SECTIONS.textEntry);
export const ROWS = offsets(SECTIONS.rows);
export const ROW_HEAD = offsets(SECTIONS.rowHead);
export const ROW_BYTES = offsets(SECTIONS.rowBytes);
export const ROW_FIELDS = offsets(SECTIONS.rowFields);
export const FIELD = offsets(SECTIONS.field);
export const FIELD_TEXT = offsets(SECTIONS.fieldText);
export const TOTALS_HEAD = offsets(SECTIONS.totalsHead);
export const TOTALS_TEMPLATE = offsets(SECTIONS.totalsTemplate);
