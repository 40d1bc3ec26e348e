// The rule model as the front end keeps it (the same JSON the parser reads),
// the shared palette and sizes, and the pure helpers of the template store:
// normalising stored rules, dropping repeated fields, explaining refusals.
import { isPlainObject, safeKeys } from '../shell/storage';

export interface DiscCfg {
  offset: number;
  value: number[];
}

export interface Boundary {
  mode: string;
  headerBytes: number[];
  fixedLength?: number | null;
  lengthOffset?: number | null;
  lengthSize?: number | null;
  lengthEndian?: string | null;
  lengthAdjust?: number | null;
  footerBytes?: number[] | null;
  maxLength?: number | null;
  discOffset?: number | null;
  discValue?: number[] | null;
  discs?: DiscCfg[];
  [key: string]: unknown;
}

export interface ChecksumCfg {
  algo: string;
  coverageStart: number;
  coverageEnd: number;
  endian: string;
  [key: string]: unknown;
}

export interface BitsCfg {
  index: number;
  count: number;
}

export interface FieldDef {
  id: string;
  name: string;
  role: string;
  offset: number;
  type: string;
  endian: string;
  color: string;
  size?: number | null;
  scale?: number | null;
  offsetValue?: number | null;
  unit?: string | null;
  disc?: number[] | null;
  bits?: BitsCfg | null;
  csvDelim?: string | null;
  csvType?: string | null;
  locked?: boolean;
  [key: string]: unknown;
}

export interface FrameTemplate {
  id: string;
  name: string;
  color: string;
  enabled: boolean;
  boundary: Boundary;
  checksum?: ChecksumCfg | null;
  fields: FieldDef[];
  /** the preset the template was copied from; null or absent for the user's own */
  presetKey?: string | null;
  /** the user cluster the template belongs to */
  groupKey?: string;
  [key: string]: unknown;
}

export interface ParseRules {
  templates: FrameTemplate[];
}

export const TEMPLATE_COLORS: readonly string[] = Object.freeze([
  '#4e9cef',
  '#3fb950',
  '#d29922',
  '#bc8cff',
  '#e5534b',
  '#39c5cf',
  '#f0883e',
  '#db61a2',
]);

/** The colour of the n-th new template, field or plot channel. */
export function paletteColor(n: number): string {
  return TEMPLATE_COLORS[((n % 8) + 8) % 8];
}

/** Fixed widths by field type; "ascii", "bcd" and "csv" have none. */
export const FIELD_TYPE_SIZES: Readonly<Record<string, number>> = Object.freeze({
  uint8: 1,
  int8: 1,
  uint16: 2,
  int16: 2,
  uint32: 4,
  int32: 4,
  float32: 4,
  float64: 8,
  bits: 1,
});

/** The bytes a field occupies in the frame, at least its discriminator's length. */
export function fieldByteSize(f: Pick<FieldDef, 'type'> & { size?: number | null; disc?: number[] | null }): number {
  let n: number;
  if (f.type === 'csv') n = 1;
  else if (Object.prototype.hasOwnProperty.call(FIELD_TYPE_SIZES, f.type)) n = FIELD_TYPE_SIZES[f.type];
  else if (typeof f.size === 'number') n = f.size;
  else n = f.type === 'bcd' ? 2 : 4;
  const disc = Array.isArray(f.disc) ? f.disc.length : 0;
  return Math.max(n, disc);
}

/**
 * A deep copy of JSON-like data without the keys that would reach an
 * object's prototype (__proto__, constructor, prototype).
 */
export function plainCopy<T>(v: T): T {
  if (Array.isArray(v)) return v.map((x) => plainCopy(x)) as T;
  if (v !== null && typeof v === 'object') {
    const src = v as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const k of safeKeys(src)) if (src[k] !== undefined) out[k] = plainCopy(src[k]);
    return out as T;
  }
  return v;
}

/** A copy of target with patch's own keys laid over it (one level, prototype keys skipped). */
export function mergeKeys<T extends object>(target: T, patch: object | null | undefined): T {
  const out: Record<string, unknown> = { ...(target as Record<string, unknown>) };
  if (!patch || typeof patch !== 'object') return out as T;
  const p = patch as Record<string, unknown>;
  for (const k of safeKeys(p)) out[k] = p[k];
  return out as T;
}

const same = (a: unknown, b: unknown) => Object.is(a ?? null, b ?? null);

/** Drops a field when an earlier kept one has the same offset, name, type, endian, scale and offset value. */
export function dedupeFields(fields: readonly FieldDef[]): FieldDef[] {
  const kept: FieldDef[] = [];
  for (const f of fields) {
    const dup = kept.some(
      (k) =>
        same(k.offset, f.offset) &&
        same(k.name, f.name) &&
        same(k.type, f.type) &&
        same(k.endian, f.endian) &&
        same(k.scale, f.scale) &&
        same(k.offsetValue, f.offsetValue),
    );
    if (!dup) kept.push(f);
  }
  return kept;
}

/**
 * The rules as the parser is given them: only `templates`, each boundary with
 * its header, maximum length and discriminator list filled in, repeated
 * fields dropped. Throws on data that is not a rule model at all.
 */
/** Whether a stored or imported template can be read at all: an object with a boundary and a field list. */
export function isUsableTemplate(raw: unknown): raw is FrameTemplate {
  if (!isPlainObject(raw) || !isPlainObject(raw.boundary)) return false;
  const fields = raw.fields ?? [];
  return Array.isArray(fields) && fields.every(isPlainObject);
}

/**
 * Stored rules as start-up reads them: unusable templates are dropped one by
 * one, so one bad template does not take the others with it. Throws only when
 * the stored value is not a rule model at all.
 */
export function loadStoredRules(stored: unknown): { rules: ParseRules; dropped: number } {
  if (!isPlainObject(stored)) throw new TypeError('rules: not an object');
  const list = stored.templates ?? [];
  if (!Array.isArray(list)) throw new TypeError('rules: templates is not a list');
  const usable = list.filter(isUsableTemplate);
  return { rules: normalizeRules({ templates: usable }), dropped: list.length - usable.length };
}

export function normalizeRules(rules: unknown): ParseRules {
  if (!isPlainObject(rules)) throw new TypeError('rules: not an object');
  const list = rules.templates ?? [];
  if (!Array.isArray(list)) throw new TypeError('rules: templates is not a list');
  const templates = list.map((raw, i) => {
    if (!isPlainObject(raw)) throw new TypeError(`template ${i}: not an object`);
    const t = plainCopy(raw) as Record<string, unknown>;
    if (!isPlainObject(t.boundary)) throw new TypeError(`template ${i}: no boundary`);
    const b = t.boundary as Boundary;
    const fields = t.fields ?? [];
    if (!Array.isArray(fields) || !fields.every(isPlainObject)) throw new TypeError(`template ${i}: fields are not a list of objects`);
    return {
      ...t,
      boundary: {
        ...b,
        headerBytes: b.headerBytes ?? [],
        maxLength: b.maxLength ?? 512,
        discs: b.discs ?? [],
      },
      fields: dedupeFields(fields as FieldDef[]),
    } as FrameTemplate;
  });
  return { templates };
}

const READER_PREFIX = /^invalid args `rules` for command `parser_set_rules`:\s*/;

const FRIENDLY: readonly { pattern: RegExp; text: (m: RegExpExecArray) => string }[] = [
  {
    pattern: /invalid type: null, expected a sequence/,
    text: () => '识别位列表为空值（旧版数据残留），请重新开关一次帧识别位',
  },
  { pattern: /missing field `([A-Za-z0-9_]+)`/, text: (m) => `缺少必需字段 ${m[1]}` },
  { pattern: /invalid type: [^,]+, expected/, text: () => '字段类型不匹配' },
];

/** A refusal of the parser as the panels show it; the parser's own check texts pass unchanged. */
export function explainSyncError(text: string): string {
  const s = String(text).replace(READER_PREFIX, '').replace(/^Error:\s*/, '');
  for (const rule of FRIENDLY) {
    const m = rule.pattern.exec(s);
    if (m) return s.slice(0, m.index) + rule.text(m) + s.slice(m.index + m[0].length);
  }
  return s;
}
