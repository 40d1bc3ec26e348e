// One streamed request at a time into the running reply: the request's
// messages, the `ai_chat` call, the chunk buffers applied once per display
// frame, the end events, and the need-marker continuations into the same reply.
import { invoke } from '../../shell/ipc/ipc';
import { pick } from '../../shell/i18n';
import { getSettings, type AppSettings } from '../../shell/settings/appSettings';
import { randomId } from '../../shell/uuid';
import type { AssistantSources } from '../prompt/assistantSources';
import { appendContextBlocks, templatesFullText, type ContextBlock } from '../prompt/contextText';
import { needSupplementText, parseNeedMarkers, type FormatKind } from '../prompt/promptFormats';
import { buildSystemPrompt } from '../prompt/systemPrompt';
import { countOf, writeTotals, type ChatMessage, type ChatSession, type TokenUsage } from './chatHistory';
import { errorText } from '../../shell/ipc/errors';

export const HISTORY_MESSAGES = 20;
export const MAX_CONTINUATIONS = 2;
export const AUTO_TITLE_CHARS = 22;

const ALL_NEED_MARKERS_RE = /\[\[\s*need\s*:\s*[a-z]+\s*\]\]/gi;

/** The base address without quotes, backquotes or white space anywhere, and without trailing slashes. */
export function cleanBaseUrl(url: string): string {
  return String(url ?? '')
    .replace(/[`"'\s]/g, '')
    .replace(/\/+$/, '');
}

function permissionsOf(s: AppSettings) {
  return { enabled: s.aiCreativity, send: s.aiWidgetSend, script: s.aiScript };
}

function lastOf<T>(list: readonly T[]): T | undefined {
  return list[list.length - 1];
}

export interface ChunkEvent {
  reqId?: unknown;
  delta?: unknown;
  reasoning?: unknown;
}
export interface DoneEvent {
  reqId?: unknown;
  aborted?: unknown;
  truncated?: unknown;
  usage?: { prompt?: unknown; completion?: unknown } | null;
}
export interface ErrorEvent {
  reqId?: unknown;
  msg?: unknown;
}

/** What the stream reads and changes of the engine's state. */
export interface StreamState {
  sessions: ChatSession[];
  streaming: boolean;
  reqId: string | null;
}

export interface ReplyStreamOptions {
  sources: AssistantSources;
  /** the engine's current snapshot (replaced on every notification) */
  state: () => StreamState;
  notify: () => void;
  activeSession: () => ChatSession;
  saveNow: () => void;
  /** the save at the start and the end of a request: in a task of its own, so the request leaves and the end draws first */
  saveSoon: () => void;
  saveLater: () => void;
  /** the token totals, counted up in place */
  totals: TokenUsage;
  /** a request has ended for good (its continuation, when one was due, included) */
  onIdle: () => void;
  requestFrame: (cb: () => void) => number;
  cancelFrame: (handle: number) => void;
  now: () => number;
}

export function createReplyStream(o: ReplyStreamOptions) {
  const { sources, now } = o;
  let answerBuf = '';
  let reasoningBuf = '';
  let frameHandle: number | null = null;
  let running: { msgId: string; sessionId: string } | null = null;
  // the current request: when the service was last heard from (its start counts), and whether it sent answer text
  let heardAt = 0;
  let heardAnswer = false;

  function runningReply(): { session: ChatSession; msg: ChatMessage } | null {
    if (!running) return null;
    const session = o.state().sessions.find((s) => s.id === running!.sessionId);
    const msg = session?.messages.find((m) => m.id === running!.msgId);
    return session && msg ? { session, msg } : null;
  }

  function buildRequestMessages(text: string, scene: string, blocks: readonly ContextBlock[], preloaded: readonly FormatKind[]) {
    const settings = getSettings();
    const out: { role: string; content: string }[] = [
      { role: 'system', content: buildSystemPrompt(scene, templatesFullText(sources), permissionsOf(settings), preloaded) },
    ];
    const msgs = o.activeSession().messages;
    const history = text ? msgs.slice(0, -1).slice(-HISTORY_MESSAGES) : msgs.slice(-HISTORY_MESSAGES);
    for (const m of history) if (!m.error) out.push({ role: m.role, content: m.content });
    out.push({ role: 'user', content: text + appendContextBlocks(blocks) });
    return out;
  }

  function streamRequest(messages: { role: string; content: string }[]): Promise<void> {
    const s = getSettings();
    o.activeSession().updatedAt = now();
    const reqId = randomId();
    const state = o.state();
    state.streaming = true;
    state.reqId = reqId;
    heardAt = now();
    heardAnswer = false;
    o.notify();
    return invoke<unknown>('ai_chat', {
      reqId,
      baseUrl: cleanBaseUrl(s.aiBaseUrl),
      apiKey: s.aiApiKey,
      model: s.aiModel,
      temperature: s.aiTemperature,
      format: s.aiFormat,
      proxy: s.aiProxy,
      noProxy: s.aiNoProxy,
      messages,
    }).then(
      () => undefined,
      (e) => {
        const current = o.state();
        if (current.reqId !== reqId) return;
        const reply = runningReply();
        if (reply) reply.msg.error = errorText(e);
        current.streaming = false;
        current.reqId = null;
        o.saveNow();
        o.notify();
        o.onIdle();
      },
    );
  }

  /** Adds an empty reply to the active session and streams the request into it. */
  function start(text: string, scene: string, blocks: readonly ContextBlock[], preloaded: readonly FormatKind[]): Promise<void> {
    const messages = buildRequestMessages(text, scene, blocks, preloaded);
    const session = o.activeSession();
    const reply: ChatMessage = {
      id: randomId(),
      role: 'assistant',
      content: '',
      ts: now(),
      scene,
      contextTitles: blocks.map((b) => b.title),
    };
    session.messages.push(reply);
    if (!session.title) session.title = text.replace(/\s+/g, ' ').slice(0, AUTO_TITLE_CHARS) || pick('新对话', 'New chat');
    running = { msgId: reply.id, sessionId: session.id };
    // the request leaves first; the save (which writes a long conversation whole) follows in a task of its own
    const sent = streamRequest(messages);
    o.saveSoon();
    return sent;
  }

  function flushStreamBuffers(): void {
    if (frameHandle !== null) {
      o.cancelFrame(frameHandle);
      frameHandle = null;
    }
    if (!answerBuf && !reasoningBuf) return;
    const reply = runningReply();
    if (!reply) {
      answerBuf = '';
      reasoningBuf = '';
      return;
    }
    const m = reply.msg;
    const rounds = (m.rounds ??= []);
    const t = now();
    if (reasoningBuf) {
      m.reasoning = (m.reasoning ?? '') + reasoningBuf;
      const last = lastOf(rounds);
      if (!last || last.c) {
        if (last && last.ms === 0) last.ms = last.t0 === undefined ? 0 : Math.max(0, t - last.t0);
        rounds.push({ r: reasoningBuf, c: '', ms: 0, t0: t });
      } else last.r += reasoningBuf;
      reasoningBuf = '';
    }
    if (answerBuf) {
      m.content += answerBuf;
      const last = lastOf(rounds);
      if (last) {
        if (!last.c && last.ms === 0) last.ms = Math.max(1, t - (last.t0 ?? t));
        last.c += answerBuf;
      } else rounds.push({ r: '', c: answerBuf, ms: 0 });
      answerBuf = '';
    }
    o.notify();
  }

  const isCurrent = (reqId: unknown) => {
    const current = o.state().reqId;
    return !!current && reqId === current;
  };

  function onChunk(p: ChunkEvent): void {
    if (!p || !isCurrent(p.reqId)) return;
    heardAt = now();
    if (typeof p.delta === 'string' && p.delta) heardAnswer = true;
    if (typeof p.delta === 'string') answerBuf += p.delta;
    if (typeof p.reasoning === 'string') reasoningBuf += p.reasoning;
    if (frameHandle === null && (answerBuf || reasoningBuf)) {
      frameHandle = o.requestFrame(() => {
        frameHandle = null;
        flushStreamBuffers();
      });
    }
  }

  function onError(p: ErrorEvent): void {
    if (!p || !isCurrent(p.reqId)) return;
    flushStreamBuffers();
    const reply = runningReply();
    if (reply) {
      reply.msg.error = typeof p.msg === 'string' ? p.msg : String(p.msg ?? '');
      reply.session.updatedAt = now();
    }
    const state = o.state();
    state.streaming = false;
    state.reqId = null;
    o.saveSoon();
    o.notify();
    o.onIdle();
  }

  function onDone(p: DoneEvent): void {
    if (!p || !isCurrent(p.reqId)) return;
    flushStreamBuffers();
    const aborted = p.aborted === true;
    const reply = runningReply();
    if (reply && aborted) reply.msg.aborted = true;
    // a request that ended without answer text (reasoning alone, or an empty continuation) would look like a finished reply
    if (reply && !aborted && !heardAnswer && !reply.msg.error) {
      reply.msg.error = pick('服务未返回内容', 'The service returned no content');
    }
    if (reply && !aborted && p.truncated === true) reply.msg.truncated = true;
    const state = o.state();
    state.streaming = false;
    state.reqId = null;
    if (p.usage && typeof p.usage === 'object') {
      const prompt = countOf(p.usage.prompt);
      const completion = countOf(p.usage.completion);
      if (prompt > 0 || completion > 0) {
        if (reply) {
          reply.session.usage.prompt += prompt;
          reply.session.usage.completion += completion;
        }
        o.totals.prompt += prompt;
        o.totals.completion += completion;
        writeTotals(o.totals);
      }
    }
    if (reply) reply.session.updatedAt = now();
    o.saveSoon();
    o.notify();
    if (aborted || !continueNeedMarkers()) o.onIdle();
  }

  /** Starts a continuation when the reply that just ended asks for format rules; true when one started. */
  function continueNeedMarkers(): boolean {
    try {
      const last = lastOf(o.activeSession().messages);
      if (!last || !running || last.id !== running.msgId || last.error || (last.conts ?? 0) >= MAX_CONTINUATIONS) return false;
      const kinds = parseNeedMarkers(last.content);
      if (kinds.length === 0) return false;
      const at = last.content.lastIndexOf('[[');
      if (at >= 0 && last.content.slice(at).includes('```')) return false;
      const supplement = needSupplementText(kinds, permissionsOf(getSettings()));
      last.content = last.content.replace(ALL_NEED_MARKERS_RE, '').replace(/\s+$/, '');
      last.conts = (last.conts ?? 0) + 1;
      const messages = buildRequestMessages('', last.scene || 'qa', [], []);
      messages[messages.length - 1] = { role: 'user', content: supplement };
      o.saveLater();
      void streamRequest(messages);
      return true;
    } catch (e) {
      console.error('assistant: continuation failed', e);
      return false;
    }
  }

  /** Asks the service to stop the running request; its end event ends the reply. */
  function abort(): void {
    const reqId = o.state().reqId;
    if (!reqId) return;
    invoke('ai_abort', { reqId }).catch(() => undefined);
  }

  return {
    start,
    abort,
    onChunk,
    onError,
    onDone,
    /** While a request runs: when its service was last heard from (its start, else its latest event); null while idle. */
    lastHeardAt: (): number | null => (o.state().streaming ? heardAt : null),
  };
}
