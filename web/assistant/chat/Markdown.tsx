// The assistant's Markdown as React elements. Every piece of model text ends
// up as a text node: no raw HTML, no links, no images.
import { useMemo, type ReactNode } from 'react';
import { pick, translate, useLocale } from '../../shell/i18n';
import { parseInline, parseMarkdownBlocks, splitMarkdownBlocks, type MarkdownBlock } from './markdown';
import { useTimedNote } from '../../shell/ui/useTimedNote';
import './markdown.css';

export const COPIED_MS = 1200;

export function renderInlineMarkdown(text: string): ReactNode[] {
  return parseInline(text).map((p, i) => {
    switch (p.kind) {
      case 'code':
        return (
          <code key={i} className="md-code">
            {p.text}
          </code>
        );
      case 'strong':
        return <strong key={i}>{p.text}</strong>;
      case 'em':
        return <em key={i}>{p.text}</em>;
      default:
        return p.text;
    }
  });
}

/** How a drawn text goes on from the one before it: a paragraph carried on, after a space (a line feed) or straight on. */
export type GoesOn = 'space' | 'straight' | null;

function Block({ block, goesOn = null }: { block: MarkdownBlock; goesOn?: GoesOn }) {
  switch (block.kind) {
    case 'heading': {
      const Tag = `h${block.level}` as 'h1' | 'h2' | 'h3' | 'h4';
      return <Tag className={`md-h ${block.level === 1 ? 'md-h1' : 'md-h2'}`}>{renderInlineMarkdown(block.text)}</Tag>;
    }
    case 'rule':
      return <hr className="md-hr" />;
    case 'table':
      return (
        <table className="md-table">
          <thead>
            <tr>
              {block.header.map((c, i) => (
                <th key={i}>{renderInlineMarkdown(c)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.map((r, ri) => (
              <tr key={ri}>
                {r.map((c, i) => (
                  <td key={i}>{renderInlineMarkdown(c)}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    case 'ul':
    case 'ol': {
      const Tag = block.kind;
      return (
        <Tag className={`md-${block.kind}`}>
          {block.items.map((item, i) => (
            <li key={i}>{renderInlineMarkdown(item)}</li>
          ))}
        </Tag>
      );
    }
    case 'quote':
      return (
        <blockquote className="md-quote">
          {block.lines.map((l, i) => (
            <div key={i}>{renderInlineMarkdown(l)}</div>
          ))}
        </blockquote>
      );
    case 'paragraph':
      return goesOn ? (
        <p className="md-p md-p-cont">
          {goesOn === 'space' ? ' ' : null}
          {renderInlineMarkdown(block.text)}
        </p>
      ) : (
        <p className="md-p">{renderInlineMarkdown(block.text)}</p>
      );
  }
}

/** Prose without fences; `goesOn`: its first paragraph carries on the one drawn before it. */
export function MarkdownView({ text, goesOn = null }: { text: string; goesOn?: GoesOn }) {
  const blocks = useMemo(() => parseMarkdownBlocks(text), [text]);
  return (
    <>
      {blocks.map((b, i) => (
        <Block key={i} block={b} goesOn={i === 0 ? goesOn : null} />
      ))}
    </>
  );
}

export interface CodeBlockParts {
  /** the block goes on in the next drawn part: its copy button copies `whole()` */
  whole?: () => string;
  /** the block carries on the one drawn before it: no head */
  goesOn?: boolean;
}

/** One code block with its copy button; a long block may be drawn in parts, one after the other. */
export function MarkdownCodeBlock({ lang, code, whole, goesOn = false }: { lang: string; code: string } & CodeBlockParts) {
  useLocale();
  const [copied, showCopied] = useTimedNote<true>(COPIED_MS);
  const copy = () => {
    navigator.clipboard?.writeText(whole ? whole() : code).then(
      () => showCopied(true),
      // a refused write leaves the button as it was
      () => undefined,
    );
  };
  const parts = (whole ? ' md-code-open' : '') + (goesOn ? ' md-code-cont' : '');
  return (
    <div className={'md-codeblock' + parts}>
      {!goesOn && (
        <div className="md-code-head">
          <span>{lang || pick('代码', 'Code')}</span>
          <button type="button" className="md-copy" onClick={copy}>
            {copied ? pick('已复制', 'Copied') : translate('c.copy')}
          </button>
        </div>
      )}
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}

/** A whole reply: fenced segments as code blocks, the rest as prose. */
export function MarkdownBody({ text }: { text: string }) {
  const segments = useMemo(() => splitMarkdownBlocks(text), [text]);
  return (
    <>
      {segments.map((s, i) =>
        s.kind === 'code' ? <MarkdownCodeBlock key={i} lang={s.lang} code={s.code} /> : <MarkdownView key={i} text={s.text} />,
      )}
    </>
  );
}
