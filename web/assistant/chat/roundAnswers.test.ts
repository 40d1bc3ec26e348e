import { describe, expect, it } from 'vitest';
import { meetStraight, roundAnswers } from './roundAnswers';

// A reply as the engine builds it: its rounds keep each part as it streamed, its content loses
// the need markers and the white space before them when the next part is asked for.
function reply(parts: { r?: boolean; c: string }[]) {
  const rounds: { c: string }[] = [];
  let content = '';
  parts.forEach((p, i) => {
    if (i > 0) content = content.replace(/\[\[\s*need\s*:\s*[a-z]+\s*\]\]/gi, '').replace(/\s+$/, '');
    if (p.r || rounds.length === 0) rounds.push({ c: '' });
    rounds[rounds.length - 1].c += p.c;
    content += p.c;
  });
  return { content, rounds };
}

describe('the answers of a reply as drawn', () => {
  it.each([
    ['one part', [{ c: 'Hello **there**' }], ['Hello **there**']],
    ['a continuation in the same round', [{ c: '先看规范。\n[[need:card]]' }, { c: '规范已读。' }], ['先看规范。规范已读。']],
    [
      'a continuation after a line feed',
      [{ c: '先看规范。\n[[need:card]]\n' }, { c: '\n```velkor-card\n{}\n```' }],
      ['先看规范。\n```velkor-card\n{}\n```'],
    ],
    [
      'a continuation with reasoning of its own',
      [{ c: '先看规范。\n[[need:card]]' }, { r: true, c: '规范已读。' }],
      ['先看规范。', '规范已读。'],
    ],
    [
      'two continuations, the second with reasoning',
      [{ c: 'A [[need:card]]' }, { c: 'B\n[[need:codec]]' }, { r: true, c: 'need C' }],
      ['AB', 'need C'],
    ],
  ])('%s: each round a stretch of the content, together the content', (_name, parts, want) => {
    const { content, rounds } = reply(parts);
    const answers = roundAnswers(content, rounds);
    expect(answers).toEqual(want);
    expect(answers.join('')).toBe(content);
  });

  it('joins answers that meet with nothing between them', () => {
    expect(meetStraight('先看规范。', '规范已读。')).toBe(true);
    expect(meetStraight('先看规范。\n', '规范已读。')).toBe(false);
    expect(meetStraight('先看规范。', ' 规范已读。')).toBe(false);
    expect(meetStraight('', '规范已读。')).toBe(false);
  });
});
