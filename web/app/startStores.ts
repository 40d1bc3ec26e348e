// The page's start-up: the stores and services started once, in order, none awaited. A step
// that fails, at once or later through its promise, is told to the user by the name the
// interface gives what it starts, and the steps after it still run, so a panel left empty says why.
import { connectionStore } from '../shell/connection/connectionStore';
import { errorText } from '../shell/ipc/errors';
import { translate, type TextKey } from '../shell/i18n';
import { showToast } from '../shell/ui/toast';
import { initRules } from '../views/templates/rulesSync';
import { initFrameStats } from '../views/frames/frameStats';
import { initTableStore } from '../views/table/tableStore';
import { initPlotStore } from '../views/plot/plotStore';
import { initAttitude } from '../views/attitude/attitudeStore';
import { initVariables } from '../views/templates/variables';
import { initFrameArchive } from '../views/frames/frameArchive';
import { aiChatEngine } from '../assistant/chat/aiChatEngine';
import { startWidgetWindowOpener } from '../assistant/common/widgetWindows';
import { startWidgetHub } from '../assistant/widgets/widgetHub';
import { pageHostEnv } from '../assistant/widgets/pageHostEnv';
import { setPageHostEnv } from '../shell/embeds/widgetHostEnv';
import { startScriptExtensions } from '../assistant/extensions/scriptExtensions';
import { registerExportSections } from './exportSections';

/** What starts one store or service, and its name as the user knows it (a text key). */
export type StartStep = readonly [name: TextKey, start: () => void | Promise<void>];

/** Runs every step in order without awaiting any; `failed` hears of each that throws or rejects. */
export function runStartSteps(steps: readonly StartStep[], failed: (name: TextKey, error: unknown) => void): void {
  for (const [name, start] of steps) {
    try {
      const pending = start();
      if (pending) pending.catch((e: unknown) => failed(name, e));
    } catch (e) {
      failed(name, e);
    }
  }
}

/** How a failed start reaches the user: a notice naming what did not start, and the console. */
export function reportStartFailure(name: TextKey, error: unknown): void {
  console.error(`start-up: ${name} failed`, error);
  showToast(translate('app.startFailed', { store: translate(name), reason: errorText(error) }));
}

let storesStarted = false;

/** Starts the stores once per page, in this order. */
export function startStores(): void {
  if (storesStarted) return;
  storesStarted = true;
  runStartSteps(
    [
      // what exported files hold, before anything can import one
      ['start.exportSections', registerExportSections],
      // the services of the widget frames the main window shows, before any is shown
      ['start.frameHost', () => setPageHostEnv(pageHostEnv)],
      // the desktop widget windows the window service asks this page to open
      ['start.widgetWindows', () => void startWidgetWindowOpener()],
      ['start.connection', () => connectionStore.init()],
      ['start.rules', initRules],
      ['start.frameStats', initFrameStats],
      ['start.table', initTableStore],
      ['start.plot', initPlotStore],
      ['start.attitude', initAttitude],
      ['start.variables', initVariables],
      ['start.frameArchive', initFrameArchive],
      ['start.aiChat', () => aiChatEngine.init()],
      ['start.widgetHub', startWidgetHub],
      ['start.scriptExtensions', startScriptExtensions],
    ],
    reportStartFailure,
  );
}
