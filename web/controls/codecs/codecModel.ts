// The shape of a command-factory codec: the form it asks for and the frames it
// builds from the typed values. Built-in and user codecs share it.

export type CodecValues = Readonly<Record<string, string | undefined>>;

export interface CodecOption {
  v: number | string;
  label: string;
}

export interface CodecField {
  key: string;
  label: string;
  kind: 'select' | 'int' | 'hex' | 'text';
  def: string;
  hint?: string;
  options?: CodecOption[];
}

/** Preview classes: header, address, function/register, length, payload, checksum. */
export type PartClass = 'head' | 'addr' | 'id' | 'len' | 'data' | 'check';

export interface FramePart {
  text: string;
  label: string;
  cls: PartClass;
}

export interface CodecBuild {
  /** Hex texts, sent in order. */
  frames: string[];
  parts: FramePart[];
  note?: string;
}

export interface Codec {
  id: string;
  name: string;
  /** The command-library group that receives commands stored from this codec. */
  group: string;
  guide: string;
  fields: CodecField[] | ((values: CodecValues) => CodecField[]);
  /** Throws an error whose message is the sentence to show. */
  build(values: CodecValues): CodecBuild;
  summary(values: CodecValues): string;
}

export function codecFields(codec: Codec, values: CodecValues): CodecField[] {
  return typeof codec.fields === 'function' ? codec.fields(values) : codec.fields;
}

/** The initial values of a codec's form, filled in field by field as dependent fields appear. */
export function defaultValues(codec: Codec): Record<string, string> {
  const values: Record<string, string> = {};
  for (let pass = 0; pass < 4; pass++) {
    let added = false;
    for (const f of codecFields(codec, values)) {
      if (!(f.key in values)) {
        values[f.key] = f.def;
        added = true;
      }
    }
    if (!added) break;
  }
  return values;
}
