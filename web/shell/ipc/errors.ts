/** The text shown for calls cut off by a lost connection. */
export const CONNECTION_LOST = '与后端的连接已断开';

/** The message a rejection carries: a text as it is, an error's or error-like object's message. */
export function rejectionMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e);
}

/**
 * A rejection as the text to show: the back end's sentence without a leading "Error: " and the
 * blanks after it. The one rule of the page's error texts; callers cut it to their length.
 */
export function errorText(e: unknown): string {
  return rejectionMessage(e).replace(/^\s*Error:\s+/, '');
}
