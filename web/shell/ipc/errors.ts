/** The text shown for calls cut off by a lost connection. */
export const CONNECTION_LOST = '与后端的连接已断开';

/** The message a rejection carries: a text as it is, an error's or error-like object's message. */
export function rejectionMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message;
  return String(e);
}
