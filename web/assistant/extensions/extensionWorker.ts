// The worker a script extension runs in, locked down before the script runs,
// so the script reaches the page only through `api`.
import { lockDown } from '../../controls/scripts/workerLockdown';
import { createExtensionSandbox, type FromExtWorker, type ToExtWorker } from './extensionSandbox';

const scope = globalThis as unknown as {
  postMessage(m: unknown): void;
  addEventListener(type: 'message', fn: (e: MessageEvent<ToExtWorker>) => void): void;
};
const post = scope.postMessage.bind(scope) as (m: FromExtWorker) => void;
const logError = console.error.bind(console);
const handle = createExtensionSandbox(post, (e) => logError('script extension listener failed:', e));
scope.addEventListener('message', (e) => handle(e.data));

lockDown();
