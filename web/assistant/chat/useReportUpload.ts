// Reporting the inspection findings of the last reply: the report address, and
// the exact text shown first as a draft that only "发送" sends.
import { useEffect, useState } from 'react';
import { pick } from '../../shell/i18n';
import { shell } from '../../shell/ipc/ipc';
import type { ChatEngine } from './aiChatEngine';
import { lastAssistant, shownSession } from './chatSession';
import { hasReportFindings, reportBody, reportEndpoint, sendReport } from './reportUpload';

export function useReportUpload(engine: ChatEngine, route: { proxy: string; noProxy: string }, notify: (text: string) => void) {
  const [endpoint, setEndpoint] = useState('');
  const [draft, setDraft] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void reportEndpoint().then((e) => live && setEndpoint(e));
    return () => {
      live = false;
    };
  }, []);

  const prepare = async () => {
    const reply = lastAssistant(shownSession(engine.getSnapshot())?.messages ?? [])?.content ?? '';
    if (!hasReportFindings(reply)) {
      notify(pick('最近回复中没有巡检发现', 'The last reply has no inspection findings'));
      return;
    }
    const version = await shell.version().catch(() => '');
    setDraft(reportBody(version, Date.now(), reply));
  };
  const confirm = async () => {
    if (draft === null) return;
    const body = draft;
    setDraft(null);
    notify(await sendReport(endpoint, body, route.proxy, route.noProxy));
  };

  return { endpoint, draft, prepare, confirm, cancel: () => setDraft(null) };
}
