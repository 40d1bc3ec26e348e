// Start-up: every step started in order, a failure told by its name, none stopping the rest.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TextKey } from '../shell/i18n';
import { reportStartFailure, runStartSteps, startStores, type StartStep } from './startStores';

const { started, step } = vi.hoisted(() => {
  const started: string[] = [];
  return { started, step: (name: string) => () => void started.push(name) };
});

vi.mock('./exportSections', () => ({
  registerExportSections: () => {
    started.push('exportSections');
    throw new Error('a section twice');
  },
}));
vi.mock('../shell/embeds/widgetHostEnv', () => ({ setPageHostEnv: step('frameHost') }));
vi.mock('../assistant/widgets/pageHostEnv', () => ({ pageHostEnv: {} }));
vi.mock('../assistant/common/widgetWindows', () => ({ startWidgetWindowOpener: step('widgetWindows') }));
vi.mock('../shell/connection/connectionStore', () => ({ connectionStore: { init: step('connection') } }));
vi.mock('../views/templates/rulesSync', () => ({ initRules: step('rules') }));
vi.mock('../views/frames/frameStats', () => ({ initFrameStats: step('frameStats') }));
vi.mock('../views/table/tableStore', () => ({ initTableStore: step('table') }));
vi.mock('../views/plot/plotStore', () => ({ initPlotStore: step('plot') }));
vi.mock('../views/attitude/attitudeStore', () => ({ initAttitude: step('attitude') }));
vi.mock('../views/templates/variables', () => ({ initVariables: step('variables') }));
vi.mock('../views/frames/frameArchive', () => ({ initFrameArchive: step('frameArchive') }));
vi.mock('../assistant/chat/aiChatEngine', () => ({ aiChatEngine: { init: step('aiChat') } }));
vi.mock('../assistant/widgets/widgetHub', () => ({ startWidgetHub: step('widgetHub') }));
vi.mock('../assistant/extensions/scriptExtensions', () => ({ startScriptExtensions: step('scriptExtensions') }));

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('start-up steps', () => {
  it('tell a step that throws and one whose promise rejects alike, with its store, and run the rest', async () => {
    const ran: string[] = [];
    const steps: StartStep[] = [
      ['start.rules', () => Promise.reject(new Error('no answer'))],
      [
        'start.plot',
        () => {
          throw new Error('bad layout');
        },
      ],
      ['start.table', () => void ran.push('table')],
      ['start.frameArchive', async () => void ran.push('archive')],
    ];
    const failed: [TextKey, unknown][] = [];
    runStartSteps(steps, (store, e) => failed.push([store, (e as Error).message]));
    // every step started at once, none awaited
    expect(ran).toEqual(['table', 'archive']);
    expect(failed).toEqual([['start.plot', 'bad layout']]);
    await new Promise((r) => setTimeout(r, 0));
    expect(failed).toEqual([
      ['start.plot', 'bad layout'],
      ['start.rules', 'no answer'],
    ]);
  });

  it('show a failure to the user with the name the interface gives the store, and the reason', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    reportStartFailure('start.frameStats', new Error('no answer'));
    const notice = document.querySelector('.ai-toast');
    expect(notice?.textContent).toBe('帧统计未能启动：no answer');
  });
});

describe('the page’s start-up', () => {
  it('tells a failing first step by its name and still starts every step after it', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    startStores();
    expect(started).toEqual([
      'exportSections',
      'frameHost',
      'widgetWindows',
      'connection',
      'rules',
      'frameStats',
      'table',
      'plot',
      'attitude',
      'variables',
      'frameArchive',
      'aiChat',
      'widgetHub',
      'scriptExtensions',
    ]);
    expect(document.querySelector('.ai-toast')?.textContent).toBe('导出与导入未能启动：a section twice');
  });
});
