// What a template may name for a field's type and for its checksum, and what the parser reads by
// each: one row per name, as the back end declares its own (src/parser/rules.cpp,
// src/parser/checksum.cpp); tests/fixtures/rule_names.json holds both tables, column by column,
// to one copy. Every list and rule the editors, the frame canvas, the hex view and the assistant
// need of them is taken from here.

/** A field type and how the parser reads a field of it. */
export interface FieldTypeRow {
  readonly name: string;
  /**
   * The bytes a field of it takes: a fixed width, or for a sized type what it takes without a
   * `size` of its own; null for csv, which takes the rest of the frame (one cell on the canvas).
   */
  readonly size: number | null;
  /** the field's own `size` sets how many bytes it takes */
  readonly sized: boolean;
  /** its bytes are read in the field's byte order */
  readonly byteOrder: boolean;
  /** the items of a csv field may be read as this type */
  readonly csvElement: boolean;
}

/** The field types, in the order the editors offer them. */
export const FIELD_TYPE_ROWS = Object.freeze([
  { name: 'uint8', size: 1, sized: false, byteOrder: false, csvElement: true },
  { name: 'int8', size: 1, sized: false, byteOrder: false, csvElement: true },
  { name: 'uint16', size: 2, sized: false, byteOrder: true, csvElement: true },
  { name: 'int16', size: 2, sized: false, byteOrder: true, csvElement: true },
  { name: 'uint32', size: 4, sized: false, byteOrder: true, csvElement: true },
  { name: 'int32', size: 4, sized: false, byteOrder: true, csvElement: true },
  { name: 'float32', size: 4, sized: false, byteOrder: true, csvElement: true },
  { name: 'float64', size: 8, sized: false, byteOrder: true, csvElement: true },
  { name: 'ascii', size: 4, sized: true, byteOrder: false, csvElement: false },
  { name: 'bcd', size: 2, sized: true, byteOrder: false, csvElement: false },
  { name: 'bits', size: 1, sized: false, byteOrder: false, csvElement: false },
  { name: 'csv', size: null, sized: false, byteOrder: false, csvElement: false },
] as const satisfies readonly FieldTypeRow[]);

/** A type name the table does not know (an old or imported file): an unsigned integer of the field's `size`, else of 1 byte. */
export const OTHER_FIELD_TYPE: FieldTypeRow = Object.freeze({ name: '', size: 1, sized: true, byteOrder: true, csvElement: false });

/** Field type names, in the order the editors offer them. */
export const FIELD_TYPES = Object.freeze(FIELD_TYPE_ROWS.map((r) => r.name));

/** The row of a type name, or OTHER_FIELD_TYPE. */
export function fieldTypeRow(type: string): FieldTypeRow {
  return FIELD_TYPE_ROWS.find((r) => r.name === type) ?? OTHER_FIELD_TYPE;
}

/** Whether a field of this type is read in its byte order. */
export const hasByteOrder = (type: string): boolean => fieldTypeRow(type).byteOrder;

/** What a csv field's items are read as when it names no element type, or one the parser does not know. */
export const CSV_DEFAULT_ELEMENT = 'float32';

/** The element types a csv field may name, the default first, then in the table's order. */
export const CSV_ELEMENT_TYPES: readonly string[] = Object.freeze([
  CSV_DEFAULT_ELEMENT,
  ...FIELD_TYPE_ROWS.filter((r) => r.csvElement && r.name !== CSV_DEFAULT_ELEMENT).map((r) => r.name),
]);

/**
 * The types a new field over a selection of `size` bytes is suggested as, best first: the numbers
 * of that width (floats first from 4 bytes), for 3 bytes the 4-byte integers and for 6 the 8-byte
 * float, whose widths the size warning then names.
 */
export const TYPE_SUGGESTIONS: Readonly<Record<number, readonly string[]>> = Object.freeze({
  1: ['uint8', 'int8'],
  2: ['uint16', 'int16'],
  3: ['uint32', 'int32'],
  4: ['float32', 'uint32', 'int32'],
  6: ['float64'],
  8: ['float64'],
});

export function suggestedTypes(size: number): readonly string[] {
  return Object.prototype.hasOwnProperty.call(TYPE_SUGGESTIONS, size) ? TYPE_SUGGESTIONS[size] : [];
}

/** A checksum and the bytes its stored value takes (none for "none", which checks nothing). */
export interface ChecksumRow {
  readonly name: string;
  readonly width: number;
}

/** The checksums, in the order the editor offers them. */
export const CHECKSUM_ROWS = Object.freeze([
  { name: 'sum8', width: 1 },
  { name: 'sumadd', width: 2 },
  { name: 'xor8', width: 1 },
  { name: 'crc16_modbus', width: 2 },
  { name: 'crc16_ccitt', width: 2 },
  { name: 'crc32', width: 4 },
  { name: 'none', width: 0 },
] as const satisfies readonly ChecksumRow[]);

/** The width the parser gives the stored value of a checksum name it does not know. */
export const OTHER_CHECKSUM_WIDTH = 1;

/** Checksum names, in the order the editor offers them; "none" checks nothing. */
export const CHECKSUM_NAMES = Object.freeze(CHECKSUM_ROWS.map((r) => r.name));

export type ChecksumName = (typeof CHECKSUM_NAMES)[number];

/** The bytes the stored value of a named checksum takes. */
export function checksumWidth(name: string): number {
  return CHECKSUM_ROWS.find((r) => r.name === name)?.width ?? OTHER_CHECKSUM_WIDTH;
}
