// The assistant's live state as widgets, extension panels and scripts see it:
// the phase and the tails of the current reasoning and answer. One value per
// window, replaced as a whole; only the main window's chat watch updates it.
import { AIW } from '../../shell/embeds/widgetMessages';
import { createStore } from '../../shell/store';
import { headOf, tailOf } from '../../shell/textEnds';

export type ChatPhase = 'idle' | 'thinking' | 'streaming' | 'error';

export interface ChatFeed {
  phase: ChatPhase;
  reasoningTail: string;
  textTail: string;
  ts: number;
  error?: string;
}

/** The last message of the active session as the feed reads it. */
export interface FeedMessage {
  role: string;
  content?: string;
  reasoning?: string;
  error?: unknown;
}

export interface ChatFeedInput {
  streaming: boolean;
  lastMsg?: FeedMessage | null;
}

export interface ChatFeedMessage {
  type: typeof AIW.chat;
  feed: ChatFeed;
}

export const FEED_TAIL_CHARS = 600;
export const FEED_ERROR_CHARS = 200;

const INITIAL: ChatFeed = Object.freeze({ phase: 'idle', reasoningTail: '', textTail: '', ts: 0 }) as ChatFeed;
const feed = createStore<ChatFeed>(INITIAL);

function hasError(m: FeedMessage): boolean {
  return m.error !== undefined && m.error !== null && m.error !== '';
}

export function updateChatFeed({ streaming, lastMsg }: ChatFeedInput): void {
  const ts = Date.now();
  const assistant = lastMsg && lastMsg.role === 'assistant' ? lastMsg : null;
  if (streaming) {
    if (!assistant) {
      feed.set({ phase: 'thinking', reasoningTail: '', textTail: '', ts });
      return;
    }
    feed.set({
      phase: assistant.content ? 'streaming' : 'thinking',
      reasoningTail: tailOf(assistant.reasoning, FEED_TAIL_CHARS),
      textTail: tailOf(assistant.content, FEED_TAIL_CHARS),
      ts,
    });
    return;
  }
  if (assistant) {
    const next: ChatFeed = {
      phase: hasError(assistant) ? 'error' : 'idle',
      reasoningTail: tailOf(assistant.reasoning, FEED_TAIL_CHARS),
      textTail: tailOf(assistant.content, FEED_TAIL_CHARS),
      ts,
    };
    if (hasError(assistant)) next.error = headOf(String(assistant.error), FEED_ERROR_CHARS);
    feed.set(next);
    return;
  }
  feed.set({ ...feed.getSnapshot(), ts });
}

export function getChatFeed(): ChatFeed {
  return feed.getSnapshot();
}

/** Called after every replacement of the feed (the chat watch's update included). */
export function subscribeChatFeed(listener: () => void): () => void {
  return feed.subscribe(listener);
}

export function postChatFeed(post: (msg: ChatFeedMessage) => void): void {
  post({ type: AIW.chat, feed: feed.getSnapshot() });
}

/** Back to the page-load value; tests only. */
export function resetChatFeedForTest(): void {
  feed.set(INITIAL);
}
