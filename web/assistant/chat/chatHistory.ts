// The assistant's conversations as kept data: their shape, reading them back
// from local storage (repairing what can be shown, dropping what cannot),
// writing them (halved until they fit), the token totals, search and the
// Markdown export. Nothing here holds state; the engine owns the lists.
import { pick } from '../../shell/i18n';
import { readText, removeKey, writeJson } from '../../shell/storage';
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

function isStoredSession(v: unknown): v is ChatSession {
  return !!v && typeof v === 'object' && typeof (v as ChatSession).id === 'string';
}

function repairSession(s: ChatSession): ChatSession {
  if (!Array.isArray(s.messages)) s.messages = [];
  s.messages = s.messages.filter((m) => !!m && typeof m === 'object' && typeof m.id === 'string');
  for (const m of s.messages) if (typeof m.content !== 'string') m.content = String(m.content ?? '');
  if (typeof s.title !== 'string') s.title = '';
  const u = s.usage as Partial<TokenUsage> | undefined;
  s.usage = { prompt: countOf(u?.prompt), completion: countOf(u?.completion) };
  return s;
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

export function loadSessions(): { sessions: ChatSession[]; activeId: string | null } {
  const text = readText(SESSIONS_KEY);
  if (text === null) return { sessions: [], activeId: null };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    removeKey(SESSIONS_KEY);
    return { sessions: [], activeId: null };
  }
  if (v === null) {
    removeKey(SESSIONS_KEY);
    return { sessions: [], activeId: null };
  }
  const o = v as { sessions?: unknown; activeId?: unknown };
  if (typeof o !== 'object' || !Array.isArray(o.sessions) || o.sessions.length === 0) return { sessions: [], activeId: null };
  // entries too broken to show are dropped rather than crash the panel
  const sessions = (o.sessions as unknown[]).filter(isStoredSession).map(repairSession);
  if (sessions.length === 0) return { sessions: [], activeId: null };
  const activeId =
    typeof o.activeId === 'string' && sessions.some((s) => s && s.id === o.activeId) ? o.activeId : (sessions[0]?.id ?? null);
  return { sessions, activeId };
}

function storedCopy(list: readonly ChatSession[], perSession: number): ChatSession[] {
  return list.map((s) => (s.messages.length > perSession ? { ...s, messages: s.messages.slice(-perSession) } : s));
}

export function writeSessions(sessions: readonly ChatSession[], activeId: string): void {
  let list = storedCopy(sessions.slice(0, MAX_STORED_SESSIONS), MAX_STORED_MESSAGES);
  let perSession = MAX_STORED_MESSAGES;
  // Too big for the storage: keep halving what is written (sessions first,
  // then the messages of the one left) until it fits. Memory keeps everything.
  for (;;) {
    if (writeJson(SESSIONS_KEY, { sessions: list, activeId })) return;
    if (list.length > 1) list = list.slice(0, Math.max(1, Math.floor(list.length / 2)));
    else if (perSession > 1) {
      perSession = Math.floor(perSession / 2);
      list = storedCopy(list, perSession);
    } else return;
  }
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
