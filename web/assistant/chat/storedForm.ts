// A message as local storage keeps it: every text once. A reply's `content`
// is kept as it is; each round's answer text `c` is kept as pieces over that
// content (a number takes that many characters of the content from where the
// previous piece ended, a text stands for itself), since the rounds hold the
// same text as the content, less the need markers a continuation removed from
// the content. Its `reasoning` is left out when it is the rounds' reasoning
// texts one after another. Older stores kept `c` whole; they read as before.
import type { ChatMessage, ReplyRound } from './chatHistory';

/** A round as stored: `p` in place of `c`. */
export interface StoredRound {
  r: string;
  p?: (number | string)[];
  c?: string;
  ms: number;
  t0?: number;
}

export type StoredMessage = Omit<ChatMessage, 'rounds'> & { rounds?: StoredRound[] };

// below this many equal characters a stretch of a round is kept as text: a piece costs about as much
const MIN_SHARED = 12;

function sharedLength(a: string, i: number, b: string, j: number): number {
  let k = 0;
  while (i + k < a.length && j + k < b.length && a.charCodeAt(i + k) === b.charCodeAt(j + k)) k++;
  return k;
}

/** The pieces of `c` over `content` from `at`, and where the content stands after them. */
export function piecesOf(c: string, content: string, at: number): { pieces: (number | string)[]; at: number } {
  if (c === '') return { pieces: [], at };
  if (content.startsWith(c, at)) return { pieces: [c.length], at: at + c.length };
  const pieces: (number | string)[] = [];
  let own = '';
  let i = 0;
  let pos = at;
  while (i < c.length) {
    const k = sharedLength(c, i, content, pos);
    if (k >= MIN_SHARED || (k > 0 && i + k === c.length)) {
      if (own) pieces.push(own);
      own = '';
      pieces.push(k);
      i += k;
      pos += k;
    } else {
      own += c[i++];
    }
  }
  if (own) pieces.push(own);
  return { pieces, at: pos };
}

/** The text the pieces stand for, or null when they do not fit the content. */
export function textOfPieces(pieces: unknown, content: string, at: number): { text: string; at: number } | null {
  if (!Array.isArray(pieces)) return null;
  const parts: string[] = [];
  let pos = at;
  for (const p of pieces) {
    if (typeof p === 'string') parts.push(p);
    else if (Number.isInteger(p) && (p as number) >= 0 && pos + (p as number) <= content.length) {
      parts.push(content.slice(pos, pos + (p as number)));
      pos += p as number;
    } else return null;
  }
  return { text: parts.join(''), at: pos };
}

const reasoningOfRounds = (rounds: readonly { r: string }[]) => rounds.map((r) => r.r).join('');

export function storedMessage(m: ChatMessage): StoredMessage {
  if (!m.rounds) return m;
  const { rounds, reasoning, ...rest } = m;
  let at = 0;
  const stored: StoredRound[] = rounds.map((r) => {
    const { c, ...round } = r;
    const cut = piecesOf(c, m.content, at);
    at = cut.at;
    return { ...round, p: cut.pieces };
  });
  const out: StoredMessage = { ...rest, rounds: stored };
  if (reasoning !== undefined && reasoning !== reasoningOfRounds(rounds)) out.reasoning = reasoning;
  return out;
}

/** The message back from its stored form (content already repaired to a text); a round whose pieces do not fit loses its answer text. */
export function messageOfStored(s: StoredMessage): ChatMessage {
  if (!Array.isArray(s.rounds)) {
    const { rounds: _rounds, ...rest } = s;
    return rest as ChatMessage;
  }
  let at = 0;
  const rounds: ReplyRound[] = s.rounds
    .filter((r) => !!r && typeof r === 'object')
    .map((r) => {
      const { p, c, ...round } = r;
      let text = typeof c === 'string' ? c : '';
      if (typeof c !== 'string') {
        const got = textOfPieces(p, s.content, at);
        if (got) {
          text = got.text;
          at = got.at;
        }
      }
      return { ...round, r: typeof round.r === 'string' ? round.r : '', c: text };
    });
  const m: ChatMessage = { ...s, rounds };
  if (m.reasoning === undefined) {
    const r = reasoningOfRounds(rounds);
    if (r) m.reasoning = r;
  }
  return m;
}
