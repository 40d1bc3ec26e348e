// Whether this page runs in the browser the program started itself, with its own settings.
// Only those settings keep a frame's navigations from opening connections and looking names
// up before the browser refuses them (no page policy reaches that far), so untrusted frames
// run only there. The shell says so per connection (`ownBrowser` of its capabilities); until
// it has, the answer is "checking", and a failed call counts as another browser.
import { useSyncExternalStore } from 'react';
import { createStore } from '../store';
import { invoke, type ShellCapabilities } from './ipc';
import { SHELL_COMMANDS } from './shellCommands';

export type BrowserTrust = 'checking' | 'own' | 'other';

const trust = createStore<BrowserTrust>('checking');
let asked = false;

function ask(): void {
  if (asked) return;
  asked = true;
  invoke<ShellCapabilities | null>(SHELL_COMMANDS.capabilities).then(
    (caps) => trust.set(caps?.ownBrowser === true ? 'own' : 'other'),
    () => trust.set('other'),
  );
}

/** The answer so far; the first use asks the shell. */
export function useBrowserTrust(): BrowserTrust {
  return useSyncExternalStore(
    (listener) => {
      ask();
      return trust.subscribe(listener);
    },
    trust.getSnapshot,
    trust.getSnapshot,
  );
}

/**
 * Asks again on the next use (tests).
 * @public its test reaches it through vi.importActual, which the unused-export check does not follow
 */
export function resetBrowserTrustForTest(): void {
  asked = false;
  trust.set('checking');
}
