// Recording the console's traffic to a log file: started with a file chosen by
// the user, stopped by the user, and ended by the back end whenever a link closes.
import { useEffect, useState } from 'react';
import { connectionStore } from '../connection/connectionStore';
import { translate } from '../i18n';
import { errorText, listen, shell } from '../ipc/ipc';
import { defaultLogName } from './consoleFormat';

export function useConsoleRecording(onError: (text: string) => void): { recording: boolean; toggle(): Promise<void> } {
  const [recording, setRecording] = useState(false);

  useEffect(() => {
    const offState = listen('serial:state', (p) => {
      if (p && p.status === 'disconnected') setRecording(false);
    });
    const offRecErr = listen('record:error', (p) => {
      onError(p && typeof p.error === 'string' ? p.error : String(p?.error ?? ''));
    });
    return () => {
      offState();
      offRecErr();
    };
  }, [onError]);

  const toggle = async () => {
    if (recording) {
      try {
        await connectionStore.stopRecord();
        setRecording(false);
      } catch (e) {
        onError(errorText(e));
      }
      return;
    }
    try {
      const path = await shell.saveDialog({
        title: translate('con.saveLogTitle'),
        defaultPath: defaultLogName(),
        filters: [
          { name: '日志文件', extensions: ['log', 'txt'] },
          { name: '所有文件', extensions: ['*'] },
        ],
      });
      if (!path) return;
      await connectionStore.startRecord(path);
      setRecording(true);
    } catch (e) {
      onError(errorText(e));
    }
  };

  return { recording, toggle };
}
