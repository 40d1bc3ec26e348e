// The panel's two notice lines (general and report upload): every new notice
// restarts one timer that clears both.
import { useEffect, useState } from 'react';

export const NOTICE_MS = 3000;

export function useChatNotices() {
  const [notices, setNotices] = useState({ general: '', upload: '', seq: 0 });
  const setNotice = (general: string) => setNotices((n) => ({ ...n, general, seq: n.seq + 1 }));
  const setUploadNotice = (upload: string) => setNotices((n) => ({ ...n, upload, seq: n.seq + 1 }));
  useEffect(() => {
    if (!notices.general && !notices.upload) return;
    const t = setTimeout(() => setNotices((n) => ({ general: '', upload: '', seq: n.seq })), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notices.seq]); // eslint-disable-line react-hooks/exhaustive-deps -- each new notice restarts the timer
  return { general: notices.general, upload: notices.upload, setNotice, setUploadNotice };
}
