// The assistant's conversations as kept data: their shape, the token totals,
// the deferred save, search and the Markdown export (storage of the sessions:
// sessionStorage). Nothing here holds state; the engine owns the lists.
import { pick } from '../../shell/i18n';
import { readText, writeJson } from '../../shell/storage';
import { randomId } from '../../shell/uuid';

export interface ReplyRound {
  r: string;
  c: string;
  ms: number;
  t0?: number;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  ts: number;
  scene?: string;
  contextTitles?: string[];
  reasoning?: string;
  rounds?: ReplyRound[];
  error?: string;
  aborted?: boolean;
  /** the service stopped the answer at its length limit */
  truncated?: boolean;
  conts?: number;
}

export interface TokenUsage {
  prompt: number;
  completion: number;
}

export interface ChatSession {
  id: string;
  title: string;
  messages: ChatMessage[];
  createdAt: number;
  updatedAt: number;
  usage: TokenUsage;
}

export interface SearchHit {
  sessionId: string;
  title: string;
  msg: ChatMessage;
}

export const SESSIONS_KEY = 'vs.aiSessions';
export const USAGE_KEY = 'vs.aiUsage';
export const MAX_STORED_SESSIONS = 30;
export const MAX_STORED_MESSAGES = 200;
export const SEARCH_MAX_HITS = 40;
export const DEFERRED_SAVE_MS = 600;

/** A number, or 0 for anything that is not one. */
export function countOf(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function emptySession(t: number): ChatSession {
  return { id: randomId(), title: '', messages: [], createdAt: t, updatedAt: t, usage: { prompt: 0, completion: 0 } };
}

export function loadTotals(): TokenUsage {
  const text = readText(USAGE_KEY);
  if (text === null) return { prompt: 0, completion: 0 };
  try {
    const v = JSON.parse(text) as { prompt?: unknown; completion?: unknown } | null;
    if (!v || typeof v !== 'object') return { prompt: 0, completion: 0 };
    return {
      prompt: typeof v.prompt === 'number' && Number.isFinite(v.prompt) ? v.prompt : 0,
      completion: typeof v.completion === 'number' && Number.isFinite(v.completion) ? v.completion : 0,
    };
  } catch {
    return { prompt: 0, completion: 0 }; // left in storage until the next write
  }
}

export function writeTotals(totals: TokenUsage): void {
  writeJson(USAGE_KEY, { prompt: totals.prompt, completion: totals.completion });
}

/** One pending save at a time, `DEFERRED_SAVE_MS` after the first request for it. */
export function createDeferredSave(save: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return () => {
    if (timer !== null) return;
    timer = setTimeout(() => {
      timer = null;
      save();
    }, DEFERRED_SAVE_MS);
  };
}

export function searchSessions(sessions: readonly ChatSession[], query: string): SearchHit[] {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  const hits: SearchHit[] = [];
  if (!q) return hits;
  for (const s of sessions) {
    for (const m of s.messages) {
      if (
        !String(m.content ?? '')
          .toLowerCase()
          .includes(q)
      )
        continue;
      hits.push({ sessionId: s.id, title: s.title || pick('未命名', 'Untitled'), msg: m });
      if (hits.length >= SEARCH_MAX_HITS) return hits;
    }
  }
  return hits;
}

export function exportSessionMd(s: ChatSession, now: number): string {
  const lines = [
    pick('# Velkor+ 对话记录', '# Velkor+ conversation'),
    '',
    pick('- 导出时间：', '- Exported: ') + new Date(now).toLocaleString(),
    pick('- 会话：', '- Session: ') + (s.title || pick('未命名', 'Untitled')),
    pick('- 消息数：', '- Messages: ') + s.messages.length,
    '',
  ];
  for (const m of s.messages) {
    const who = m.role === 'user' ? pick('用户', 'User') : 'AI';
    lines.push(`## ${who} · ${new Date(m.ts).toLocaleTimeString()}`, '');
    const body = m.error ? pick('> 出错：', '> Error: ') + m.error : m.content || pick('（空）', '(empty)');
    lines.push(body, '');
  }
  return lines.join('\n');
}
