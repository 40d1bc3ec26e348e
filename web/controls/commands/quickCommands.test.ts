import { describe, expect, it } from 'vitest';
import type { Command } from './commandLibrary';
import { formatHexByte, normalizeHexText, placeTip, tipBody } from './quickCommands';

const cmd = (patch: Partial<Command>): Command => ({
  id: 'c',
  name: 'c',
  template: '',
  sendMode: 'ascii',
  note: '',
  script: '',
  scriptEnabled: false,
  ...patch,
});

describe('tip texts', () => {
  it.each([
    ['ff,aa 0x69', 'FF AA 69'],
    ['  0X1ff ,, zz 7g  ', 'FF 00 07'],
    ['', ''],
  ])('normalizes the hex text %j', (text, out) => {
    expect(normalizeHexText(text)).toBe(out);
  });

  it('writes the low 8 bits of a number', () => {
    expect([formatHexByte(5), formatHexByte(0x1ab), formatHexByte(-1)]).toEqual(['05', 'AB', 'FF']);
  });

  it.each([
    [cmd({ sendMode: 'hex', template: 'ff,aa 0x69' }), { text: 'FF AA 69', bytes: 3 }],
    [cmd({ template: '你好?' }), { text: '你好?', bytes: 7 }],
    [cmd({ scriptEnabled: true, script: '   ', template: 'x' }), { text: 'x', bytes: 1 }],
    [cmd({ scriptEnabled: true, script: 'send("a")' }), null],
  ])('counts what a command sends (%#)', (c, body) => {
    expect(tipBody(c)).toEqual(body);
  });
});

describe('tip placement', () => {
  const chip = (top: number, left = 400) => ({ left, right: left + 60, top, bottom: top + 20 });
  it.each([
    ['above a chip low in the window', chip(151), 100, 1000, { x: 430, y: 143, above: true }],
    ['below a chip 150 px from the top', chip(150), 100, 1000, { x: 430, y: 178, above: false }],
    ['clamped at the left edge', chip(300, 0), 100, 1000, { x: 130, y: 292, above: true }],
    ['clamped at the right edge', chip(300, 960), 100, 1000, { x: 870, y: 292, above: true }],
    ['divided by the zoom before clamping', chip(300, 1170), 125, 1250, { x: 870, y: 233.6, above: true }],
    ['at zoom 1 when the setting is empty', chip(300), 0, 1000, { x: 430, y: 292, above: true }],
  ])('stands %s', (_, rect, zoom, width, place) => {
    const got = placeTip(rect, zoom, width);
    expect(got.above).toBe(place.above);
    expect(got.x).toBeCloseTo(place.x);
    expect(got.y).toBeCloseTo(place.y);
  });
});
