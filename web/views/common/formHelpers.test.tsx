import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, typeInto, unmount, type Mounted } from '../../tests/render';
import { formatFieldValue, formatHexBytes, HexBytesInput, NumberInput, parseHexBytes, stripCopyMark, TextInput } from './formHelpers';

let m: Mounted | null = null;
afterEach(() => {
  if (m) unmount(m);
  m = null;
});

const input = () => m!.host.querySelector('input') as HTMLInputElement;
const commit = (text: string) => {
  typeInto(input(), text);
  act(() => {
    input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
};

describe('parseHexBytes', () => {
  it.each([
    ['AA 55', [0xaa, 0x55]],
    ['0xAA,0x55', [0xaa, 0x55]],
    ['0XaA，0x55', [0xaa, 0x55]],
    ['aa；55', [0xaa, 0x55]],
    ['0xAA；0x55', [0xaa, 0x55]],
    ['A 5', [0x0a, 0x05]],
    ['  ', []],
    ['', []],
    [' ,AA;; 55, ', [0xaa, 0x55]],
    ['AA55', null],
    ['0x', null],
    ['AA 5G', null],
    ['0x0x1', null],
  ])('%j gives %j', (text, bytes) => {
    expect(parseHexBytes(text)).toEqual(bytes);
  });

  it('round-trips with formatHexBytes', () => {
    expect(formatHexBytes([0, 10, 255])).toBe('00 0A FF');
    expect(formatHexBytes([])).toBe('');
    expect(parseHexBytes(formatHexBytes([1, 2, 254]))).toEqual([1, 2, 254]);
  });
});

describe('formatFieldValue and stripCopyMark', () => {
  it.each([
    [1.234567890123e12, 2, '1.23e+12'],
    [0.0000001, 6, '1.0000e-7'],
    [-1.5e12, 2, '-1.50e+12'],
    [0, 2, '0.00'],
    [3.14159, 0, '3'],
    [12.5, 3, '12.500'],
    [NaN, 2, '--'],
    [Infinity, 2, '--'],
    ['7', 2, '--'],
    [undefined, 2, '--'],
  ])('%s with %d decimals gives %s', (x, d, text) => {
    expect(formatFieldValue(x, d)).toBe(text);
  });

  it.each([
    ['温度 (副本)', '温度'],
    ['温度  (副本)  ', '温度'],
    ['温度 (副本) (副本)', '温度 (副本)'],
    ['温度', '温度'],
  ])('%j → %j', (a, b) => expect(stripCopyMark(a)).toBe(b));
});

describe('NumberInput', () => {
  it.each([
    ['12,5', 12.5],
    ['1,000', 1],
    ['-3e2x', -300],
    ['.5', 0.5],
    ['7', 7],
  ])('%j commits %d', (text, v) => {
    const onCommit = vi.fn();
    m = mount(<NumberInput value={2} onCommit={onCommit} />);
    commit(text);
    expect(onCommit).toHaveBeenLastCalledWith(v);
  });

  it('returns to the value on letters only, committing nothing', () => {
    const onCommit = vi.fn();
    m = mount(<NumberInput value={7} onCommit={onCommit} />);
    commit('abc');
    expect(onCommit).not.toHaveBeenCalled();
    expect(input().value).toBe('7');
  });

  it('commits what was typed once: a blur after Enter commits nothing, also where the owner kept its value', () => {
    const onCommit = vi.fn();
    m = mount(<NumberInput value={7} onCommit={onCommit} />);
    commit('0');
    expect(input().value).toBe('7');
    act(() => input().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(onCommit.mock.calls).toEqual([[0]]);
  });

  it('takes a changed value from outside and commits on leaving the box', () => {
    const onCommit = vi.fn();
    m = mount(<NumberInput value={1} onCommit={onCommit} />);
    act(() => m!.root.render(<NumberInput value={2} onCommit={onCommit} />));
    expect(input().value).toBe('2');
    typeInto(input(), '4');
    act(() => input().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(onCommit).toHaveBeenCalledWith(4);
  });
});

describe('TextInput and HexBytesInput', () => {
  it('TextInput commits only a changed text, the empty text included', () => {
    const onCommit = vi.fn();
    m = mount(<TextInput value="a" onCommit={onCommit} />);
    commit('a');
    expect(onCommit).not.toHaveBeenCalled();
    commit('');
    expect(onCommit).toHaveBeenCalledWith('');
  });

  it.each([
    { allowEmpty: true, text: '', bytes: [] as number[] | null },
    { allowEmpty: false, text: '', bytes: null },
    { allowEmpty: false, text: 'AA 5G', bytes: null },
    { allowEmpty: false, text: '0xAA；0x55', bytes: [0xaa, 0x55] },
  ])('allowEmpty $allowEmpty, $text → $bytes', ({ allowEmpty, text, bytes }) => {
    const onCommit = vi.fn();
    m = mount(<HexBytesInput value={[0x0d, 0x0a]} allowEmpty={allowEmpty} onCommit={onCommit} />);
    commit(text);
    if (bytes) {
      expect(onCommit).toHaveBeenCalledWith(bytes);
      expect(input().className).not.toContain('bad');
    } else {
      expect(onCommit).not.toHaveBeenCalled();
      expect(input().className).toBe('input hexbytes bad');
      expect(input().value).toBe('0D 0A');
      act(() => input().dispatchEvent(new FocusEvent('focusin', { bubbles: true })));
      expect(input().className).toBe('input hexbytes');
    }
  });
});
