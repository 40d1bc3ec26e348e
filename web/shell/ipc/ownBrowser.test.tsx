import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ipcMock } from '../../tests/ipcMock';
import { mount, unmount, type Mounted } from '../../tests/render';

type Real = typeof import('./ownBrowser');
const real = () => vi.importActual<Real>('./ownBrowser');

function Show(props: { use: Real['useBrowserTrust'] }) {
  return <span data-testid="trust">{props.use()}</span>;
}

let m: Mounted | undefined;
beforeEach(() => {
  ipcMock.reset();
});
afterEach(() => {
  if (m) unmount(m);
  m = undefined;
});

describe('the browser trust', () => {
  it.each([
    ['own when the shell says so', () => ({ ownBrowser: true }), 'own'],
    ['other when it says not', () => ({ ownBrowser: false }), 'other'],
    ['other when it says nothing of it', () => ({ x11: true }), 'other'],
    ['other when the shell gives no object', () => null, 'other'],
    ['other when the call fails', () => Promise.reject('lost'), 'other'],
  ])('is %s', async (_what, answer, want) => {
    const mod = await real();
    mod.resetBrowserTrustForTest();
    ipcMock.handle('shell:capabilities', answer);
    m = mount(<Show use={mod.useBrowserTrust} />);
    const shown = () => m!.host.querySelector('[data-testid="trust"]')!.textContent;
    expect(shown()).toBe('checking');
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(shown()).toBe(want);
    expect(ipcMock.count('shell:capabilities')).toBe(1);
  });
});
