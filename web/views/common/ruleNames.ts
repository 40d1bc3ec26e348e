// The names a template may give for a field's type and for its checksum, as the parser
// accepts them (src/parser/rules.cpp and src/parser/checksum.cpp declare the back end's
// lists; tests/fixtures/rule_names.json holds both sides to one copy). Every list the editor
// and the assistant offer is taken from here.

/** Field types, in the order the editor offers them. */
export const FIELD_TYPES = Object.freeze([
  'uint8',
  'int8',
  'uint16',
  'int16',
  'uint32',
  'int32',
  'float32',
  'float64',
  'ascii',
  'bcd',
  'bits',
  'csv',
] as const);

/** Checksums, in the order the editor offers them; "none" checks nothing. */
export const CHECKSUM_NAMES = Object.freeze(['sum8', 'sumadd', 'xor8', 'crc16_modbus', 'crc16_ccitt', 'crc32', 'none'] as const);

export type ChecksumName = (typeof CHECKSUM_NAMES)[number];
