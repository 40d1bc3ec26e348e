// The frame table's exports: the table to write (header and rows, as shown),
// the CSV text and the XLSX workbook. SheetJS is loaded on the first workbook.
import type { FrameRow } from '../../shell/ipc/channelClient';
import { fieldOf, formatRowTime, type Column } from './tableModel';

export type Cell = string | number;

export const EXPORT_PREFIX = 'vs-data';
export const SHEET_NAME = '数据';

/** Rounded to six decimals on the double's exact value, halves away from zero. */
export function round6(v: number): number {
  if (!Number.isFinite(v)) return v;
  const r = Number(Math.abs(v).toFixed(6));
  return r === 0 ? 0 : Math.sign(v) * r;
}

/** Header "时间", "模板", "状态", the shown field labels; then one line per row. */
export function exportTable(rows: readonly FrameRow[], fields: readonly Column[]): Cell[][] {
  const out: Cell[][] = [['时间', '模板', '状态', ...fields.map((c) => c.label)]];
  for (const r of rows) {
    const line: Cell[] = [formatRowTime(r.tsMs), r.tplName, r.valid ? 'OK' : r.error || 'ERR'];
    for (const c of fields) {
      const f = fieldOf(r, c.key);
      line.push(!f ? '' : f.text != null ? f.text : round6(f.value));
    }
    out.push(line);
  }
  return out;
}

// a text that a spreadsheet would take as a formula
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(v: Cell): string {
  let s: string;
  if (typeof v === 'number') s = Object.is(v, -0) ? '0' : String(v);
  else s = FORMULA_START.test(v) ? `'${v}` : v;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/** U+FEFF, cells joined by ",", lines by CR LF, no break after the last line. */
export function csvText(table: readonly Cell[][]): string {
  return '\uFEFF' + table.map((line) => line.map(csvCell).join(',')).join('\r\n');
}

/**
 * The workbook with the one sheet "数据", compressed, as byte values. A row holds values only
 * for its own template's fields: the others are left without a cell rather than written as
 * empty texts, which would make up most of the file.
 */
export async function xlsxBytes(table: readonly Cell[][]): Promise<number[]> {
  const XLSX = await import('xlsx');
  const sheet = XLSX.utils.aoa_to_sheet(table.map((line) => line.map((v) => (v === '' ? null : v))));
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, SHEET_NAME);
  const out = XLSX.write(book, { type: 'array', bookType: 'xlsx', compression: true }) as ArrayBuffer;
  return Array.from(new Uint8Array(out));
}
