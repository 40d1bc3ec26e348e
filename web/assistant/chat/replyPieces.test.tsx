import { act } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AssistantMessageBody, MOUNT_CHARS } from './AssistantContent';
import { MarkdownBody } from './Markdown';
import { createPieceCutter, pieceTexts } from './replyPieces';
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

const whole = (text: string) => renderToStaticMarkup(<MarkdownBody text={text} />);
const byPieces = (texts: string[]) =>
  renderToStaticMarkup(
    <>
      {texts.map((t, i) => (
        <MarkdownBody key={i} text={t} />
      ))}
    </>,
  );

let m: Mounted | null = null;
afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

describe('a reply cut into pieces', () => {
  it.each([1, 20, 200])('draws as the whole text does, with pieces of at least %i characters', (size) => {
    const text = Array.from({ length: 4 }, (_, k) => SAMPLE.replace('Title', `Title ${k}`)).join('\n\n');
    const pieces = createPieceCutter(size)(text);
    expect(pieces.starts.length).toBeGreaterThan(1);
    expect(pieceTexts(pieces).join('')).toBe(text);
    expect(byPieces(pieceTexts(pieces))).toBe(whole(text));
  });

  it('cuts a growing text as it cuts the whole, and never changes a piece before the last cut', () => {
    const text = Array.from({ length: 6 }, () => SAMPLE).join('\n\n');
    const cut = createPieceCutter(1);
    let before: string[] = [];
    for (let at = 0; at < text.length; at += 7 + (at % 13)) {
      const texts = pieceTexts(cut(text.slice(0, at)));
      expect(texts.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
      before = texts;
    }
    expect(cut(text).starts).toEqual(createPieceCutter(1)(text).starts);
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
    // each piece in its own unstyled box: the same blocks inside
    const copy = container.cloneNode(true) as HTMLElement;
    for (const box of [...copy.querySelectorAll('.ai-piece')]) box.replaceWith(...box.childNodes);
    const drawn = copy.innerHTML;
    unmount(m);
    m = mount(<MarkdownBody text={text} />);
    // compared as one text: a difference would print the whole reply
    expect(drawn === m.host.innerHTML).toBe(true);
  });
});
