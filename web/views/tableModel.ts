// The frame table's rules: columns from the templates, cell texts, the filter
// on full-precision values, the stable three-state sort and the window of
// rows that are built. Pure functions; the panel keeps the state.
import type { FrameField, FrameRow } from '../shell/ipc/channelClient';
import type { FrameTemplate } from './ruleModel';

export const ROW_PX = 26;
export const ROWS_ABOVE = 4;
export const ROWS_BELOW = 8;
export const FOLLOW_SLACK_PX = 48;
export const LIMIT_CHOICES: readonly number[] = [500, 1000, 5000, 10000, 50000];
export const MISSING = '–';

export const COL_TS = 'ts';
export const COL_TPL = 'tpl';
export const COL_VALID = 'valid';

export interface Column {
  key: string;
  label: string;
  width: number;
  /** a field column's field id */
  field?: string;
}

export const TS_COLUMN: Column = { key: COL_TS, label: '时间', width: 92 };
export const TPL_COLUMN: Column = { key: COL_TPL, label: '模板', width: 108 };
export const VALID_COLUMN: Column = { key: COL_VALID, label: '状态', width: 76 };
export const FIELD_MIN_WIDTH = 96;

/** One column per field of every template, in template and field order. */
export function fieldColumns(templates: readonly FrameTemplate[]): Column[] {
  const out: Column[] = [];
  for (const t of templates)
    for (const f of t.fields) out.push({ key: f.id, field: f.id, label: `${t.name}·${f.name}`, width: FIELD_MIN_WIDTH });
  return out;
}

export function shownFieldColumns(all: readonly Column[], hidden: ReadonlySet<string>): Column[] {
  return all.filter((c) => !hidden.has(c.key));
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

/** Local time as HH:MM:SS.mmm. */
export function formatRowTime(tsMs: number): string {
  const d = new Date(tsMs);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

/** An integer as it is; other numbers with at most four decimals. */
export function formatCellNumber(v: number): string {
  if (Number.isInteger(v)) return String(v);
  if (!Number.isFinite(v)) return String(v);
  const s = v.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
  return s === '-0' ? '0' : s;
}

export function fieldOf(row: FrameRow, id: string): FrameField | undefined {
  for (const f of row.fields) if (f.id === id) return f;
  return undefined;
}

export function cellText(row: FrameRow, col: Column): string {
  if (col.key === COL_TS && !col.field) return formatRowTime(row.tsMs);
  if (col.key === COL_TPL && !col.field) return row.tplName;
  if (col.key === COL_VALID && !col.field) return row.valid ? 'OK' : 'ERR';
  const f = fieldOf(row, col.key);
  if (!f) return MISSING;
  return f.text != null ? f.text : formatCellNumber(f.value);
}

// rows are never changed, so each row's searchable text is built once
const haystacks = new WeakMap<FrameRow, string>();
const SEP = '\u0000';

function haystackOf(row: FrameRow): string {
  let h = haystacks.get(row);
  if (h !== undefined) return h;
  const parts = [row.tplName.toLowerCase(), formatRowTime(row.tsMs)];
  for (const f of row.fields) {
    parts.push(f.name.toLowerCase());
    if (f.text != null) parts.push(f.text.toLowerCase());
    // shortest text that reads back as the same number
    parts.push(String(f.value));
  }
  h = parts.join(SEP);
  haystacks.set(row, h);
  return h;
}

/** Whether the row passes the (trimmed, lower-cased) query. */
export function rowMatches(row: FrameRow, query: string): boolean {
  if (!query) return true;
  if (query.includes(SEP)) return false;
  return haystackOf(row).includes(query);
}

export function filterQuery(text: string): string {
  return text.trim().toLowerCase();
}

export interface Sort {
  key: string;
  dir: 1 | -1;
}

/** Ascending, descending, then unsorted; another column starts at ascending. */
export function nextSort(cur: Sort | null, key: string): Sort | null {
  if (!cur || cur.key !== key) return { key, dir: 1 };
  return cur.dir === 1 ? { key, dir: -1 } : null;
}

export type Collator = { compare(a: string, b: string): number };

/** Ranks of the distinct texts by the collation, so a sort compares numbers. */
function collationRanks(texts: Iterable<string>, collator: Collator): Map<string, number> {
  const distinct = [...new Set(texts)].sort((a, b) => collator.compare(a, b));
  const ranks = new Map<string, number>();
  let rank = 0;
  for (let i = 0; i < distinct.length; i++) {
    if (i > 0 && collator.compare(distinct[i - 1], distinct[i]) !== 0) rank++;
    ranks.set(distinct[i], rank);
  }
  return ranks;
}

/**
 * The ascending comparison of a column over the given rows: time, template
 * name by collation, invalid before valid, or a field (rows without it first;
 * texts by collation when either row has one, else values).
 */
export function comparatorOf(key: string, collator: Collator, rows: readonly FrameRow[]): (a: FrameRow, b: FrameRow) => number {
  if (key === COL_TS) return (a, b) => a.tsMs - b.tsMs;
  if (key === COL_TPL) {
    const rank = collationRanks(
      rows.map((r) => r.tplName),
      collator,
    );
    return (a, b) => rank.get(a.tplName)! - rank.get(b.tplName)!;
  }
  if (key === COL_VALID) return (a, b) => Number(a.valid) - Number(b.valid);
  const texts: string[] = [''];
  for (const r of rows) {
    const t = fieldOf(r, key)?.text;
    if (t != null) texts.push(t);
  }
  const rank = collationRanks(texts, collator);
  return (a, b) => compareFieldKeys(fieldKey(a, key, rank), fieldKey(b, key, rank));
}

interface FieldKey {
  has: boolean;
  text: boolean;
  /** the text's collation rank ('' for none) */
  rank: number;
  value: number;
}

function fieldKey(row: FrameRow, key: string, rank: Map<string, number>): FieldKey {
  const f = fieldOf(row, key);
  if (!f) return { has: false, text: false, rank: 0, value: 0 };
  return { has: true, text: f.text != null, rank: rank.get(f.text ?? '') ?? 0, value: f.value };
}

function compareFieldKeys(a: FieldKey, b: FieldKey): number {
  if (!a.has || !b.has) return Number(a.has) - Number(b.has);
  if (a.text || b.text) return a.rank - b.rank;
  return a.value - b.value;
}

const isFieldKey = (key: string) => key !== COL_TS && key !== COL_TPL && key !== COL_VALID;

/** Filtered, then sorted (stable); the input is left as it is. */
export function visibleTableRows(
  rows: readonly FrameRow[],
  query: string,
  sort: Sort | null,
  collator: Collator,
): readonly FrameRow[] {
  const kept = query ? rows.filter((r) => rowMatches(r, query)) : rows;
  if (!sort) return kept;
  const dir = sort.dir;
  // Array.prototype.sort is stable, so equal rows keep their arrival order
  if (!isFieldKey(sort.key)) {
    const cmp = comparatorOf(sort.key, collator, kept);
    return (kept === rows ? rows.slice() : (kept as FrameRow[])).sort((a, b) => dir * cmp(a, b));
  }
  // a field's sort keys are read once per row, not at every comparison
  const texts: string[] = [''];
  for (const r of kept) {
    const t = fieldOf(r, sort.key)?.text;
    if (t != null) texts.push(t);
  }
  const n = kept.length;
  if (texts.length === 1) {
    const order = numericOrder(kept, sort.key, dir);
    if (order) return Array.from(order, (i) => kept[i]);
  }
  const rank = collationRanks(texts, collator);
  const has = new Uint8Array(n);
  const text = new Uint8Array(n);
  const ranks = new Float64Array(n);
  const values = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const k = fieldKey(kept[i], sort.key, rank);
    has[i] = Number(k.has);
    text[i] = Number(k.text);
    ranks[i] = k.rank;
    values[i] = k.value;
  }
  const order = Array.from({ length: n }, (_, i) => i);
  order.sort((a, b) => {
    let c: number;
    if (!has[a] || !has[b]) c = has[a] - has[b];
    else if (text[a] || text[b]) c = ranks[a] - ranks[b];
    else c = values[a] - values[b];
    return dir * c || a - b;
  });
  return order.map((i) => kept[i]);
}

/**
 * The sorted order of rows whose field is a number or missing (missing rows
 * first when ascending, last when descending, as the comparison has it), or null when a value is NaN, which has no place in the order. Each row's key
 * becomes its value's rank times n plus its index, so one numeric sort of a
 * typed array gives the stable order without a comparison callback.
 */
function numericOrder(rows: readonly FrameRow[], key: string, dir: 1 | -1): Uint32Array | null {
  const n = rows.length;
  const values = new Float64Array(n);
  const has = new Uint8Array(n);
  let present = 0;
  for (let i = 0; i < n; i++) {
    const f = fieldOf(rows[i], key);
    if (!f) continue;
    if (Number.isNaN(f.value)) return null;
    values[i] = f.value;
    has[i] = 1;
    present++;
  }
  const distinct = new Float64Array(present);
  for (let i = 0, k = 0; i < n; i++) if (has[i]) distinct[k++] = values[i];
  distinct.sort();
  let m = 0;
  // -0 and 0 are one value
  for (let i = 0; i < present; i++) if (m === 0 || distinct[i] !== distinct[m - 1]) distinct[m++] = distinct[i];
  const keys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    let r = dir === 1 ? 0 : m + 1;
    if (has[i]) {
      let lo = 0;
      let hi = m - 1;
      const v = values[i];
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (distinct[mid] < v) lo = mid + 1;
        else hi = mid;
      }
      r = dir === 1 ? lo + 1 : m - lo;
    }
    keys[i] = r * n + i;
  }
  keys.sort();
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = keys[i] % n;
  return order;
}

/** The rows [first, end) that are built for a scroll position. */
export function virtualWindow(scrollTop: number, viewportH: number, n: number): { first: number; end: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_PX) - ROWS_ABOVE);
  const end = Math.min(n, first + Math.ceil(viewportH / ROW_PX) + ROWS_BELOW);
  return { first, end: Math.max(first, end) };
}

export function atBottom(scrollTop: number, clientH: number, scrollH: number): boolean {
  return scrollH - scrollTop - clientH < FOLLOW_SLACK_PX;
}

/** Wheel deltas in pixels (line mode taken as 33 px a line). */
export function wheelPixels(e: { deltaX: number; deltaY: number; deltaMode: number }): { dx: number; dy: number } {
  const k = e.deltaMode === 1 ? 33 : 1;
  return { dx: e.deltaX * k, dy: e.deltaY * k };
}
