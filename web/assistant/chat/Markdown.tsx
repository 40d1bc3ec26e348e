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

function Block({ block }: { block: MarkdownBlock }) {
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
      return <p className="md-p">{renderInlineMarkdown(block.text)}</p>;
  }
}

/** Prose without fences. */
export function MarkdownView({ text }: { text: string }) {
  const blocks = useMemo(() => parseMarkdownBlocks(text), [text]);
  return (
    <>
      {blocks.map((b, i) => (
        <Block key={i} block={b} />
      ))}
    </>
  );
}

/** One code block with its copy button. */
export function MarkdownCodeBlock({ lang, code }: { lang: string; code: string }) {
  useLocale();
  const [copied, showCopied] = useTimedNote<true>(COPIED_MS);
  const copy = () => {
    navigator.clipboard?.writeText(code).then(
      () => showCopied(true),
      // a refused write leaves the button as it was
      () => undefined,
    );
  };
  return (
    <div className="md-codeblock">
      <div className="md-code-head">
        <span>{lang || pick('代码', 'Code')}</span>
        <button type="button" className="md-copy" onClick={copy}>
          {copied ? pick('已复制', 'Copied') : translate('c.copy')}
        </button>
      </div>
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
