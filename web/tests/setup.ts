// The setup of every front-end unit test: the socket replaced by the mock, jsdom made to behave
// as the program's Chromium where a test must see it, and a crash behind an error boundary made
// a failure unless the test takes it (takeBoundaryCatches).
import { afterEach, vi } from 'vitest';
import { takeBoundaryCatches } from './boundaryCatches';

// no unit test talks to a real back end
vi.mock('../shell/ipc/ipc', async () => await import('./ipcMock'));
// and runs as in the program's own browser, where widget frames run (ownBrowser.test.ts
// checks the module itself)
vi.mock('../shell/ipc/ownBrowser', async () => await import('./ownBrowserMock'));

// jsdom has no scrollIntoView; the Chromium the program opens returns a Promise from it,
// so a test meets what a user meets (an effect that hands it back to React crashes)
if (typeof Element !== 'undefined') {
  Element.prototype.scrollIntoView = function scrollIntoView() {
    return Promise.resolve() as unknown as void;
  };
}

// a crash an error boundary caught fails the test, though the page around it went on
afterEach(() => {
  const errors = takeBoundaryCatches();
  if (errors.length) {
    const what = errors.map((e) => (e instanceof Error ? (e.stack ?? e.message) : String(e))).join('\n');
    throw new Error(`an error boundary caught ${errors.length} error(s):\n${what}`);
  }
});
