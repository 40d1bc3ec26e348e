// Readers of the values typed into the command factory (integers, hex byte
// lists) and the writers of frame bytes as hex text. A failed read throws an
// error whose message is the sentence shown to the user.
import { pick } from '../../shell/i18n';

const notNumberText = (label: string) =>
  pick(`「${label}」不是有效数字（支持十进制或 0x 十六进制）`, `"${label}" is not a valid number (decimal or 0x hex)`);

/**
 * An integer from a typed text: "0x" (after an optional minus) reads hex, else
 * decimal; reading stops at the first character that does not belong.
 */
export function parseNumberField(text: string, label: string): number {
  const t = String(text ?? '').trim();
  const hex = /^([+-]?)0x([0-9a-f]*)/i.exec(t);
  if (hex) {
    if (!hex[2]) throw new Error(notNumberText(label));
    const v = parseInt(hex[2], 16);
    return hex[1] === '-' ? -v : v;
  }
  const dec = /^[+-]?\d+/.exec(t);
  if (!dec) throw new Error(notNumberText(label));
  return parseInt(dec[0], 10);
}

/** A byte list from hex text: tokens split on blanks and commas, each one byte. */
export function parseFactoryHexBytes(text: string, label: string): number[] {
  const tokens = String(text ?? '')
    .trim()
    .split(/[\s,]+/)
    .filter((t) => t !== '');
  if (tokens.length === 0) throw new Error(pick(`「${label}」内容为空`, `"${label}" is empty`));
  return tokens.map((token) => {
    const m = /^([+-]?)(?:0x)?([0-9a-f]+)/i.exec(token);
    const v = m ? (m[1] === '-' ? -1 : 1) * parseInt(m[2], 16) : NaN;
    if (!(v >= 0 && v <= 255)) {
      throw new Error(pick(`「${label}」含无效字节：${token}`, `"${label}" holds an invalid byte: ${token}`));
    }
    return v;
  });
}

/** The low 8 bits of n as two upper-case hex digits. */
export function hexByte(n: number): string {
  return (n & 0xff).toString(16).toUpperCase().padStart(2, '0');
}

export function hexBytesText(bytes: readonly number[]): string {
  return bytes.map(hexByte).join(' ');
}

/** n bytes of the value's unsigned 32-bit pattern, lowest first (negatives as two's complement). */
export function littleEndian(value: number, n: number): number[] {
  const u = value >>> 0;
  const out: number[] = [];
  for (let k = 0; k < n; k++) out.push(k < 4 ? (u >>> (8 * k)) & 0xff : 0);
  return out;
}
