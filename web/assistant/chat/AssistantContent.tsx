// One assistant reply: its reasoning rounds and its answer text as Markdown,
// with output blocks as cards. Model output is untrusted: everything here is
// React text nodes, and a card applies its block only on a button press.
import { Fragment, memo, useCallback, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import { fileTimeStamp } from '../../shell/common/exportImport';
import { pick, useLocale } from '../../shell/i18n';
import { errorText, invoke, shell } from '../../shell/ipc/ipc';
import type { ReplyRound } from './aiChatEngine';
import { splitMarkdownBlocks, type MarkdownSegment } from './markdown';
import { createPieceCutter, fenceClosed, fenceCode, pieceTexts, type Carry, type Pieces } from './replyPieces';
import { MarkdownCodeBlock, MarkdownView } from './Markdown';
import { blockCard, isSharePackCode, PendingBlock, SharePackBlock } from '../cards/OutputCards';
import { useThrottledValue } from './useThrottledValue';
import { meetStraight, roundAnswers } from './roundAnswers';
import { useTimedNote } from '../../shell/ui/useTimedNote';

const NEED_MARKER_RE = /\[\[\s*need\s*:\s*[a-z]+\s*\]\]/gi;
export const THINKING_TICK_MS = 500;
export const REPORT_NOTE_MS = 2600;

/** Whole seconds as "3 秒" or "1 分 15 秒". */
export function formatThinkingTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return pick(`${s} 秒`, `${s} s`);
  return pick(`${Math.floor(s / 60)} 分 ${s % 60} 秒`, `${Math.floor(s / 60)} min ${s % 60} s`);
}

export function ThinkingView({
  text,
  ms,
  startAt,
  live,
  show,
}: {
  text: string;
  ms: number;
  startAt?: number;
  live: boolean;
  show: boolean;
}) {
  const [appeared] = useState(() => Date.now());
  const [, tick] = useState(0);
  useEffect(() => {
    if (!live) return;
    const t = setInterval(() => tick((n) => n + 1), THINKING_TICK_MS);
    return () => clearInterval(t);
  }, [live]);
  if (!text) return null;
  const seconds = live ? Math.max(1, Math.floor((Date.now() - (startAt ?? appeared)) / 1000)) : Math.max(1, Math.floor(ms / 1000));
  if (live) {
    return (
      <div className={show ? 'ai-think live' : 'ai-think live collapsed'}>
        <div className="ai-think-head">
          <span className="ai-think-dot" />
          {pick('思考中 · ', 'Thinking · ') + formatThinkingTime(seconds)}
        </div>
        {show && (
          <div className="ai-reasoning-body">
            {text}
            <span className="ai-caret" />
          </div>
        )}
      </div>
    );
  }
  if (!show) return null;
  return (
    <details className="ai-think done">
      <summary className="ai-think-head">
        <span className="ai-think-chev">▸</span>
        {pick(' 已深度思考（', ' Thought for (') + formatThinkingTime(seconds) + pick('）', ')')}
      </summary>
      <div className="ai-reasoning-body">{text}</div>
    </details>
  );
}

function segmentView(seg: MarkdownSegment, live: boolean, key: number): ReactNode {
  if (seg.kind === 'text') return <MarkdownView key={key} text={seg.text} />;
  // half a block is never applied: its buttons come once the fence closes
  if (!seg.closed && seg.lang.startsWith('velkor-') && live) return <PendingBlock key={key} code={seg.code} />;
  if (isSharePackCode(seg.lang, seg.code, seg.closed)) return <SharePackBlock key={key} code={seg.code} />;
  const card = blockCard(seg.lang, seg.code);
  return card !== null ? <Fragment key={key}>{card}</Fragment> : <MarkdownCodeBlock key={key} lang={seg.lang} code={seg.code} />;
}

/** "保存为 Markdown": the round's text through the save dialog. */
function ReportSave({ content }: { content: string }) {
  const [note, show] = useTimedNote<{ ok: boolean; msg: string }>(REPORT_NOTE_MS);
  const save = async () => {
    let path: string | null;
    try {
      path = await shell.saveDialog({
        title: pick('保存调试报告', 'Save debug report'),
        defaultPath: `velkor-report-${fileTimeStamp()}.md`,
        filters: [{ name: 'Markdown', extensions: ['md'] }],
      });
    } catch (e) {
      show({ ok: false, msg: pick('保存失败：', 'Save failed: ') + errorText(e) });
      return;
    }
    if (!path) return;
    try {
      await invoke('save_text_file', { path, content });
      show({ ok: true, msg: pick('已保存', 'Saved') });
    } catch (e) {
      show({ ok: false, msg: pick('保存失败：', 'Save failed: ') + errorText(e) });
    }
  };
  return (
    <div className="ai-report-save">
      <button type="button" className="btn" onClick={() => void save()}>
        {pick('保存为 Markdown', 'Save as Markdown')}
      </button>
      {note !== null && <span className={note.ok ? 'ai-tpl-ok' : 'ai-tpl-err'}>{note.msg}</span>}
    </div>
  );
}

/**
 * Characters of a long reply drawn in one task at most: when it first shows (its end first, the
 * rest in later tasks), and when it grows faster than the page draws it (a slice per task).
 */
export const MOUNT_CHARS = 30_000;

interface PieceProps {
  text: string;
  /** what the piece carries on from the one before */
  carry: Carry;
  /** what the next piece carries on from this one (null for the last) */
  next: Carry;
  /** the code of the block whose code starts at the given place, all of it */
  codeAt: (code: number) => string;
  live: boolean;
  apart: boolean;
}

/** One piece of a reply: its own fenced blocks and prose, drawn again only when its text changes. */
const ReplyPiece = memo(function ReplyPiece({ text, carry, next, codeAt, live, apart }: PieceProps) {
  useLocale(); // the cards' texts follow a language switch
  const segments = useMemo(
    () => (carry?.kind === 'fence' ? splitMarkdownBlocks('```' + carry.lang + '\n' + text) : splitMarkdownBlocks(text)),
    [text, carry],
  );
  const last = segments.length - 1;
  const openCode = next?.kind === 'fence' ? next.code : -1;
  const whole = useMemo(() => (openCode >= 0 ? () => codeAt(openCode) : undefined), [openCode, codeAt]);
  const from = carry && carry.kind !== 'fence' ? carry : null;
  const onward = next && next.kind !== 'fence' && next.kind !== 'paragraph' ? next : null;
  // A piece between the first and the last is laid out only while it is near the view
  // (content-visibility), so a reply of megabytes costs the page what it shows; such a piece
  // keeps its blocks' margins inside, and the style sheet takes the paragraph's top margin
  // off at its start and after it, so the gap stays that of one flow.
  const className = 'ai-piece' + (apart ? ' ai-piece-apart' : '') + (carry ? ' ai-piece-cont' : '');
  return (
    <div className={className}>
      {segments.map((s, i) => {
        if (s.kind === 'text' && ((i === 0 && from) || (i === last && onward)))
          return <MarkdownView key={i} text={s.text} from={i === 0 ? from : null} onward={i === last ? onward : null} />;
        const goesOn = i === 0 && carry?.kind === 'fence';
        if (s.kind === 'code' && (goesOn || (i === last && whole)))
          return (
            <MarkdownCodeBlock
              key={i}
              lang={s.lang}
              code={s.code}
              goesOn={goesOn}
              whole={i === last ? whole : undefined}
              wrap={(goesOn && carry.inLine) || (i === last && next?.kind === 'fence' && next.inLine)}
            />
          );
        return segmentView(s, live, i);
      })}
    </div>
  );
});

/** Where drawing starts when a reply first shows: its last pieces, up to `MOUNT_CHARS`. */
function firstDrawn(p: Pieces): number {
  let i = p.starts.length - 1;
  while (i > 0 && p.text.length - p.starts[i - 1] <= MOUNT_CHARS) i--;
  return p.starts[i];
}

/** The start of the pieces before `at` that hold up to `MOUNT_CHARS` (drawing goes back to it). */
function sliceBefore(p: Pieces, at: number): number {
  let i = p.starts.indexOf(at);
  if (i < 0) i = p.starts.length;
  let j = Math.max(0, i - 1);
  while (j > 0 && at - p.starts[j - 1] <= MOUNT_CHARS) j--;
  return p.starts[j];
}

/** The end of the pieces that start before `MOUNT_CHARS` after `at` (drawing goes on to it): the next piece's start, else the text's end. */
function sliceAfter(p: Pieces, at: number): number {
  const next = p.starts.find((s) => s >= at + MOUNT_CHARS);
  return next ?? p.text.length;
}

/**
 * The part of a reply drawn, so that no task draws much more than `MOUNT_CHARS` of it: a reply
 * that shows at once (a session switched to, a reload) from its end back to its start, and one
 * that grows faster than the page draws it (a fast stream of a heavy shape, a table of many rows)
 * from where the drawing got to on, a slice per task, while the page stays free between them.
 */
function useDrawnPart(pieces: Pieces): { from: number; to: number } {
  const [from, setFrom] = useState(() => firstDrawn(pieces));
  // where the drawing got to: the end of the pieces drawn
  const drawnTo = useRef(pieces.text.length);
  const [, drawOn] = useReducer((n: number) => n + 1, 0);
  const to = sliceAfter(pieces, drawnTo.current);
  useEffect(() => {
    drawnTo.current = to;
    if (from <= 0 && to >= pieces.text.length) return;
    const t = setTimeout(() => (from > 0 ? setFrom(sliceBefore(pieces, from)) : drawOn()), 0);
    return () => clearTimeout(t);
  }, [from, to, pieces]);
  return { from, to };
}

/** The pieces with those inside a block that is a share pack put back together: its card takes the whole block. */
export function wholeCards(p: Pieces): Pieces {
  const packs = new Map<number, boolean>();
  const isPack = (lang: string, code: number) => {
    let v = packs.get(code);
    if (v === undefined) {
      v = p.text.includes('"velkor-extensions"', code) && isSharePackCode(lang, fenceCode(p.text, code), fenceClosed(p.text, code));
      packs.set(code, v);
    }
    return v;
  };
  const inPack = p.carry.map((c) => c?.kind === 'fence' && (c.lang === '' || c.lang === 'json') && isPack(c.lang, c.code));
  if (!inPack.includes(true)) return p;
  return { text: p.text, starts: p.starts.filter((_, i) => !inPack[i]), carry: p.carry.filter((_, i) => !inPack[i]) };
}

/** One round's answer: need markers hidden, fenced blocks as cards or code, the report's save button. */
export function AssistantMessageBody({ content, scene, live = false }: { content: string; scene?: string; live?: boolean }) {
  const text = content.replace(NEED_MARKER_RE, '').replace(/^\s+/, '');
  const [cut] = useState(createPieceCutter);
  const pieces = wholeCards(cut(text));
  const textRef = useRef(text);
  textRef.current = text;
  const codeAt = useCallback((code: number) => fenceCode(textRef.current, code), []);
  const drawn = useDrawnPart(pieces);
  return (
    <>
      <PiecesView pieces={pieces} drawnFrom={drawn.from} drawnTo={drawn.to} live={live} codeAt={codeAt} />
      {scene === 'report' && <ReportSave content={content} />}
    </>
  );
}

/** The pieces of a reply that start from `drawnFrom` on and before `drawnTo`, the last one `live` while the reply streams. */
export function PiecesView({
  pieces,
  drawnFrom = 0,
  drawnTo = Infinity,
  live = false,
  codeAt,
}: {
  pieces: Pieces;
  drawnFrom?: number;
  drawnTo?: number;
  live?: boolean;
  codeAt: (code: number) => string;
}) {
  const texts = pieceTexts(pieces);
  const last = texts.length - 1;
  return (
    <>
      {texts.map((t, i) => {
        if (pieces.starts[i] < drawnFrom || (pieces.starts[i] >= drawnTo && i > 0)) return null;
        return (
          <ReplyPiece
            key={pieces.starts[i]}
            text={t}
            carry={pieces.carry[i]}
            next={i < last ? pieces.carry[i + 1] : null}
            codeAt={codeAt}
            live={live && i === last}
            apart={i > 0 && i < last}
          />
        );
      })}
    </>
  );
}

export interface AssistantContentProps {
  content: string;
  reasoning?: string;
  rounds?: ReplyRound[];
  scene?: string;
  streaming: boolean;
  showThinking?: boolean;
}

export function AssistantContent({ content, reasoning, rounds, scene, streaming, showThinking = true }: AssistantContentProps) {
  // the engine extends rounds in place, so the shown copy is taken by value (texts are shared, not copied)
  const roundsMark = (rounds ?? []).map((r) => `${r.r.length},${r.c.length},${r.ms},${r.t0 ?? ''}`).join(';');
  const current = useMemo(
    () => ({ content, reasoning: reasoning ?? '', rounds: (rounds ?? []).map((r) => ({ ...r })) }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the rounds change in place: their mark says when
    [content, reasoning, roundsMark],
  );
  const throttled = useThrottledValue(current);
  // An ended reply shows its final text at once: an older copy would draw a block
  // whose closing fence came in the last chunks as a card holding half its text.
  const v = streaming ? throttled : current;
  const list: ReplyRound[] = v.rounds.length ? v.rounds : [{ r: v.reasoning, c: v.content, ms: 0 }];
  const empty = list.every((r) => !r.r && !r.c);
  // the answers as the content holds them; one that goes straight on from the answer before it
  // (a continuation without a separator) is drawn with it as one text, its reasoning after it
  const answers = roundAnswers(v.content, list);
  const drawn: string[] = [];
  const joined: boolean[] = [];
  let into = -1; // the round whose drawn answer an answer going straight on joins
  answers.forEach((a, i) => {
    const straight = into >= 0 && meetStraight(drawn[into], a);
    if (straight) drawn[into] += a;
    drawn.push(straight ? '' : a);
    joined.push(straight);
    if (!straight && a) into = i;
  });
  // the report's save button goes with the last answer
  const sceneAt = joined[list.length - 1] ? into : list.length - 1;
  return (
    <div className="ai-content">
      {list.map((r, i) => {
        const lastRound = i === list.length - 1;
        const thinking = <ThinkingView text={r.r} ms={r.ms} startAt={r.t0} live={streaming && lastRound && !r.c} show={showThinking} />;
        return (
          <div key={i} className="ai-round">
            {!joined[i] && thinking}
            {drawn[i] && <AssistantMessageBody content={drawn[i]} live={streaming} scene={i === sceneAt ? scene : undefined} />}
            {joined[i] && thinking}
          </div>
        );
      })}
      {streaming && empty && <span className="ai-caret" />}
    </div>
  );
}
