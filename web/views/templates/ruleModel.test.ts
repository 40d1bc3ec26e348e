// The rule model's own readings: the parser's refusals in the page's words, field sizes.
import { describe, expect, it } from 'vitest';
import { fieldByteSize, readRefusals, refusalText } from './ruleModel';

describe("the parser's refusals in the page's words", () => {
  const refusal = (code: string, key: string, text = '', expected = '') => ({ code, template: 0, key, text, expected });
  it.each([
    [
      refusal('invalid_type', 'boundary.maxLength', 'invalid type: string "abc", expected u64', 'u64'),
      '模板「X」的 maxLength：类型不对，应为非负整数',
    ],
    [
      refusal('invalid_type', 'boundary.discs', 'invalid type: null, expected a sequence', 'a sequence'),
      '模板「X」的 discs：类型不对，应为列表',
    ],
    [
      refusal('invalid_value', 'fields[2].offset', 'invalid value: integer `-1`, expected u64', 'u64'),
      '模板「X」的 fields[2].offset：超出范围，应为非负整数',
    ],
    [refusal('missing_field', 'boundary'), '模板「X」的 boundary：缺少此项'],
    [
      refusal('invalid_type', '', 'invalid type: integer `7`, expected struct FrameTemplate', 'struct FrameTemplate'),
      '模板「X」：类型不对，应为对象',
    ],
    [refusal('field_offset', 'fields[0].offset', '字段[v]偏移70超出最大帧长'), '模板「X」的 fields[0].offset：字段[v]偏移70超出最大帧长'],
  ])('%j', (r, want) => {
    expect(refusalText(r, 'X')).toBe(want);
  });

  it('reads only well-formed refusals from the answer', () => {
    expect(readRefusals([{ code: 'max_length', template: 1, key: 'boundary.maxLength', text: 't', expected: '' }, 5, null])).toEqual([
      { code: 'max_length', template: 1, key: 'boundary.maxLength', text: 't', expected: '' },
    ]);
    expect(readRefusals({})).toEqual([]);
    expect(readRefusals([{ code: 'x', template: -1 }])[0].template).toBeNull();
  });
});

describe('fieldByteSize', () => {
  it.each([
    { f: { type: 'csv', size: 9 }, n: 1 },
    { f: { type: 'uint16', size: 9 }, n: 2 },
    { f: { type: 'ascii', size: 5 }, n: 5 },
    { f: { type: 'ascii' }, n: 4 },
    { f: { type: 'bcd' }, n: 2 },
    { f: { type: 'uint8', disc: [1, 2, 3] }, n: 3 },
  ])('$f.type → $n', ({ f, n }) => {
    expect(fieldByteSize(f)).toBe(n);
  });
});
