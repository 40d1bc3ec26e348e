import { describe, expect, it } from 'vitest';
import { hexBytesText, littleEndian, parseFactoryHexBytes, parseNumberField } from './factoryInput';

describe('parseNumberField', () => {
  it.each([
    ['12', 12],
    ['  -7 ', -7],
    ['+5', 5],
    ['0x1F', 31],
    ['0X1f', 31],
    ['-0x10', -16],
    ['12abc', 12],
    ['1.5', 1],
    ['06', 6],
  ])('reads %j as %d', (text, value) => {
    expect(parseNumberField(text, 'x')).toBe(value);
  });

  it.each(['', '  ', 'FF', 'abc', '0x', '-', '.5'])('refuses %j naming the field', (text) => {
    expect(() => parseNumberField(text, '写入值')).toThrow('「写入值」不是有效数字（支持十进制或 0x 十六进制）');
  });
});

describe('parseFactoryHexBytes', () => {
  it('splits on blanks and commas and accepts 0x', () => {
    expect(parseFactoryHexBytes(' AA,55 0x1f ,,\t0 ', 'd')).toEqual([0xaa, 0x55, 0x1f, 0]);
  });

  it('refuses an empty text', () => {
    expect(() => parseFactoryHexBytes(' , ', '帧头')).toThrow('「帧头」内容为空');
  });

  it.each(['AA55', 'ZZ', '100', '-1', 'x1'])('refuses the token %j', (token) => {
    expect(() => parseFactoryHexBytes(`AA ${token}`, '帧内容')).toThrow(`「帧内容」含无效字节：${token}`);
  });
});

describe('hex writers', () => {
  it('writes upper-case pairs and low-first values with two’s complement', () => {
    expect(hexBytesText([0xaa, 5, 0x1e0])).toBe('AA 05 E0');
    expect(littleEndian(-1, 4)).toEqual([0xff, 0xff, 0xff, 0xff]);
    expect(littleEndian(0x80000000, 4)).toEqual([0, 0, 0, 0x80]);
    expect(littleEndian(500, 2)).toEqual([0xf4, 0x01]);
  });
});
