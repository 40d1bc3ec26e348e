// The report upload of the assistant panel: whether the last reply has
// findings to report, the exact text that would be sent, and the notices of
// the answer. The address comes from the program's configuration (compiled in
// or the user's own file), never from the page, a setting or an import.
import { errorText, invoke } from '../../shell/ipc/ipc';
import { pick } from '../../shell/i18n';

export const REPORT_MARK = '巡检发现';
/** Characters of the reply sent at most: its end. */
export const REPORT_CHARS = 8000;
const ANSWER_CUT = 80;
const ERROR_CUT = 100;

/** The configured report address; "" when none is configured or it cannot be asked for. */
export async function reportEndpoint(): Promise<string> {
  try {
    const v = await invoke<unknown>('ai_report_endpoint');
    return typeof v === 'string' ? v.trim() : '';
  } catch {
    return '';
  }
}

export const hasReportFindings = (reply: string | undefined): boolean => !!reply && reply.includes(REPORT_MARK);

/** The request body, in this key order; the report is the reply's last 8000 characters. */
export function reportBody(version: string, ts: number, reply: string): string {
  const chars = Array.from(reply);
  const report = chars.length > REPORT_CHARS ? chars.slice(-REPORT_CHARS).join('') : reply;
  return JSON.stringify({ app: 'velkor-rezu', version, ts, report });
}

/** The notice of an endpoint's answer: an acknowledgement holds "OK". */
export function uploadAnswerNotice(answer: unknown): string {
  const text = typeof answer === 'string' ? answer : answer == null ? '' : JSON.stringify(answer);
  if (text.includes('OK')) return pick('已上报，感谢反馈', 'Reported, thank you');
  return pick('服务器响应：', 'Server answered: ') + Array.from(text).slice(0, ANSWER_CUT).join('');
}

export function uploadFailureNotice(e: unknown): string {
  return pick('上报失败：', 'Upload failed: ') + Array.from(errorText(e)).slice(0, ERROR_CUT).join('');
}

/** Sends `body` unchanged; resolves to the notice to show, never rejects. */
export async function sendReport(endpoint: string, body: string, proxy: string, noProxy: string): Promise<string> {
  try {
    const answer = await invoke<unknown>('ai_upload_report', { endpoint, body, proxy: proxy || null, noProxy: noProxy || null });
    return uploadAnswerNotice(answer);
  } catch (e) {
    return uploadFailureNotice(e);
  }
}
