// The ends of a text cut to a number of UTF-16 units, never inside a surrogate pair.

const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** The last n characters of a text, never starting inside a surrogate pair. */
export function tailOf(text: string | undefined | null, n: number): string {
  if (!text) return '';
  if (text.length <= n) return text;
  const start = text.length - n;
  return text.slice(isLowSurrogate(text.charCodeAt(start)) ? start + 1 : start);
}

/** The first n characters of a text, never ending inside a surrogate pair. */
export function headOf(text: string, n: number): string {
  if (text.length <= n) return text;
  return text.slice(0, isLowSurrogate(text.charCodeAt(n)) ? n - 1 : n);
}
