// The page's start-up: the stores and services started once, in order, none awaited. A step
// that fails, at once or later through its promise, is told to the user with its store's
// name, so a panel left empty says why.
import { connectionStore } from '../shell/connection/connectionStore';
import { errorText } from '../shell/ipc/errors';
import { translate } from '../shell/i18n';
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
import { setPageHostEnv } from '../shell/frames/widgetHostEnv';
import { startScriptExtensions } from '../assistant/extensions/scriptExtensions';
import { registerExportSections } from './exportSections';

/** A store's name and what starts it. */
export type StartStep = readonly [store: string, start: () => void | Promise<void>];

/** Runs every step in order without awaiting any; `failed` hears of each that throws or rejects. */
export function runStartSteps(steps: readonly StartStep[], failed: (store: string, error: unknown) => void): void {
  for (const [store, start] of steps) {
    try {
      const pending = start();
      if (pending) pending.catch((e: unknown) => failed(store, e));
    } catch (e) {
      failed(store, e);
    }
  }
}

/** How a failed start reaches the user: a notice naming the store, and the console. */
export function reportStartFailure(store: string, error: unknown): void {
  console.error(`start-up: ${store} failed`, error);
  showToast(translate('app.startFailed', { store, reason: errorText(error) }));
}

let storesStarted = false;

/** Starts the stores once per page, in this order. */
export function startStores(): void {
  if (storesStarted) return;
  storesStarted = true;
  // what exported files hold, before anything can import one
  registerExportSections();
  // the services of the widget frames the main window shows, before any is shown
  setPageHostEnv(pageHostEnv);
  // the desktop widget windows the window service asks this page to open
  startWidgetWindowOpener();
  runStartSteps(
    [
      ['connection', () => connectionStore.init()],
      ['rules', initRules],
      ['frameStats', initFrameStats],
      ['table', initTableStore],
      ['plot', initPlotStore],
      ['attitude', initAttitude],
      ['variables', initVariables],
      ['frameArchive', initFrameArchive],
      ['aiChat', () => aiChatEngine.init()],
      ['widgetHub', startWidgetHub],
      ['scriptExtensions', startScriptExtensions],
    ],
    reportStartFailure,
  );
}
