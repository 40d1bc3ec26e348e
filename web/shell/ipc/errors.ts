/** The text shown for calls cut off by a lost connection. */
export const CONNECTION_LOST = '与后端的连接已断开';

/** A value as text, never throwing: a script may throw an object that refuses to become one. */
function asText(e: unknown): string {
  try {
    return String(e);
  } catch {
    return Object.prototype.toString.call(e);
  }
}

/**
 * The message a rejection or a thrown value carries: a text as it is, an error's or error-like
 * object's message (an error without one: its kind), else the value as text.
 */
export function rejectionMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message || e.name;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return asText(e);
}

/**
 * A rejection or a thrown value as the text to show: the back end's sentence without a leading
 * "Error: " and the blanks after it. The one rule of the page's error texts; callers cut it to
 * their length. `kind` puts an error's kind in front ("TypeError: …"), for failures in the user's
 * own scripts, where the kind helps find the fault.
 */
export function errorText(e: unknown, opts: { kind?: boolean } = {}): string {
  const text = rejectionMessage(e).replace(/^\s*Error:\s+/, '');
  return opts.kind && e instanceof Error && text !== e.name ? `${e.name}: ${text}` : text;
}
