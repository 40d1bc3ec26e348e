// Whether the rules handed to the parser are in force: an install that is not
// answered soon is waiting (the list shows templates that do not decode yet),
// and one that was refused left the rules before it in force. Only the newest
// install speaks, so a slow older answer cannot overwrite it.
import { createStore, useStore } from '../../shell/store';

export type RulesInstallState = { phase: 'installed' | 'waiting' | 'refused' };

/** How long an install may take before the panel says the rules are waiting. */
export const INSTALL_WAIT_NOTE_MS = 1500;

const installStore = createStore<RulesInstallState>({ phase: 'installed' });
let installSerial = 0;

/** Follows one install call: waiting while it goes unanswered, then installed or refused. */
export async function trackInstall<T>(call: Promise<T>): Promise<T> {
  const serial = ++installSerial;
  const waiting = setTimeout(() => {
    if (serial === installSerial) installStore.set({ phase: 'waiting' });
  }, INSTALL_WAIT_NOTE_MS);
  try {
    const value = await call;
    if (serial === installSerial) installStore.set({ phase: 'installed' });
    return value;
  } catch (e) {
    if (serial === installSerial) installStore.set({ phase: 'refused' });
    throw e;
  } finally {
    clearTimeout(waiting);
  }
}

export function getRulesInstall(): RulesInstallState {
  return installStore.getSnapshot();
}

export function useRulesInstall(): RulesInstallState {
  return useStore(installStore);
}
