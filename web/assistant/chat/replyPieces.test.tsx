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
    else {
      before.querySelector('code')!.append(first.querySelector('code')!.textContent!);
      before.classList.remove('md-code-open');
    }
    first.remove();
    if (!cont.firstChild) cont.remove();
  }
  for (const box of [...host.querySelectorAll('.ai-piece')]) box.replaceWith(...box.childNodes);
  host.normalize();
  return host.innerHTML;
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

// texts of every shape a long reply comes in, each with what a cut must not break
const SHAPES: [string, string][] = [
  ['paragraphs and every block', Array.from({ length: 4 }, (_, k) => SAMPLE.replace('Title', `Title ${k}`)).join('\n\n')],
  ['plain lines with single line feeds', lines(400)],
  ['one long line of words', Array.from({ length: 3000 }, (_, i) => (i * 7).toString(16)).join(' ')],
  ['one long run without spaces', 'x'.repeat(50) + '0123456789abcdef'.repeat(400)],
  ['one code block of many lines', 'Before\n\n```text\n' + lines(400) + '\n```\n\nAfter'],
  ['a code block without a language, left open', '```\n' + lines(300)],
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
  ['a mix', [SAMPLE, lines(200), '```c\n' + lines(200) + '\n```', Array.from({ length: 2000 }, (_, i) => `w${i}`).join(' ')].join('\n\n')],
];

describe('a reply cut into pieces', () => {
  it.each(SHAPES.flatMap(([name, text]) => [1, 200, 1000].map((size) => [name, size, text] as const)))(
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
  ])('cuts %s, which it could not before', (_name, text) => {
    expect(createPieceCutter(1000)(text).starts.length).toBeGreaterThan(5);
  });

  it('cuts a growing text as it cuts the whole, and never changes a piece before the last cut', () => {
    const text = [...Array.from({ length: 6 }, () => SAMPLE), ...SHAPES.map(([, t]) => t)].join('\n\n');
    const cut = createPieceCutter(200);
    let before: string[] = [];
    for (let at = 0; at < text.length; at += 7 + (at % 131)) {
      const texts = pieceTexts(cut(text.slice(0, at)));
      expect(texts.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
      before = texts;
    }
    expect(cut(text).starts).toEqual(createPieceCutter(200)(text).starts);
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
});
