import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';
import { COPIED_MS, MarkdownBody, MarkdownCodeBlock } from './Markdown';

let m: Mounted | null = null;
const show = (node: React.ReactNode) => (m = mount(node)).host;

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const BT = '```';

describe('MarkdownBody', () => {
  it('renders each block kind with its class', () => {
    const host = show(
      <MarkdownBody
        text={[
          '# Title',
          '## Sub',
          '---',
          '| h1 | h2 |',
          '|----|----|',
          '| a | **b** |',
          '- x',
          '- y',
          '1. one',
          '> quoted',
          'plain `code` *em*',
          `${BT}js`,
          'let a = 1;',
          BT,
        ].join('\n')}
      />,
    );
    const classes = [...host.children].map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
    expect(classes).toEqual([
      'h1.md-h md-h1',
      'h2.md-h md-h2',
      'hr.md-hr',
      'table.md-table',
      'ul.md-ul',
      'ol.md-ol',
      'blockquote.md-quote',
      'p.md-p',
      'div.md-codeblock',
    ]);
    expect([...host.querySelectorAll('th')].map((e) => e.textContent)).toEqual(['h1', 'h2']);
    expect(host.querySelector('td strong')?.textContent).toBe('b');
    expect(host.querySelector('.md-p code.md-code')?.textContent).toBe('code');
    expect(host.querySelector('.md-p em')?.textContent).toBe('em');
    expect(host.querySelector('.md-codeblock pre')?.textContent).toBe('let a = 1;');
    expect(host.querySelector('.md-code-head span')?.textContent).toBe('js');
  });

  it('shows markup and script text as text, never as elements or links', () => {
    const evil = '<script>alert(1)</script> <img src=x onerror=alert(2)> [a](javascript:alert(3)) <b>**x**</b>';
    const host = show(<MarkdownBody text={`${evil}\n\n${BT}html\n<script>alert(4)</script>`} />);
    expect(host.querySelectorAll('script, img, a, b')).toHaveLength(0);
    expect(host.querySelector('.md-p')?.textContent).toBe(
      '<script>alert(1)</script> <img src=x onerror=alert(2)> [a](javascript:alert(3)) <b>x</b>',
    );
    expect(host.querySelector('pre')?.textContent).toBe('<script>alert(4)</script>');
  });

  it('shows an unclosed code block with the code so far', () => {
    const host = show(<MarkdownBody text={`start\n${BT}\npartial`} />);
    expect(host.querySelector('.md-p')?.textContent).toBe('start');
    expect(host.querySelector('.md-code-head span')?.textContent).toBe('代码');
    expect(host.querySelector('pre')?.textContent).toBe('partial');
  });
});

describe('MarkdownCodeBlock copy button', () => {
  let writeText: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
  });

  const press = async (host: HTMLElement) => {
    await act(async () => (host.querySelector('.md-copy') as HTMLButtonElement).click());
  };

  it('reads 已复制 for 1200 ms after a successful copy', async () => {
    vi.useFakeTimers();
    const host = show(<MarkdownCodeBlock lang="c" code="x = 1;" />);
    const label = () => host.querySelector('.md-copy')?.textContent;
    expect(label()).toBe('复制');
    await press(host);
    expect(writeText).toHaveBeenCalledWith('x = 1;');
    expect(label()).toBe('已复制');
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(label()).toBe('已复制');
    act(() => vi.advanceTimersByTime(1));
    expect(label()).toBe('复制');
  });

  it('changes nothing when the clipboard refuses', async () => {
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    const host = show(<MarkdownCodeBlock lang="" code="x" />);
    await press(host);
    expect(host.querySelector('.md-copy')?.textContent).toBe('复制');
  });
});
