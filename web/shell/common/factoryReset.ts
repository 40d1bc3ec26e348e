// Factory reset: every "vs." key of local storage and the stored API key go,
// then the page starts afresh. Keys of other prefixes stay.
import { shell } from '../ipc/ipc';
import { keysWithPrefix, removeKey } from '../storage';

export const FACTORY_RESET_QUESTION = '恢复出厂将清除：协议模板、控制画布、命令库、变量、全部设置与 AI 扩展，且不可恢复。确定继续？';

export const APP_PREFIX = 'vs.';

export function removeAppKeys(): number {
  const keys = keysWithPrefix(APP_PREFIX);
  for (const k of keys) removeKey(k);
  return keys.length;
}

export interface ResetHooks {
  confirm?: (text: string) => Promise<boolean>;
  reload?: () => void;
}

/** Asks first; resolves true when the reset ran. */
export async function factoryReset(hooks: ResetHooks = {}): Promise<boolean> {
  const ask = hooks.confirm ?? ((t: string) => shell.confirm(t));
  if (!(await ask(FACTORY_RESET_QUESTION))) return false;
  removeAppKeys();
  try {
    await shell.credentialSet('');
  } catch (e) {
    console.error('credential storage: delete failed', e);
  }
  // stores write on timers and the dock on page hide: whatever they write
  // before the page goes is removed again as the last step of unloading
  window.addEventListener('pagehide', () => removeAppKeys());
  removeAppKeys();
  (hooks.reload ?? (() => location.reload()))();
  return true;
}
