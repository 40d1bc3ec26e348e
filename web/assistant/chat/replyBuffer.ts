// The streamed text of a reply, gathered as its events come and added to the reply once per
// display frame: the answer to its content, the reasoning to its own text, both to its rounds.
import type { ChatMessage } from './chatHistory';

function lastOf<T>(list: readonly T[]): T | undefined {
  return list[list.length - 1];
}

/**
 * Adds text to a reply at time `t`. Reasoning after answer text starts a new round (the round
 * before it gets its thinking time, when it had none); answer text goes on the last round, whose
 * thinking ends with its first answer.
 */
export function addToReply(m: ChatMessage, answer: string, reasoning: string, t: number): void {
  const rounds = (m.rounds ??= []);
  if (reasoning) {
    m.reasoning = (m.reasoning ?? '') + reasoning;
    const last = lastOf(rounds);
    if (!last || last.c) {
      if (last && last.ms === 0) last.ms = last.t0 === undefined ? 0 : Math.max(0, t - last.t0);
      rounds.push({ r: reasoning, c: '', ms: 0, t0: t });
    } else last.r += reasoning;
  }
  if (answer) {
    m.content += answer;
    const last = lastOf(rounds);
    if (last) {
      if (!last.c && last.ms === 0) last.ms = Math.max(1, t - (last.t0 ?? t));
      last.c += answer;
    } else rounds.push({ r: '', c: answer, ms: 0 });
  }
}

export interface ReplyBufferOptions {
  requestFrame: (cb: () => void) => number;
  cancelFrame: (handle: number) => void;
  /** takes what was gathered (at least one of the two not empty) */
  apply: (answer: string, reasoning: string) => void;
}

/** Gathers answer and reasoning text and hands it on once per display frame, or at once on a flush. */
export function createReplyBuffer(o: ReplyBufferOptions) {
  let answer = '';
  let reasoning = '';
  let frame: number | null = null;

  function flush(): void {
    if (frame !== null) {
      o.cancelFrame(frame);
      frame = null;
    }
    if (!answer && !reasoning) return;
    const [a, r] = [answer, reasoning];
    answer = '';
    reasoning = '';
    o.apply(a, r);
  }

  function add(a: string, r: string): void {
    answer += a;
    reasoning += r;
    if (frame === null && (answer || reasoning))
      frame = o.requestFrame(() => {
        frame = null;
        flush();
      });
  }

  return { add, flush };
}
