// The rule model as the front end keeps it (the same JSON the parser reads),
// the shared palette and sizes, and the pure helpers of the template modules:
// normalising stored rules, dropping repeated fields, reading and wording the
// parser's refusals.
import { translate, type TextKey } from '../../shell/i18n';
import { isPlainObject, plainCopy, safeKeys } from '../../shell/storage';
import { fieldTypeRow } from '../common/ruleNames';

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

/**
 * The bytes a field occupies in the frame, by its type's row (`ruleNames.ts`): a fixed width, a
 * sized type's own `size` or its default, one cell for csv; at least its discriminator's length.
 */
export function fieldByteSize(f: Pick<FieldDef, 'type'> & { size?: number | null; disc?: number[] | null }): number {
  const row = fieldTypeRow(f.type);
  const n = row.size === null ? 1 : row.sized && typeof f.size === 'number' ? f.size : row.size;
  const disc = Array.isArray(f.disc) ? f.disc.length : 0;
  return Math.max(n, disc);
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

/** Why the parser refuses a template (or the rule set, when template is null), as parser_check_rules answers it. */
export interface RuleRefusal {
  code: string;
  template: number | null;
  /** the member path inside the template ("boundary.maxLength", "fields[1].offset"); empty: the template itself */
  key: string;
  text: string;
  /** reader faults: what the member expects ("u64", "a sequence") */
  expected: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The answer of parser_check_rules read once into typed values; anything unreadable is left out. */
export function readRefusals(answer: unknown): RuleRefusal[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isPlainObject).map((r) => ({
    code: text(r.code),
    template: typeof r.template === 'number' && Number.isInteger(r.template) && r.template >= 0 ? r.template : null,
    key: text(r.key),
    text: text(r.text),
    expected: text(r.expected),
  }));
}

const READER_CODES = ['invalid_type', 'invalid_value', 'invalid_length', 'missing_field', 'duplicate_field', 'unreadable'] as const;
type ReaderCode = (typeof READER_CODES)[number];

const EXPECTED_WORDS: Readonly<Record<string, TextKey>> = {
  u64: 'tpl.expect.whole',
  u32: 'tpl.expect.whole',
  u16: 'tpl.expect.whole',
  u8: 'tpl.expect.byte',
  i64: 'tpl.expect.integer',
  i32: 'tpl.expect.integer',
  f64: 'tpl.expect.number',
  f32: 'tpl.expect.number',
  'a sequence': 'tpl.expect.list',
  'a string': 'tpl.expect.text',
  'a boolean': 'tpl.expect.boolean',
};

function expectedWord(expected: string): string {
  if (Object.prototype.hasOwnProperty.call(EXPECTED_WORDS, expected)) return translate(EXPECTED_WORDS[expected]);
  if (expected.startsWith('struct ')) return translate('tpl.expect.object');
  return expected;
}

/** The reason alone: a reader fault in the page's words, a failed rule in the parser's text. */
export function refusalReason(r: RuleRefusal): string {
  if (!(READER_CODES as readonly string[]).includes(r.code)) return r.text;
  return translate(`tpl.fault.${r.code as ReaderCode}`, { expected: expectedWord(r.expected) });
}

/** "模板「X」的 maxLength：…": boundary members by their own key, other members by their path. */
export function refusalText(r: RuleRefusal, templateName: string | null): string {
  const reason = refusalReason(r);
  if (templateName === null) return translate('tpl.refused.rules', { reason });
  const key = r.key.replace(/^boundary\./, '');
  return key
    ? translate('tpl.refused.key', { name: templateName, key, reason })
    : translate('tpl.refused.whole', { name: templateName, reason });
}
