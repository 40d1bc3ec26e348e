import { act } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AssistantMessageBody, MOUNT_CHARS, PiecesView, wholeCards } from './AssistantContent';
import { createPieceCutter, fenceCode, pieceTexts } from './replyPieces';
import { mount, unmount, type Mounted } from '../../tests/render';

// Every construct of the subset, with the places where a cut would change the drawing: a fence
// holding blank lines and a heading, a heading straight after a paragraph line, a list and a
// quote ending at a heading, a table, paragraphs after blank lines, a rule and an unclosed fence at the end.
const SAMPLE = [
  '# Title',
  'A paragraph line',
  'that goes on with **bold** and `code`.',
  '',
  '- one',
  '- two',
  '## Straight after the list',
  '> quoted',
  '> still quoted',
  '### After the quote',
  '| a | b |',
  '|---|---|',
  '| 1 | 2 |',
  '',
  'A paragraph after the table',
  'on two lines.',
  '',
  '```c',
  'int x;',
  '',
  '# not a heading',
  '```',
  'After the fence',
  '1. first',
  '2. second',
  '',
  'A paragraph after the list.',
  '',
  'A paragraph after a fence',
  '',
  '---',
  '   ',
  '```',
  'open fence',
  '',
  'still code',
].join('\n');

/**
 * The pieces drawn as a reply draws them, then read back as one flow: a paragraph or a code block
 * carried on in the next piece joined to its start, and the pieces' boxes taken away.
 */
function drawnAsOne(text: string, size: number): string {
  const pieces = wholeCards(createPieceCutter(size)(text));
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(<PiecesView pieces={pieces} codeAt={(code) => fenceCode(text, code)} />);
  return readAsOne(host);
}

function readAsOne(drawn: HTMLElement): string {
  const host = drawn.cloneNode(true) as HTMLElement;
  for (const cont of [...host.querySelectorAll('.ai-piece-cont')]) {
    const before = cont.previousElementSibling!.lastElementChild!;
    const first = cont.firstElementChild!;
    if (first.classList.contains('md-p-cont')) before.append(...first.childNodes);
    else if (first.classList.contains('md-part-cont')) joinRun(before, first);
    else {
      before.querySelector('code')!.append(first.querySelector('code')!.textContent!);
      before.classList.remove('md-code-open');
    }
    first.remove();
    if (!cont.firstChild) cont.remove();
  }
  for (const box of [...host.querySelectorAll('.ai-piece')]) box.replaceWith(...box.childNodes);
  // how a cut table lays out its columns, a cut code line wraps and a numbered list makes room
  // for its numbers (by the longest in each part): the whole text draws these otherwise
  for (const cols of [...host.querySelectorAll('colgroup')]) cols.remove();
  for (const table of [...host.querySelectorAll('.md-table-cut')]) {
    table.classList.remove('md-table-cut');
    table.removeAttribute('style');
  }
  for (const list of [...host.querySelectorAll('ol.md-ol')]) list.removeAttribute('style');
  for (const code of [...host.querySelectorAll('.md-code-wrap')]) code.classList.remove('md-code-wrap');
  host.normalize();
  return host.innerHTML;
}

/** A table, list or quote carried on: its rows, items or lines joined to the part before, which it must go on with. */
function joinRun(before: Element, first: Element): void {
  expect(first.tagName).toBe(before.tagName);
  expect(before.classList.contains('md-part-open')).toBe(true);
  // the joined run goes on where its last part went on
  before.classList.toggle('md-part-open', first.classList.contains('md-part-open'));
  if (first.tagName === 'TABLE') {
    // one head, and every part with the columns of the first
    expect(first.querySelector('thead')).toBeNull();
    expect(first.querySelector('colgroup')!.outerHTML).toBe(before.querySelector('colgroup')!.outerHTML);
    before.querySelector('tbody')!.append(...first.querySelector('tbody')!.childNodes);
    return;
  }
  // a numbered list numbers on from the items before it
  if (first.tagName === 'OL') expect(first.getAttribute('start')).toBe(String(before.children.length + 1));
  before.append(...first.childNodes);
}

// the reference: the whole text drawn at once, as one piece, read the same way
function drawnWhole(text: string): string {
  const host = document.createElement('div');
  host.innerHTML = renderToStaticMarkup(
    <PiecesView pieces={{ text, starts: [0], carry: [null] }} codeAt={(code) => fenceCode(text, code)} />,
  );
  return readAsOne(host);
}

let m: Mounted | null = null;
afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

const logLine = (i: number) =>
  `${String(i).padStart(5, '0')} RX AA 55 0C 00 ${(i & 0xff).toString(16).padStart(2, '0')} temp=23.${i % 10} ok`;
const lines = (n: number) => Array.from({ length: n }, (_, i) => logLine(i)).join('\n');
const row = (i: number) => `| 0x${(i * 2).toString(16).padStart(4, '0')} | REG_${i} | **u16** | 第 ${i} 个寄存器，默认值 ${i * 7} |`;
const TABLE = [
  '| 地址 | 名称 | 类型 | 说明 |',
  '|---|---|---|---|',
  ...Array.from({ length: 400 }, (_, i) => row(i)),
  '',
  'After the table.',
].join('\n');
const NESTED = Array.from({ length: 200 }, (_, i) =>
  [`${i + 1}. group ${i}`, `   - address 0x${i.toString(16)}`, `     * default ${i * 3}`, `   - note ${logLine(i)}`].join('\n'),
).join('\n');
// a base64 dump: one line of letters, digits, "+" and "/"
const BASE64 = Array.from(
  { length: 3000 },
  (_, i) => 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'[(i * 37) % 64],
).join('');
const CJK_TEXT = '帧头长度校验数据字段，温度湿度状态。寄存器地址ひらがなカタカナ한국어';
const CJK = Array.from({ length: 3000 }, (_, i) => CJK_TEXT[(i * 7) % CJK_TEXT.length]).join('');

// texts of every shape a long reply comes in, each with what a cut must not break
// the sizes of the pieces each text is cut into; a code block of many lines would fall into a piece
// a character at one character a piece, so it starts at a size that still cuts at every line
const SIZES = [1, 200, 1000];
const CODE_SIZES = [40, 200, 1000];

const SHAPES: [string, string, number[]?][] = [
  ['paragraphs and every block', Array.from({ length: 4 }, (_, k) => SAMPLE.replace('Title', `Title ${k}`)).join('\n\n')],
  ['plain lines with single line feeds', lines(400)],
  ['one long line of words', Array.from({ length: 3000 }, (_, i) => (i * 7).toString(16)).join(' ')],
  ['one long run without spaces', 'x'.repeat(50) + '0123456789abcdef'.repeat(400)],
  ['one code block of many lines', 'Before\n\n```text\n' + lines(400) + '\n```\n\nAfter', CODE_SIZES],
  ['a code block without a language, left open', '```\n' + lines(300), CODE_SIZES],
  [
    'marks that span lines, a stray mark, lines that look like blocks inside a paragraph',
    [
      lines(40),
      '`code that',
      'goes on` and **bold',
      'across** lines',
      lines(40),
      'a stray * star and a stray ` quote',
      lines(60),
      '---',
      '  | not | a table here |',
      '```not a fence',
      lines(60),
      '1. a list ends the paragraph',
      lines(40),
    ].join('\n'),
  ],
  ['a share pack longer than a piece', '```json\n{"kind": "velkor-extensions",\n' + lines(300) + '\n}\n```\nafter'],
  ['a share pack whose key word comes late', '```\n' + lines(300) + '\n"velkor-extensions"\n```\nafter'],
  ['a card block longer than a piece', 'Card:\n```velkor-card\n' + lines(300) + '\n```\n' + lines(50)],
  [
    'a mix',
    [SAMPLE, lines(200), '```c\n' + lines(200) + '\n```', Array.from({ length: 2000 }, (_, i) => `w${i}`).join(' ')].join('\n\n'),
    CODE_SIZES,
  ],
  ['a table of many rows', TABLE],
  [
    'tables whose rows differ: separator rows inside, fewer and more cells, indented rows, pipes in code spans',
    [
      'Registers:',
      '| 地址 | 名称 | 说明 |',
      '|---|:---:|---|',
      ...Array.from({ length: 150 }, (_, i) =>
        i % 37 === 5 ? '|---|---|---|' : i % 23 === 3 ? `  | ${i} | \`a|b\` |` : i % 19 === 7 ? `| ${i} | x | y | z | extra |` : row(i),
      ),
      'After the table',
      '|--|--|',
      '| only | separators before |',
      ...Array.from({ length: 80 }, (_, i) => row(i)),
    ].join('\n'),
  ],
  [
    'a numbered list',
    Array.from({ length: 500 }, (_, i) => `${i + 1}. 第 ${i + 1} 项：**寄存器** \`0x${i.toString(16)}\` 读数 ${i * 3}`).join('\n'),
  ],
  [
    'a bullet list of both markers',
    Array.from({ length: 500 }, (_, i) => `${i % 3 ? '-' : '*'} item ${i} *note* ${logLine(i)}`).join('\n'),
  ],
  ['nested lists', NESTED],
  [
    'a quote of many lines',
    Array.from({ length: 500 }, (_, i) => (i % 17 === 4 ? '>' : i % 13 === 2 ? `>  - ${i}` : `> ${logLine(i)}`)).join('\n'),
  ],
  [
    'lists, quotes and tables meeting without blank lines, then a heading and a paragraph straight after',
    Array.from({ length: 40 }, (_, k) =>
      [
        `1. first ${k}`,
        `2. second ${k} ${logLine(k)}`,
        `- bullet ${k}`,
        `> quote ${k} ${logLine(k)}`,
        `| ${k} | cell |`,
        '|---|---|',
        `| ${k + 1} | cell |`,
        `10. again ${k}`,
        `### Heading ${k}`,
        `A paragraph ${k} ${logLine(k)}`,
        `- right after a paragraph line ${k}`,
        `> a quote line ${k}`,
        `text after a quote ${k}`,
      ].join('\n'),
    ).join('\n'),
  ],
  ['one long code line', '```text\n' + BASE64 + '\n```\nafter'],
  ['one long code line, left open', 'Dump:\n```\n' + BASE64],
  [
    'a long code line of emoji, combining marks, CJK and CRLF line ends',
    '```\n' +
      Array.from({ length: 1200 }, (_, i) => ['ab', '👩‍👩‍👧', 'é', '中文', '🇨🇳', 'x\u0301', '1️⃣', ' '][i % 8]).join('') +
      '\r\n' +
      BASE64.slice(0, 1000) +
      '\r\n```',
  ],
  ['CJK without spaces', CJK],
  [
    'CJK without spaces, with marks across the cuts and lines',
    Array.from({ length: 8 }, (_, k) => `**${CJK.slice(k * 300, k * 300 + 700)}**${CJK.slice(0, 400)}`).join('\n'),
  ],
];

describe('a reply cut into pieces', () => {
  it.each(SHAPES.flatMap(([name, text, sizes = SIZES]) => sizes.map((size) => [name, size, text] as const)))(
    '%s, pieces of at least %i characters: the pieces are the text, and draw as the whole text does',
    (_name, size, text) => {
      const pieces = createPieceCutter(size)(text);
      expect(pieceTexts(pieces).join('')).toBe(text);
      expect(drawnAsOne(text, size) === drawnWhole(text)).toBe(true);
    },
  );

  it.each([
    ['plain lines', lines(400)],
    ['one long line', Array.from({ length: 3000 }, (_, i) => (i * 7).toString(16)).join(' ')],
    ['one code block', '```text\n' + lines(400) + '\n```'],
    ['a table', TABLE],
    ['a numbered list', SHAPES.find(([n]) => n === 'a numbered list')![1]],
    ['nested lists', NESTED],
    ['a quote', SHAPES.find(([n]) => n === 'a quote of many lines')![1]],
    ['one long code line', '```text\n' + BASE64.repeat(4) + '\n```'],
    ['CJK without spaces', CJK.repeat(4)],
  ])('cuts %s, which it could not before', (_name, text) => {
    expect(createPieceCutter(1000)(text).starts.length).toBeGreaterThan(5);
  });

  it('cuts a growing text as it cuts the whole, and never changes a piece before the last cut', () => {
    const text = [...Array.from({ length: 6 }, () => SAMPLE), ...SHAPES.map(([, t]) => t)].join('\n\n');
    const cut = createPieceCutter(200);
    let before = cut('');
    for (let at = 0; at < text.length; at += 7 + (at % 131)) {
      const now = cut(text.slice(0, at));
      // every piece there was keeps its start and what it carries on (the same value, so it is not drawn again)
      const kept = before.starts.every((start, i) => now.starts[i] === start && now.carry[i] === before.carry[i]);
      if (!kept) expect.fail(`a piece before the last cut changed at ${at}`);
      before = now;
    }
    const whole = createPieceCutter(200)(text);
    expect(cut(text).starts).toEqual(whole.starts);
    expect(cut(text).carry).toEqual(whole.carry);
  });

  it('starts again when the text changes other than at its end', () => {
    const cut = createPieceCutter(1);
    cut('a\n\nb [[need:card]]\n\nc\n');
    const changed = 'a\n\nb\n\nc\nd\n';
    expect(pieceTexts(cut(changed))).toEqual(pieceTexts(createPieceCutter(1)(changed)));
  });
});

describe('a long reply shown at once', () => {
  it('draws its end first and the rest in later tasks, ending as the whole text draws', async () => {
    vi.useFakeTimers();
    const text = Array.from(
      { length: Math.ceil((2.5 * MOUNT_CHARS) / SAMPLE.length) },
      (_, k) => `## Part ${k}\n\n${SAMPLE}\n\`\`\`\n`,
    ).join('\n');
    m = mount(<AssistantMessageBody content={text} />);
    const container = m.host;
    expect(container.textContent).toContain(`Part ${Math.ceil((2.5 * MOUNT_CHARS) / SAMPLE.length) - 1}`);
    expect(container.textContent).not.toContain('Part 0');
    // one slice per task: each task's drawing is committed before the next one runs
    for (let tasks = 0; tasks < 100 && !container.innerHTML.includes('>Part 0<'); tasks++)
      await act(async () => {
        await vi.runOnlyPendingTimersAsync();
      });
    // each piece in its own box: the same blocks inside, read as one flow
    const drawn = readAsOne(container);
    // compared as one text: a difference would print the whole reply
    expect(drawn === drawnWhole(text)).toBe(true);
  });

  it('draws what a growing reply gains beyond a slice in later tasks, from where the drawing got to on', async () => {
    vi.useFakeTimers();
    const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => row(from + i)).join('\n');
    const start = `| 地址 | 名称 | 类型 | 说明 |\n|---|---|---|---|\n${rows(0, 100)}\n`;
    m = mount(<AssistantMessageBody content={start} live />);
    const container = m.host;
    // a stream that outruns the page: three slices' worth at once
    const grown = start + rows(100, Math.ceil((3 * MOUNT_CHARS) / row(0).length));
    await act(async () => m!.root.render(<AssistantMessageBody content={grown} live />));
    const drawnRows = () => container.querySelectorAll('tr').length;
    const first = drawnRows();
    expect(first).toBeGreaterThan(100);
    expect(first).toBeLessThan(grown.split('\n').length - 2);
    let tasks = 0;
    for (; tasks < 100 && !container.textContent!.includes(`REG_${grown.split('\n').length - 4}`); tasks++)
      await act(async () => {
        await vi.runOnlyPendingTimersAsync();
      });
    expect(tasks).toBeGreaterThan(1);
    expect(readAsOne(container) === drawnWhole(grown)).toBe(true);
  });
});
