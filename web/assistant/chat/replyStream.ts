// One streamed request at a time into the running reply: the reply added and its request
// sent, the streamed text added once per display frame (replyBuffer), the end events, and the
// need-marker continuations into the same reply. What a request carries: replyRequest.
import { invoke } from '../../shell/ipc/ipc';
import { pick } from '../../shell/i18n';
import { getSettings } from '../../shell/settings/appSettings';
import { randomId } from '../../shell/uuid';
import type { AssistantSources } from '../prompt/assistantSources';
import type { ContextBlock } from '../prompt/contextText';
import { needSupplementText, parseNeedMarkers, type FormatKind } from '../prompt/promptFormats';
import { countOf, writeTotals, type ChatMessage, type ChatSession, type TokenUsage } from './chatHistory';
import { errorText } from '../../shell/ipc/errors';
import { addToReply, createReplyBuffer } from './replyBuffer';
import { chatCallArgs, permissionsOf, requestMessages, type RequestMessage } from './replyRequest';

export const MAX_CONTINUATIONS = 2;
export const AUTO_TITLE_CHARS = 22;

const ALL_NEED_MARKERS_RE = /\[\[\s*need\s*:\s*[a-z]+\s*\]\]/gi;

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

type Reply = { session: ChatSession; msg: ChatMessage };

/** Counts a request's token usage into its session and the totals; nothing when it reported none. */
function countUsage(usage: DoneEvent['usage'], reply: Reply | null, totals: TokenUsage): void {
  if (!usage || typeof usage !== 'object') return;
  const prompt = countOf(usage.prompt);
  const completion = countOf(usage.completion);
  if (prompt <= 0 && completion <= 0) return;
  if (reply) {
    reply.session.usage.prompt += prompt;
    reply.session.usage.completion += completion;
  }
  totals.prompt += prompt;
  totals.completion += completion;
  writeTotals(totals);
}

/** How a reply that just ended marks itself (stopped, cut at the length limit, or empty). */
function markEnded(msg: ChatMessage, p: DoneEvent, heardAnswer: boolean): void {
  const aborted = p.aborted === true;
  if (aborted) msg.aborted = true;
  // a request that ended without answer text (reasoning alone, or an empty continuation) would look like a finished reply
  if (!aborted && !heardAnswer && !msg.error) msg.error = pick('服务未返回内容', 'The service returned no content');
  if (!aborted && p.truncated === true) msg.truncated = true;
}

/** The format kinds a reply that just ended asks for, when it may be continued: none for a failed, continued-enough or mid-block ask. */
function continuationKinds(last: ChatMessage | undefined, runningId: string | undefined): FormatKind[] {
  if (!last || last.id !== runningId || last.error || (last.conts ?? 0) >= MAX_CONTINUATIONS) return [];
  const kinds = parseNeedMarkers(last.content);
  const at = last.content.lastIndexOf('[[');
  return at >= 0 && last.content.slice(at).includes('```') ? [] : kinds;
}

/** Which reply the requests stream into: the one `start` added, found again in the engine's snapshot. */
function createRunningReply(state: () => StreamState) {
  let running: { msgId: string; sessionId: string } | null = null;
  return {
    set: (msgId: string, sessionId: string) => {
      running = { msgId, sessionId };
    },
    id: () => running?.msgId,
    get(): Reply | null {
      if (!running) return null;
      const { msgId, sessionId } = running;
      const session = state().sessions.find((s) => s.id === sessionId);
      const msg = session?.messages.find((m) => m.id === msgId);
      return session && msg ? { session, msg } : null;
    },
  };
}
type RunningReply = ReturnType<typeof createRunningReply>;

/**
 * The request to the service: sent with `ai_chat` (a refused call ends the reply with its error),
 * current while its id is the engine's, ended, stopped; when the service was last heard from and
 * whether it sent answer text.
 */
function createRequestLink(o: ReplyStreamOptions, reply: RunningReply) {
  // when the service was last heard from (the request's start counts), and whether it sent answer text
  let heardAt = 0;
  let heardAnswer = false;

  /** The request is over: the engine idle, the reply saved (`save`) and drawn. */
  function ended(save: () => void): void {
    const state = o.state();
    state.streaming = false;
    state.reqId = null;
    save();
    o.notify();
  }

  function send(messages: RequestMessage[]): Promise<void> {
    const reqId = randomId();
    const args = chatCallArgs(reqId, messages);
    o.activeSession().updatedAt = o.now();
    const state = o.state();
    state.streaming = true;
    state.reqId = reqId;
    heardAt = o.now();
    heardAnswer = false;
    o.notify();
    return invoke<unknown>('ai_chat', args).then(
      () => undefined,
      (e) => {
        if (o.state().reqId !== reqId) return;
        const r = reply.get();
        if (r) r.msg.error = errorText(e);
        ended(o.saveNow);
        o.onIdle();
      },
    );
  }

  const isCurrent = (reqId: unknown) => {
    const current = o.state().reqId;
    return !!current && reqId === current;
  };

  /** Asks the service to stop the running request; its end event ends the reply. */
  function abort(): void {
    const reqId = o.state().reqId;
    if (!reqId) return;
    invoke('ai_abort', { reqId }).catch(() => undefined);
  }

  return {
    send,
    ended,
    isCurrent,
    abort,
    /** the service was heard from, with this much answer text */
    heard: (answer: string) => {
      heardAt = o.now();
      if (answer) heardAnswer = true;
    },
    heardAnswer: () => heardAnswer,
    /** While a request runs: when its service was last heard from (its start, else its latest event); null while idle. */
    lastHeardAt: (): number | null => (o.state().streaming ? heardAt : null),
  };
}

export function createReplyStream(o: ReplyStreamOptions) {
  const { sources, now } = o;
  const reply = createRunningReply(o.state);
  const link = createRequestLink(o, reply);
  const buffer = createReplyBuffer({
    requestFrame: o.requestFrame,
    cancelFrame: o.cancelFrame,
    apply: (answer, reasoning) => {
      const r = reply.get();
      if (!r) return;
      addToReply(r.msg, answer, reasoning, now());
      o.notify();
    },
  });

  /** Adds an empty reply to the active session and streams the request into it. */
  function start(text: string, scene: string, blocks: readonly ContextBlock[], preloaded: readonly FormatKind[]): Promise<void> {
    const session = o.activeSession();
    const messages = requestMessages(sources, session.messages, { text, scene, blocks, preloaded });
    const msg: ChatMessage = {
      id: randomId(),
      role: 'assistant',
      content: '',
      ts: now(),
      scene,
      contextTitles: blocks.map((b) => b.title),
    };
    session.messages.push(msg);
    if (!session.title) session.title = text.replace(/\s+/g, ' ').slice(0, AUTO_TITLE_CHARS) || pick('新对话', 'New chat');
    reply.set(msg.id, session.id);
    // the request leaves first; the save (which writes a long conversation whole) follows in a task of its own
    const sent = link.send(messages);
    o.saveSoon();
    return sent;
  }

  function onChunk(p: ChunkEvent): void {
    if (!p || !link.isCurrent(p.reqId)) return;
    const delta = typeof p.delta === 'string' ? p.delta : '';
    link.heard(delta);
    buffer.add(delta, typeof p.reasoning === 'string' ? p.reasoning : '');
  }

  function onError(p: ErrorEvent): void {
    if (!p || !link.isCurrent(p.reqId)) return;
    buffer.flush();
    const r = reply.get();
    if (r) {
      r.msg.error = typeof p.msg === 'string' ? p.msg : String(p.msg ?? '');
      r.session.updatedAt = now();
    }
    link.ended(o.saveSoon);
    o.onIdle();
  }

  function onDone(p: DoneEvent): void {
    if (!p || !link.isCurrent(p.reqId)) return;
    buffer.flush();
    const r = reply.get();
    if (r) markEnded(r.msg, p, link.heardAnswer());
    countUsage(p.usage, r, o.totals);
    if (r) r.session.updatedAt = now();
    link.ended(o.saveSoon);
    if (p.aborted === true || !continueNeedMarkers()) o.onIdle();
  }

  /** Starts a continuation when the reply that just ended asks for format rules; true when one started. */
  function continueNeedMarkers(): boolean {
    try {
      const msgs = o.activeSession().messages;
      const last = msgs[msgs.length - 1];
      const kinds = continuationKinds(last, reply.id());
      if (!last || kinds.length === 0) return false;
      const supplement = needSupplementText(kinds, permissionsOf(getSettings()));
      last.content = last.content.replace(ALL_NEED_MARKERS_RE, '').replace(/\s+$/, '');
      last.conts = (last.conts ?? 0) + 1;
      const messages = requestMessages(sources, msgs, { text: '', scene: last.scene || 'qa', blocks: [], preloaded: [] });
      messages[messages.length - 1] = { role: 'user', content: supplement };
      o.saveLater();
      void link.send(messages);
      return true;
    } catch (e) {
      console.error('assistant: continuation failed', e);
      return false;
    }
  }

  return { start, abort: link.abort, onChunk, onError, onDone, lastHeardAt: link.lastHeardAt };
}
