// The frame table's rules: columns from the templates, cell texts, the filter
// on full-precision values, the stable three-state sort and the window of
// rows that are built. Pure functions; the panel keeps the state.
import type { FrameField, FrameRow } from '../../shell/ipc/channelClient';
import type { FrameTemplate } from '../templates/ruleModel';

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

// Rows are never changed, so each row's searchable text is built once and kept
// on the row under a private, non-enumerable key: invisible to copies, JSON and
// comparisons, and read far faster than a WeakMap look-up (which cost more
// than the text search itself at 50,000 rows). Rows that cannot take it (frozen)
// fall back to the WeakMap.
const HAYSTACK = Symbol('tableSearchText');
const haystacks = new WeakMap<FrameRow, string>();
const SEP = '\u0000';

function haystackOf(row: FrameRow): string {
  const kept = (row as { [HAYSTACK]?: string })[HAYSTACK] ?? haystacks.get(row);
  if (kept !== undefined) return kept;
  const parts = [row.tplName.toLowerCase(), formatRowTime(row.tsMs)];
  for (const f of row.fields) {
    parts.push(f.name.toLowerCase());
    if (f.text != null) parts.push(f.text.toLowerCase());
    // shortest text that reads back as the same number
    parts.push(String(f.value));
  }
  const h = parts.join(SEP);
  if (Object.isExtensible(row)) Object.defineProperty(row, HAYSTACK, { value: h });
  else haystacks.set(row, h);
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

/** Filtered, then sorted (stable); the input is left as it is. */
export function visibleTableRows(rows: readonly FrameRow[], query: string, sort: Sort | null, collator: Collator): readonly FrameRow[] {
  let kept: readonly FrameRow[] = rows;
  if (query) {
    const out: FrameRow[] = [];
    for (let i = 0; i < rows.length; i++) if (rowMatches(rows[i], query)) out.push(rows[i]);
    kept = out;
  }
  if (!sort) return kept;
  const order = numberKeyedOrder(kept, sort, collator);
  if (order) {
    const out = new Array<FrameRow>(order.length);
    for (let i = 0; i < order.length; i++) out[i] = kept[order[i]];
    return out;
  }
  // texts in a field column, or a NaN: the comparison decides; Array.prototype.sort
  // is stable, so equal rows keep their arrival order
  const cmp = comparatorOf(sort.key, collator, kept);
  const dir = sort.dir;
  return kept.slice().sort((a, b) => dir * cmp(a, b));
}

/**
 * The sorted order when every row's sort key is a number: time, status,
 * template name (its collation rank) or a field without texts (rows without
 * the field first when ascending, last when descending, as the comparison has
 * it). Null when a field has a text or a key is NaN, which has no place in
 * the order.
 */
function numberKeyedOrder(rows: readonly FrameRow[], sort: Sort, collator: Collator): Uint32Array | null {
  const n = rows.length;
  const keys = new Float64Array(n);
  let has: Uint8Array | undefined;
  if (sort.key === COL_TS) for (let i = 0; i < n; i++) keys[i] = rows[i].tsMs;
  else if (sort.key === COL_VALID) for (let i = 0; i < n; i++) keys[i] = rows[i].valid ? 1 : 0;
  else if (sort.key === COL_TPL) {
    const rank = collationRanks(
      rows.map((r) => r.tplName),
      collator,
    );
    for (let i = 0; i < n; i++) keys[i] = rank.get(rows[i].tplName)!;
  } else {
    has = new Uint8Array(n);
    for (let i = 0; i < n; i++) {
      const f = fieldOf(rows[i], sort.key);
      if (!f) continue;
      if (f.text != null) return null;
      keys[i] = f.value;
      has[i] = 1;
    }
  }
  for (let i = 0; i < n; i++) if (Number.isNaN(keys[i])) return null;
  return stableNumberOrder(keys, sort.dir, has);
}

const keyBits = new Float64Array(1);
const keyWords = new Uint32Array(keyBits.buffer);
const LOW = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1 ? 0 : 1;

/**
 * Indices of `keys` in stable order: ascending, or descending with equal keys
 * still in index order; indices whose `has` is 0 come first when ascending and
 * last when descending. -0 and 0 are one key; NaN must not occur. A radix sort
 * over the keys' order-keeping 64-bit images (sign flipped for positives, all
 * bits for negatives), 16 bits a pass from the lowest: each pass is stable, so
 * no comparison callback runs, which is what makes 50,000 rows cheap.
 */
export function stableNumberOrder(keys: Float64Array, dir: 1 | -1, has?: Uint8Array): Uint32Array {
  const n = keys.length;
  const words = [new Uint32Array(n), new Uint32Array(n)]; // low, high
  const flip = dir === 1 ? 0 : 0xffffffff;
  for (let i = 0; i < n; i++) {
    let hi = 0;
    let lo = 0;
    if (!has || has[i]) {
      keyBits[0] = keys[i] + 0;
      hi = keyWords[1 - LOW];
      lo = keyWords[LOW];
      if (hi & 0x80000000) {
        hi = ~hi;
        lo = ~lo;
      } else hi |= 0x80000000;
    }
    words[0][i] = (lo ^ flip) >>> 0;
    words[1][i] = (hi ^ flip) >>> 0;
  }
  let order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  if (n < 2) return order;
  let next = new Uint32Array(n);
  const count = new Uint32Array(0x10000);
  for (let pass = 0; pass < 4; pass++) {
    const src = words[pass >> 1];
    const shift = (pass & 1) * 16;
    count.fill(0);
    for (let i = 0; i < n; i++) count[(src[order[i]] >>> shift) & 0xffff]++;
    if (count[(src[order[0]] >>> shift) & 0xffff] === n) continue; // one digit for all
    let sum = 0;
    for (let d = 0; d < 0x10000; d++) {
      const c = count[d];
      count[d] = sum;
      sum += c;
    }
    for (let i = 0; i < n; i++) {
      const idx = order[i];
      next[count[(src[idx] >>> shift) & 0xffff]++] = idx;
    }
    [order, next] = [next, order];
  }
  return order;
}

/** The row at the top of the view for a scroll position. */
export function rowAt(scrollTop: number): number {
  return Math.floor(scrollTop / ROW_PX);
}

/** The rows [first, end) that are built for a scroll position. */
export function virtualWindow(scrollTop: number, viewportH: number, n: number): { first: number; end: number } {
  const first = Math.max(0, rowAt(scrollTop) - ROWS_ABOVE);
  const end = Math.min(n, first + rowPoolSize(viewportH));
  return { first, end: Math.max(first, end) };
}

/** The most rows virtualWindow builds for a viewport height. */
export function rowPoolSize(viewportH: number): number {
  return Math.ceil(viewportH / ROW_PX) + ROWS_BELOW;
}

export function atBottom(scrollTop: number, clientH: number, scrollH: number): boolean {
  return scrollH - scrollTop - clientH < FOLLOW_SLACK_PX;
}

/** Wheel deltas in pixels (line mode taken as 33 px a line). */
export function wheelPixels(e: { deltaX: number; deltaY: number; deltaMode: number }): { dx: number; dy: number } {
  const k = e.deltaMode === 1 ? 33 : 1;
  return { dx: e.deltaX * k, dy: e.deltaY * k };
}
