// Text helpers of the console: hex pairs, clock stamps, line endings, the
// send history and the recording's default file name.
import { readJson, writeText } from '../storage';

export { base64ToBytes } from '../ipc/busDecode';

export const HISTORY_KEY = 'vs.sendHistory';
export const HISTORY_MAX = 20;
export const HISTORY_SHOWN_CHARS = 40;

export type LineEnding = 'none' | 'lf' | 'crlf';

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).toUpperCase().padStart(2, '0'));
const HEX_LOWER = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

/** Upper-case two-digit pairs separated by single spaces. */
export function bytesToSpacedHex(bytes: Uint8Array): string {
  const n = bytes.length;
  if (n === 0) return '';
  const parts = new Array<string>(n);
  for (let i = 0; i < n; i++) parts[i] = HEX[bytes[i]];
  return parts.join(' ');
}

/** Lower-case digit pairs without separators, as a file is sent. */
export function bytesToPlainHex(bytes: Uint8Array): string {
  const n = bytes.length;
  const parts = new Array<string>(n);
  for (let i = 0; i < n; i++) parts[i] = HEX_LOWER[bytes[i]];
  return parts.join('');
}

const two = (n: number) => (n < 10 ? '0' : '') + n;

/** Local time of ms as HH:MM:SS.mmm. */
export function formatClock(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

export function appendLineEnding(text: string, ending: LineEnding | string): string {
  if (ending === 'lf') return text + '\n';
  if (ending === 'crlf') return text + '\r\n';
  return text;
}

/** "vs-log-" and the UTC time as year-month-day-hour-minute-second. */
export function defaultLogName(now: Date = new Date()): string {
  const p = [
    now.getUTCFullYear(),
    two(now.getUTCMonth() + 1),
    two(now.getUTCDate()),
    two(now.getUTCHours()),
    two(now.getUTCMinutes()),
    two(now.getUTCSeconds()),
  ];
  return `vs-log-${p.join('-')}.log`;
}

export function loadHistory(): string[] {
  const v = readJson<unknown>(HISTORY_KEY);
  if (!Array.isArray(v) || !v.every((t) => typeof t === 'string')) return [];
  return v.slice(0, HISTORY_MAX) as string[];
}

/** The history with text in front, without its older copy, cut to 20; written at once. */
export function pushHistory(history: string[], text: string): string[] {
  const next = [text, ...history.filter((t) => t !== text)].slice(0, HISTORY_MAX);
  writeText(HISTORY_KEY, JSON.stringify(next));
  return next;
}

/**
 * Received text with every line end made one LF: CR LF and a lone CR (what many devices and
 * terminals send on Enter) alike. `afterCr` says the text before ended in a CR, so an LF that
 * opens this text is the rest of that line end; `endsInCr` tells the same for the next text.
 */
export function joinLineEnds(text: string, afterCr: boolean): { text: string; endsInCr: boolean } {
  // an empty text (the first bytes of a character) leaves the state as it was
  if (text === '') return { text, endsInCr: afterCr };
  const body = afterCr && text.startsWith('\n') ? text.slice(1) : text;
  return { text: body.replace(/\r\n?/g, '\n'), endsInCr: body.endsWith('\r') };
}

// a stamp: "[" optionally "TX ", h or hh ":" mm ":" ss "." ms of two or three digits "]", optional space
const STAMP = /\[(?:TX )?\d{1,2}:\d{2}:\d{2}\.\d{2,3}\] ?/g;

export interface Piece {
  stamp: boolean;
  text: string;
}

/** Cuts text into stamps and the pieces between them (empty pieces left out). */
export function splitStamps(text: string): Piece[] {
  const out: Piece[] = [];
  let last = 0;
  STAMP.lastIndex = 0;
  for (let m = STAMP.exec(text); m; m = STAMP.exec(text)) {
    if (m.index > last) out.push({ stamp: false, text: text.slice(last, m.index) });
    out.push({ stamp: true, text: m[0] });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ stamp: false, text: text.slice(last) });
  return out;
}
