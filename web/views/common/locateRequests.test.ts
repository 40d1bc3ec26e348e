// Locate requests to the hex view.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rulesPage } from '../../tests/rulesPage';

let locate: typeof import('./locateRequests');
let history: typeof import('../templates/rulesHistory');

beforeEach(async () => {
  await rulesPage();
  locate = await import('./locateRequests');
  history = await import('../templates/rulesHistory');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('locate requests', () => {
  it('locate requests always get a new nonce', () => {
    locate.requestLocate(40);
    const first = locate.getLocateRequest();
    locate.requestLocate(40);
    expect(first).toEqual({ seq: 40, nonce: 1 });
    expect(locate.getLocateRequest()).toEqual({ seq: 40, nonce: 2 });
    expect(history.getRulesHistory().undoStack).toEqual([]);
  });
});
