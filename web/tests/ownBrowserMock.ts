// Stand-in for shell/ipc/ownBrowser in unit tests: the page counts as the program's own
// browser (where widget frames run) unless a test says otherwise.
import type { BrowserTrust } from '../shell/ipc/ownBrowser';

const g = globalThis as unknown as { __ownBrowserTrust?: BrowserTrust };

export function useBrowserTrust(): BrowserTrust {
  return g.__ownBrowserTrust ?? 'own';
}

/** What every later render sees (back to the own browser with no argument). */
export function resetBrowserTrustForTest(to: BrowserTrust = 'own'): void {
  g.__ownBrowserTrust = to;
}
