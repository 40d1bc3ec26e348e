// The card placeholders of send templates, applied after variable interpolation:
// "%d" and "%.2f"-style numbers (or the value's float bytes in hex mode) for
// sliders, "%x" and "%y" for joysticks.

/** A number as a 32-bit float, its four bytes little-endian in upper-case hex pairs. */
export function floatHexText(value: number): string {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, Number(value), true);
  return [0, 1, 2, 3].map((i) => view.getUint8(i).toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

const MAX_PRECISION = 12;
/** From here on toFixed and String write an exponent; every double this large is a whole number. */
const EXPONENT_FROM = 1e21;

/** A finite number in fixed-point notation with p decimals, its digits written out however large. */
function fixedPoint(x: number, p: number): string {
  // toFixed works on the exact binary value, ties away from zero
  if (Math.abs(x) < EXPONENT_FROM) return x.toFixed(p);
  return BigInt(x).toString() + (p > 0 ? `.${'0'.repeat(p)}` : '');
}

function formatNumber(value: number, precision: string | undefined, letter: string): string {
  const x = Number(value);
  if (!Number.isFinite(x)) return String(x);
  // halves toward +infinity for d
  if (letter === 'd') return fixedPoint(Math.round(x), 0);
  return fixedPoint(x, precision === undefined ? 6 : Math.min(MAX_PRECISION, Number(precision)));
}

/** A slider's text: placeholders first, then "%%" becomes "%"; in hex mode only "%%" changes. */
export function formatCardTemplate(template: string, value: number, mode: string): string {
  const t = String(template);
  if (mode === 'hex') return t.split('%%').join(floatHexText(value));
  return t
    .replace(/%\d*(?:\.(\d+))?([df])/g, (_whole, precision: string | undefined, letter: string) => formatNumber(value, precision, letter))
    .split('%%')
    .join('%');
}

/** Two decimals in shortest form: 12.5 stays 12.5, 0.125 gives 0.13, -0.001 gives 0. */
function shortTwoDecimals(v: number): string {
  const x = Number(v);
  if (!Number.isFinite(x)) return String(x);
  return String(Number(x.toFixed(2)) + 0);
}

/** A joystick's text: "%x" and "%y" replaced, nothing else. */
export function formatJoystickTemplate(template: string, x: number, y: number, mode: string): string {
  const f = mode === 'hex' ? floatHexText : shortTwoDecimals;
  return String(template).replace(/%([xy])/g, (_w, axis: string) => f(axis === 'x' ? x : y));
}
