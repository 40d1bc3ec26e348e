// The checksums that device frames carry, shared by the built-in and the user
// codecs of the command factory. Frames are short, so everything is bitwise.

export type Crc16Variant = 'modbus' | 'ccitt-false' | 'x25';

/** Sum of the bytes modulo 256. */
export function calcSum8(bytes: ArrayLike<number>): number {
  let s = 0;
  for (let i = 0; i < bytes.length; i++) s = (s + bytes[i]) & 0xff;
  return s;
}

/** Sum of the bytes modulo 65536. */
export function calcSum16(bytes: ArrayLike<number>): number {
  let s = 0;
  for (let i = 0; i < bytes.length; i++) s = (s + (bytes[i] & 0xff)) & 0xffff;
  return s;
}

/** XOR of the bytes (0 for none). */
export function calcXor8(bytes: ArrayLike<number>): number {
  let x = 0;
  for (let i = 0; i < bytes.length; i++) x ^= bytes[i] & 0xff;
  return x;
}

/** The two running sums of the flight controller's frames: SC of the bytes, AC of every new SC. */
export function calcAnoScAc(bytes: ArrayLike<number>): { sc: number; ac: number } {
  let sc = 0;
  let ac = 0;
  for (let i = 0; i < bytes.length; i++) {
    sc = (sc + bytes[i]) & 0xff;
    ac = (ac + sc) & 0xff;
  }
  return { sc, ac };
}

interface Crc16Model {
  poly: number;
  init: number;
  reflect: boolean;
  xorOut: number;
}

const CRC16_MODELS: Readonly<Record<Crc16Variant, Crc16Model>> = {
  modbus: { poly: 0x8005, init: 0xffff, reflect: true, xorOut: 0x0000 },
  'ccitt-false': { poly: 0x1021, init: 0xffff, reflect: false, xorOut: 0x0000 },
  x25: { poly: 0x1021, init: 0xffff, reflect: true, xorOut: 0xffff },
};

function reflect16(v: number): number {
  let r = 0;
  for (let i = 0; i < 16; i++) if (v & (1 << i)) r |= 1 << (15 - i);
  return r;
}

/** The 16-bit CRC of one of the three published models. */
export function calcCrc16(variant: Crc16Variant, bytes: ArrayLike<number>): number {
  const m = CRC16_MODELS[variant];
  if (!m) throw new Error(`unknown CRC-16 variant: ${String(variant)}`);
  let crc = m.init;
  if (m.reflect) {
    // Reflected form: shift right with the reversed polynomial.
    const poly = reflect16(m.poly);
    for (let i = 0; i < bytes.length; i++) {
      crc ^= bytes[i] & 0xff;
      for (let b = 0; b < 8; b++) crc = crc & 1 ? (crc >>> 1) ^ poly : crc >>> 1;
    }
  } else {
    for (let i = 0; i < bytes.length; i++) {
      crc ^= (bytes[i] & 0xff) << 8;
      for (let b = 0; b < 8; b++) crc = crc & 0x8000 ? ((crc << 1) ^ m.poly) & 0xffff : (crc << 1) & 0xffff;
    }
  }
  return (crc ^ m.xorOut) & 0xffff;
}
