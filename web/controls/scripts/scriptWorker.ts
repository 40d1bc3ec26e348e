// The worker a card or command script runs in, locked down before any script
// runs, so a script reaches the page only through the nine functions.
import { createSandbox, type FromWorker, type ToWorker } from './scriptSandbox';
import { lockDown } from './workerLockdown';

const scope = globalThis as unknown as {
  postMessage(m: unknown): void;
  addEventListener(type: 'message', fn: (e: MessageEvent<ToWorker>) => void): void;
};
const post = scope.postMessage.bind(scope) as (m: FromWorker) => void;
const handle = createSandbox(post, { setTimeout: (fn, ms) => setTimeout(fn, ms), now: () => Date.now() });
scope.addEventListener('message', (e) => handle(e.data));

lockDown();
