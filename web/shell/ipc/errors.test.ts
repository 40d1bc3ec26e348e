// The one rule of the page's error texts, for every kind of value a call can reject with or a
// script can throw.
import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

describe('errorText', () => {
  it.each([
    ['a text as it is', '串口未连接', '串口未连接'],
    ['the back end’s sentence without its "Error: "', 'Error:  搜索内容为空', '搜索内容为空'],
    ['an error’s message', new Error('读取失败'), '读取失败'],
    ['an error without a message by its kind', new TypeError(''), 'TypeError'],
    ['an error-like object’s message', { message: '超时' }, '超时'],
    ['any other value as text', 42, '42'],
    ['a value that refuses to become text', Object.create(null) as object, '[object Object]'],
  ])('shows %s', (_what, e, shown) => {
    expect(errorText(e)).toBe(shown);
  });

  it('puts an error’s kind in front when asked, and only an error’s', () => {
    expect(errorText(new RangeError('too far'), { kind: true })).toBe('RangeError: too far');
    expect(errorText(new TypeError(''), { kind: true })).toBe('TypeError');
    expect(errorText('plain', { kind: true })).toBe('plain');
  });
});
