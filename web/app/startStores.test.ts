import { afterEach, describe, expect, it, vi } from 'vitest';
import { reportStartFailure, runStartSteps, type StartStep } from './startStores';

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('start-up steps', () => {
  it('tell a step that throws and one whose promise rejects alike, with its store, and run the rest', async () => {
    const ran: string[] = [];
    const steps: StartStep[] = [
      ['rules', () => Promise.reject(new Error('no answer'))],
      [
        'plot',
        () => {
          throw new Error('bad layout');
        },
      ],
      ['table', () => void ran.push('table')],
      ['archive', async () => void ran.push('archive')],
    ];
    const failed: [string, unknown][] = [];
    runStartSteps(steps, (store, e) => failed.push([store, (e as Error).message]));
    // every step started at once, none awaited
    expect(ran).toEqual(['table', 'archive']);
    expect(failed).toEqual([['plot', 'bad layout']]);
    await new Promise((r) => setTimeout(r, 0));
    expect(failed).toEqual([
      ['plot', 'bad layout'],
      ['rules', 'no answer'],
    ]);
  });

  it('show a failure to the user with the store and the reason', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    reportStartFailure('rules', new Error('no answer'));
    const notice = document.querySelector('.ai-toast');
    expect(notice?.textContent).toBe('rules 未能启动：no answer');
  });
});
