// Questions from widgets and scripts: asked at once while the assistant is
// idle, else queued (at most three) and asked one after another, each once
// the reply before it has ended.
import { pick } from '../../shell/i18n';

export const ASK_QUEUE_LIMIT = 3;
export const ASK_MAX_CHARS = 4000;

export interface AskResult {
  ok: boolean;
  queued: boolean;
  err?: string;
}

export interface AskQueueOptions {
  streaming: () => boolean;
  /** asks one question as free chat */
  send: (text: string) => Promise<void>;
}

export function createAskQueue({ streaming, send }: AskQueueOptions) {
  const queue: string[] = [];
  const ask = (text: string) => {
    send(text).catch(() => undefined);
  };

  function request(text: string): AskResult {
    const t = String(text ?? '')
      .trim()
      .slice(0, ASK_MAX_CHARS);
    if (!t) return { ok: false, queued: false, err: pick('提问内容为空', 'The question is empty') };
    if (streaming()) {
      if (queue.length >= ASK_QUEUE_LIMIT)
        return {
          ok: false,
          queued: false,
          err: pick(`提问队列已满（${ASK_QUEUE_LIMIT} 条），稍后再试`, `The question queue is full (${ASK_QUEUE_LIMIT}); try again later`),
        };
      queue.push(t);
      return { ok: true, queued: true };
    }
    ask(t);
    return { ok: true, queued: false };
  }

  /** After the end of a request: the next queued question, while nothing runs. */
  function drain(): void {
    if (streaming() || queue.length === 0) return;
    ask(queue.shift()!);
  }

  return {
    request,
    drain,
    clear: () => {
      queue.length = 0;
    },
  };
}
