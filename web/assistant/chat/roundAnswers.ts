// The answer text of each round as it is drawn. A continuation edits the
// reply's content (its need markers out, the white space before them
// trimmed, the new text straight after) while the rounds keep their text as
// it streamed; so each round is drawn as the stretch of the content that its
// own text became, and the reply reads as it is stored.

const NEED_MARKER_RE = /\[\[\s*need\s*:\s*[a-z]+\s*\]\]/gi;

/** How long a stretch of `content` from `at` the round text `c` became. */
function keptLength(c: string, content: string, at: number): number {
  if (content.startsWith(c, at)) return c.length;
  const kept = c.replace(NEED_MARKER_RE, '');
  const trimmed = kept.replace(/\s+$/, '');
  if (content.startsWith(trimmed, at)) return trimmed.length;
  // the round's text without its markers, less white space the content lost
  let pos = at;
  for (const ch of kept) {
    if (pos < content.length && content.startsWith(ch, pos)) pos += ch.length;
    else if (!/\s/.test(ch)) break;
  }
  return pos - at;
}

/** Each round's answer as drawn: a stretch of the content, the last round taking what is left. */
export function roundAnswers(content: string, rounds: readonly { c: string }[]): string[] {
  let streamed = 0;
  for (const r of rounds) streamed += r.c.length;
  // nothing was taken out: the rounds are the content
  if (streamed === content.length) return rounds.map((r) => r.c);
  const out: string[] = [];
  let at = 0;
  rounds.forEach((r, i) => {
    const n = i === rounds.length - 1 ? content.length - at : keptLength(r.c, content, at);
    out.push(content.slice(at, at + n));
    at += n;
  });
  return out;
}

/** Whether two answers drawn one after the other meet with nothing between them: they read as one text. */
export const meetStraight = (before: string, after: string) => before !== '' && after !== '' && !/\s$/.test(before) && !/^\s/.test(after);
