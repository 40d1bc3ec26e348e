import { describe, expect, it } from 'vitest';
import { calcAnoScAc, calcCrc16, calcSum16, calcSum8, calcXor8 } from './checksums';

const digits = [...'123456789'].map((c) => c.charCodeAt(0));

describe('checksums', () => {
  it.each([
    ['modbus', 0x4b37],
    ['ccitt-false', 0x29b1],
    ['x25', 0x906e],
  ] as const)('CRC-16 %s of "123456789" is its published check value', (variant, check) => {
    expect(calcCrc16(variant, digits)).toBe(check);
  });

  it('CRC-16/MODBUS of a read request matches the frame devices expect', () => {
    // 01 03 00 00 00 0A is sent with C5 CD (low byte first).
    expect(calcCrc16('modbus', [0x01, 0x03, 0x00, 0x00, 0x00, 0x0a])).toBe(0xcdc5);
  });

  it('CRC-16 of no bytes is the initial value after the final XOR', () => {
    expect(calcCrc16('modbus', [])).toBe(0xffff);
    expect(calcCrc16('x25', [])).toBe(0x0000);
  });

  it('sums and XOR wrap and start at 0', () => {
    expect(calcSum8([0xaa, 0x55, 0x01])).toBe(0x00);
    expect(calcSum8([])).toBe(0);
    expect(calcSum16([0xff, 0xff, 0x02])).toBe(0x0200);
    expect(calcXor8([])).toBe(0);
    expect(calcXor8([0xaa, 0xff, 0xe0, 0x0b])).toBe(0xaa ^ 0xff ^ 0xe0 ^ 0x0b);
  });

  it('SC+AC over a parameter read frame', () => {
    expect(calcAnoScAc([0xaa, 0x05, 0xe1, 0x02, 0x0a, 0x00])).toEqual({ sc: 0x9c, ac: 0xb3 });
  });
});
