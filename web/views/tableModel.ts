// The frame table's rules: columns from the templates, cell texts, the filter
// on full-precision values, the stable three-state sort and the window of
// rows that are built. Pure functions; the panel keeps the state.
import type { FrameField, FrameRow } from '../shell/channelClient';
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

/** Whether the row passes the (trimmed, lower-cased) query. */
export function rowMatches(row: FrameRow, query: string): boolean {
  if (!query) return true;
  if (row.tplName.toLowerCase().includes(query)) return true;
  if (formatRowTime(row.tsMs).includes(query)) return true;
  for (const f of row.fields) {
    if (f.name.toLowerCase().includes(query)) return true;
    if (f.text != null && f.text.toLowerCase().includes(query)) return true;
    // shortest text that reads back as the same number
    if (String(f.value).includes(query)) return true;
  }
  return false;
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

/** The ascending comparison of a column. */
export function comparatorOf(key: string, collator: Collator): (a: FrameRow, b: FrameRow) => number {
  if (key === COL_TS) return (a, b) => a.tsMs - b.tsMs;
  if (key === COL_TPL) return (a, b) => collator.compare(a.tplName, b.tplName);
  if (key === COL_VALID) return (a, b) => Number(a.valid) - Number(b.valid);
  return (a, b) => {
    const fa = fieldOf(a, key);
    const fb = fieldOf(b, key);
    if (!fa || !fb) return (fa ? 1 : 0) - (fb ? 1 : 0);
    if (fa.text != null || fb.text != null) return collator.compare(fa.text ?? '', fb.text ?? '');
    return fa.value - fb.value;
  };
}

/** Filtered, then sorted (stable); the input is left as it is. */
export function visibleTableRows(
  rows: readonly FrameRow[],
  query: string,
  sort: Sort | null,
  collator: Collator,
): readonly FrameRow[] {
  const kept = query ? rows.filter((r) => rowMatches(r, query)) : rows;
  if (!sort) return kept;
  const cmp = comparatorOf(sort.key, collator);
  const dir = sort.dir;
  // Array.prototype.sort is stable, so equal rows keep their arrival order
  return (kept === rows ? rows.slice() : (kept as FrameRow[])).sort((a, b) => dir * cmp(a, b));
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
