// One assistant reply: its reasoning rounds and its answer text as Markdown.
// Model output is untrusted, so everything here goes through MarkdownBody,
// which renders React text nodes only.
import { useEffect, useState } from 'react';
import { pick } from '../shell/i18n';
import type { ReplyRound } from './aiChatEngine';
import { MarkdownBody } from './Markdown';
import { useThrottledValue } from './useThrottledValue';

const NEED_MARKER_RE = /\[\[\s*need\s*:\s*[a-z]+\s*\]\]/gi;
export const THINKING_TICK_MS = 500;

/** Whole seconds as "3 秒" or "1 分 15 秒". */
export function formatThinkingTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return pick(`${s} 秒`, `${s} s`);
  return pick(`${Math.floor(s / 60)} 分 ${s % 60} 秒`, `${Math.floor(s / 60)} min ${s % 60} s`);
}

export function ThinkingView({ text, ms, startAt, live, show }: { text: string; ms: number; startAt?: number; live: boolean; show: boolean }) {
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
      <div className="ai-think live">
        <div className="ai-think-head">
          <span className="ai-think-dot" />
          {pick('思考中 · ', 'Thinking · ') + formatThinkingTime(seconds)}
        </div>
        {show && (
          <div className="ai-think-text">
            {text}
            <span className="ai-caret" />
          </div>
        )}
      </div>
    );
  }
  if (!show) return null;
  return (
    <details className="ai-think">
      <summary>{'▸' + pick(' 已深度思考（', ' Thought for (') + formatThinkingTime(seconds) + pick('）', ')')}</summary>
      <div className="ai-think-text">{text}</div>
    </details>
  );
}

export function AssistantMessageBody({ content }: { content: string }) {
  return <MarkdownBody text={content.replace(NEED_MARKER_RE, '').replace(/^\s+/, '')} />;
}

export interface AssistantContentProps {
  content: string;
  reasoning?: string;
  rounds?: ReplyRound[];
  scene?: string;
  streaming: boolean;
  showThinking?: boolean;
}

export function AssistantContent({ content, reasoning, rounds, streaming, showThinking = true }: AssistantContentProps) {
  // the engine extends rounds in place, so the shown copy is taken by value
  const shown = useThrottledValue(
    JSON.stringify({ content, reasoning: reasoning ?? '', rounds: rounds ?? [] }),
  );
  const v = JSON.parse(shown) as { content: string; reasoning: string; rounds: ReplyRound[] };
  const list: ReplyRound[] = v.rounds.length ? v.rounds : [{ r: v.reasoning, c: v.content, ms: 0 }];
  return (
    <div className="ai-content">
      {list.map((r, i) => {
        const lastRound = i === list.length - 1;
        return (
          <div key={i} className="ai-round">
            <ThinkingView text={r.r} ms={r.ms} startAt={r.t0} live={streaming && lastRound && !r.c} show={showThinking} />
            {r.c && <AssistantMessageBody content={r.c} />}
          </div>
        );
      })}
    </div>
  );
}
