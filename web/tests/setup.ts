import { vi } from 'vitest';

// no unit test talks to a real back end
vi.mock('../shell/ipc/ipc', async () => await import('./ipcMock'));

// jsdom has no scrollIntoView; the Chromium the program opens returns a Promise from it,
// so a test meets what a user meets (an effect that hands it back to React crashes)
if (typeof Element !== 'undefined') {
  Element.prototype.scrollIntoView = function scrollIntoView() {
    return Promise.resolve() as unknown as void;
  };
}
