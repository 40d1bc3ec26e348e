import { afterEach, describe, expect, it, vi } from 'vitest';
import { AIW } from '../../shell/embeds/widgetMessages';
import { tailOf } from '../../shell/textEnds';
import { getChatFeed, postChatFeed, resetChatFeedForTest, updateChatFeed } from './chatFeed';

afterEach(() => {
  resetChatFeedForTest();
  vi.useRealTimers();
});

const assistant = (m: { content?: string; reasoning?: string; error?: string }) => ({ role: 'assistant', ...m });

describe('chat feed', () => {
  it('starts idle with empty tails and ts 0', () => {
    expect(getChatFeed()).toEqual({ phase: 'idle', reasoningTail: '', textTail: '', ts: 0 });
  });

  it.each([
    ['user message last', { streaming: true, lastMsg: { role: 'user', content: 'hi' } }, 'thinking', '', ''],
    ['no message', { streaming: true }, 'thinking', '', ''],
    ['empty reply', { streaming: true, lastMsg: assistant({ reasoning: 'hmm' }) }, 'thinking', 'hmm', ''],
    ['answer text', { streaming: true, lastMsg: assistant({ content: 'ok', reasoning: 'r' }) }, 'streaming', 'r', 'ok'],
    ['finished reply', { streaming: false, lastMsg: assistant({ content: 'done' }) }, 'idle', '', 'done'],
  ])('phase with %s', (_n, input, phase, reasoningTail, textTail) => {
    vi.useFakeTimers({ now: 1234 });
    updateChatFeed(input);
    expect(getChatFeed()).toEqual({ phase, reasoningTail, textTail, ts: 1234 });
  });

  it('cuts the tails to 600 and the error to 200 characters', () => {
    const reasoning = 'a'.repeat(400) + 'b'.repeat(600);
    updateChatFeed({ streaming: false, lastMsg: assistant({ reasoning, content: 'x', error: 'e'.repeat(500) }) });
    const f = getChatFeed();
    expect(f.phase).toBe('error');
    expect(f.reasoningTail).toBe('b'.repeat(600));
    expect(f.error).toBe('e'.repeat(200));
  });

  it("keeps the feed, error included, when the last message is not the assistant's", () => {
    updateChatFeed({ streaming: false, lastMsg: assistant({ content: 'x', error: 'boom' }) });
    vi.useFakeTimers({ now: 99 });
    updateChatFeed({ streaming: false, lastMsg: { role: 'user', content: 'q' } });
    expect(getChatFeed()).toMatchObject({ phase: 'error', error: 'boom', textTail: 'x', ts: 99 });
  });

  it('does not cut a surrogate pair in half', () => {
    expect(tailOf('x😀', 1)).toBe('');
    expect(tailOf('x😀', 2)).toBe('😀');
  });

  it('posts the current feed as a chat message of the hub', () => {
    const post = vi.fn();
    postChatFeed(post);
    expect(post).toHaveBeenCalledWith({ type: AIW.chat, feed: getChatFeed() });
  });
});
