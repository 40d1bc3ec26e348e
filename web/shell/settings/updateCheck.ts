// Checking for, installing and restarting into a newer release through the
// shell's updater. The run does not depend on the dialog that started it: the
// restart follows even when the dialog was closed meanwhile.
import { rejectionMessage } from '../ipc/errors';
import { shell } from '../ipc/ipc';

export type UpdateStatus = 'idle' | 'checking' | 'latest' | 'downloading' | 'ready' | 'error';

export interface UpdateState {
  status: UpdateStatus;
  msg: string;
}

export const RESTART_DELAY_MS = 1200;

export const IDLE_UPDATE: UpdateState = { status: 'idle', msg: '' };

/** The error's text without a leading "Error:" and then a leading "updater", in any case. */
export function updateReason(e: unknown): string {
  return rejectionMessage(e)
    .replace(/^\s*error:\s*/i, '')
    .replace(/^updater\s*:?\s*/i, '');
}

export function updateErrorText(e: unknown): string {
  return `检查更新失败：${updateReason(e)}（若提示未配置更新源，说明更新服务尚未发布）`;
}

export function isBusy(s: UpdateState): boolean {
  return s.status === 'checking' || s.status === 'downloading';
}

/**
 * Runs one check; report is called with every state. A newer release is
 * downloaded, verified and installed by the shell, then the program restarts
 * 1,200 ms after the success.
 */
export async function runUpdateCheck(report: (s: UpdateState) => void): Promise<UpdateState> {
  const say = (s: UpdateState) => {
    report(s);
    return s;
  };
  say({ status: 'checking', msg: '正在检查更新…' });
  try {
    const check = await shell.updateCheck();
    if (!check || !check.available) return say({ status: 'latest', msg: '当前已是最新版本' });
    const version = String(check.version ?? '');
    say({ status: 'downloading', msg: `发现新版本 ${version}，正在下载安装…` });
    const done = await shell.updateInstall();
    if (!done || !done.updated) return say({ status: 'latest', msg: '当前已是最新版本' });
    const installed = String(done.version || version);
    setTimeout(() => {
      shell.restart().catch((e) => console.error('restart failed', e));
    }, RESTART_DELAY_MS);
    return say({ status: 'ready', msg: `已更新到 ${installed}，即将重启应用…` });
  } catch (e) {
    return say({ status: 'error', msg: updateErrorText(e) });
  }
}
