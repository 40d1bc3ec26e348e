// The assistant's Markdown as React elements. Every piece of model text ends
// up as a text node: no raw HTML, no links, no images.
import { memo, useMemo, type ReactNode } from 'react';
import { pick, translate, useLocale } from '../../shell/i18n';
import { parseInline, parseMarkdownBlocks, splitMarkdownBlocks, type MarkdownBlock, type PartJoin, type RunJoin } from './markdown';
import { useTimedNote } from '../../shell/ui/useTimedNote';
import './markdown.css';

export const COPIED_MS = 1200;

export function renderInlineMarkdown(text: string): ReactNode {
  const pieces = parseInline(text);
  // plain text as the element's one child: no list for React to go through
  if (pieces.length === 1 && pieces[0].kind === 'text') return pieces[0].text;
  return pieces.map((p, i) => {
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

/** A run's block in a text drawn in parts: the join it carries on from the part before, the one it goes on with in the next. */
interface BlockParts {
  from?: RunJoin | null;
  onward?: RunJoin | null;
}

/** The classes of a run's block that a part before or after it goes on with: drawn as one with them. */
const partClasses = ({ from, onward }: BlockParts) => (from ? ' md-part-cont' : '') + (onward ? ' md-part-open' : '');

/** A cut table's parts lay their columns out alike: the same widths, whatever the cells of each part. */
function cutTableLayout(widths: number[]) {
  // each cell's padding and border take about three letters
  const total = widths.reduce((sum, w) => sum + w + 3, 0);
  return {
    style: { width: `min(100%, ${total}ch)` },
    cols: widths.map((w, i) => <col key={i} style={{ width: `${(((w + 3) / total) * 100).toFixed(3)}%` }} />),
  };
}

function TableBlock({ block, from, onward }: { block: Extract<MarkdownBlock, { kind: 'table' }> } & BlockParts) {
  const widths = from?.kind === 'table' ? from.widths : onward?.kind === 'table' ? onward.widths : null;
  const cut = widths ? cutTableLayout(widths) : null;
  return (
    <table className={'md-table' + (cut ? ' md-table-cut' : '') + partClasses({ from, onward })} style={cut?.style}>
      {cut && <colgroup>{cut.cols}</colgroup>}
      {block.header && (
        <thead>
          <tr>
            {block.header.map((c, i) => (
              <th key={i}>{renderInlineMarkdown(c)}</th>
            ))}
          </tr>
        </thead>
      )}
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
}

/** A numbered list whose numbers are longer than two digits makes room for them beside its items. */
function numberRoom(block: Extract<MarkdownBlock, { kind: 'ul' | 'ol' }>, start = 1) {
  const digits = String(start + block.items.length - 1).length;
  return block.kind === 'ol' && digits > 2 ? { paddingLeft: `calc(${digits}ch + 1em)` } : undefined;
}

// a block is drawn again only when it or how it meets the parts beside it changes (not when the
// piece holding it stops being a long reply's last)
const Block = memo(function Block({
  block,
  goesOn = null,
  from = null,
  onward = null,
}: { block: MarkdownBlock; goesOn?: GoesOn } & BlockParts) {
  switch (block.kind) {
    case 'heading': {
      const Tag = `h${block.level}` as 'h1' | 'h2' | 'h3' | 'h4';
      return <Tag className={`md-h ${block.level === 1 ? 'md-h1' : 'md-h2'}`}>{renderInlineMarkdown(block.text)}</Tag>;
    }
    case 'rule':
      return <hr className="md-hr" />;
    case 'table':
      return <TableBlock block={block} from={from} onward={onward} />;
    case 'ul':
    case 'ol': {
      const Tag = block.kind;
      // a numbered list carried on numbers on from the items drawn before
      const start = from?.kind === 'ol' ? from.start : undefined;
      return (
        <Tag className={`md-${block.kind}` + partClasses({ from, onward })} start={start} style={numberRoom(block, start)}>
          {block.items.map((item, i) => (
            <li key={i}>{renderInlineMarkdown(item)}</li>
          ))}
        </Tag>
      );
    }
    case 'quote':
      return (
        <blockquote className={'md-quote' + partClasses({ from, onward })}>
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
});

/**
 * Prose without fences. Drawn in parts (a long reply's pieces): `from`, what its first lines carry
 * on from the part before it (a paragraph, or a table, list or quote); `onward`, the run its last
 * lines go on with in the next part.
 */
export function MarkdownView({ text, from = null, onward = null }: { text: string; from?: PartJoin | null; onward?: RunJoin | null }) {
  const carried = from && from.kind !== 'paragraph' ? from : null;
  const blocks = useMemo(() => parseMarkdownBlocks(text, carried?.kind ?? null), [text, carried?.kind]);
  const goesOn: GoesOn = from?.kind === 'paragraph' ? (from.space ? 'space' : 'straight') : null;
  const last = blocks.length - 1;
  return (
    <>
      {blocks.map((b, i) => (
        <Block
          key={i}
          block={b}
          goesOn={i === 0 ? goesOn : null}
          from={i === 0 ? carried : null}
          onward={i === last && b.kind !== 'paragraph' ? onward : null}
        />
      ))}
    </>
  );
}

export interface CodeBlockParts {
  /** the block goes on in the next drawn part: its copy button copies `whole()` */
  whole?: () => string;
  /** the block carries on the one drawn before it: no head */
  goesOn?: boolean;
  /** a line of the block is cut between this part and the one before or after it: lines wrap, so the cut reads as a wrap */
  wrap?: boolean;
}

/** One code block with its copy button; a long block may be drawn in parts, one after the other. */
export function MarkdownCodeBlock({ lang, code, whole, goesOn = false, wrap = false }: { lang: string; code: string } & CodeBlockParts) {
  useLocale();
  const [copied, showCopied] = useTimedNote<true>(COPIED_MS);
  const copy = () => {
    navigator.clipboard?.writeText(whole ? whole() : code).then(
      () => showCopied(true),
      // a refused write leaves the button as it was
      () => undefined,
    );
  };
  const parts = (whole ? ' md-code-open' : '') + (goesOn ? ' md-code-cont' : '') + (wrap ? ' md-code-wrap' : '');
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
