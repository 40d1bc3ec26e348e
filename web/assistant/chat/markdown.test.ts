import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdownBlocks, splitMarkdownBlocks } from './markdown';

const BT = '```';

describe('splitMarkdownBlocks', () => {
  it.each([
    ['no fence', 'a\nb', [{ kind: 'text', text: 'a\nb' }]],
    ['empty reply', '', [{ kind: 'text', text: '' }]],
    [
      'closed fence between prose',
      `intro\n${BT}velkor-card\n{"a":1}\n\n{"b":2}\n${BT}  \nafter`,
      [
        { kind: 'text', text: 'intro' },
        { kind: 'code', lang: 'velkor-card', code: '{"a":1}\n\n{"b":2}', closed: true },
        { kind: 'text', text: 'after' },
      ],
    ],
    [
      'fence open at the end',
      `x\n${BT} velkor-card \n{"cards":[`,
      [
        { kind: 'text', text: 'x' },
        { kind: 'code', lang: 'velkor-card', code: '{"cards":[', closed: false },
      ],
    ],
    ['no language', `${BT}\ncode\n${BT}`, [{ kind: 'code', lang: '', code: 'code', closed: true }]],
    ['two words after the backticks', `${BT}json title\n{}\n${BT}json x y`, [{ kind: 'text', text: `${BT}json title\n{}\n${BT}json x y` }]],
    ['indented backticks', ` ${BT}js\nx`, [{ kind: 'text', text: ` ${BT}js\nx` }]],
    [
      'a language line inside an open fence',
      `${BT}js\na\n${BT}py\nb\n${BT}`,
      [{ kind: 'code', lang: 'js', code: `a\n${BT}py\nb`, closed: true }],
    ],
  ])('%s', (_n, text, segments) => expect(splitMarkdownBlocks(text)).toEqual(segments));
});

describe('parseMarkdownBlocks', () => {
  it.each([
    [
      'headings 1 to 4',
      '# A\n## B\n#### *C*',
      [
        { kind: 'heading', level: 1, text: 'A' },
        { kind: 'heading', level: 2, text: 'B' },
        { kind: 'heading', level: 4, text: '*C*' },
      ],
    ],
    ['five hashes', '##### x', [{ kind: 'paragraph', text: '##### x' }]],
    ['heading ending in a carriage return', '# x\r', [{ kind: 'paragraph', text: '# x\r' }]],
    ['rules', '---\n  ***  \n-----', [{ kind: 'rule' }, { kind: 'rule' }, { kind: 'rule' }]],
    ['spaced stars', '* * *', [{ kind: 'ul', items: ['* *'] }]],
    [
      'bullets',
      '- a\n  * b\n-c',
      [
        { kind: 'ul', items: ['a', 'b'] },
        { kind: 'paragraph', text: '-c' },
      ],
    ],
    ['numbered list', '3. a\n10. b', [{ kind: 'ol', items: ['a', 'b'] }]],
    ['quote', '> a\n>b\n>  c', [{ kind: 'quote', lines: ['a', 'b', ' c'] }]],
    [
      'paragraph joined by spaces',
      'one\ntwo\nthree\n\nfour',
      [
        { kind: 'paragraph', text: 'one two three' },
        { kind: 'paragraph', text: 'four' },
      ],
    ],
    [
      'paragraph ends where a block begins',
      'text\n- item\ntext\n# h',
      [
        { kind: 'paragraph', text: 'text' },
        { kind: 'ul', items: ['item'] },
        { kind: 'paragraph', text: 'text' },
        { kind: 'heading', level: 1, text: 'h' },
      ],
    ],
    [
      'a lone pipe and a pipe without a second one',
      '|\n| note',
      [
        { kind: 'paragraph', text: '|' },
        { kind: 'paragraph', text: '| note' },
      ],
    ],
    [
      'table',
      '| a | b | c |\n|:--|--:|:--:|\n| 1 | **2** | 3 |\n| x |',
      [{ kind: 'table', header: ['a', 'b', 'c'], rows: [['1', '**2**', '3'], ['x']] }],
    ],
    ['separator rows alone', '|--|--|\n| --- |', []],
    ['blank lines only', '\n  \n\t', []],
  ])('%s', (_n, text, blocks) => expect(parseMarkdownBlocks(text)).toEqual(blocks));
});

describe('parseInline', () => {
  it('finds code, bold and italic left to right', () => {
    expect(parseInline('word **bold** `x*y*` *it*')).toEqual([
      { kind: 'text', text: 'word ' },
      { kind: 'strong', text: 'bold' },
      { kind: 'text', text: ' ' },
      { kind: 'code', text: 'x*y*' },
      { kind: 'text', text: ' ' },
      { kind: 'em', text: 'it' },
    ]);
  });

  it.each([
    ['unclosed marks', 'a ** b ` c', [{ kind: 'text', text: 'a ** b ` c' }]],
    [
      'no nesting',
      '**a *b* c**',
      [
        { kind: 'text', text: '*' },
        { kind: 'em', text: 'a ' },
        { kind: 'text', text: 'b' },
        { kind: 'em', text: ' c' },
        { kind: 'text', text: '*' },
      ],
    ],
    ['empty spans', '``**** x', [{ kind: 'text', text: '``**** x' }]],
    ['no links or underscores', '[a](http://x) _b_ ![i](y)', [{ kind: 'text', text: '[a](http://x) _b_ ![i](y)' }]],
  ])('%s', (_n, text, pieces) => expect(parseInline(text)).toEqual(pieces));
});
