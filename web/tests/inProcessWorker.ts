// A stand-in for a script worker in unit tests: the same sandbox, in-process,
// messages cloned and delivered as later microtasks.
import { createSandbox, type FromWorker, type ToWorker } from '../controls/scriptSandbox';

export class InProcessWorker {
  onmessage: ((e: MessageEvent<FromWorker>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  terminated = false;
  static all: InProcessWorker[] = [];
  private readonly handle = createSandbox(
    (m) => queueMicrotask(() => !this.terminated && this.onmessage?.({ data: structuredClone(m) } as MessageEvent)),
    { setTimeout: (fn, ms) => setTimeout(fn, ms), now: () => Date.now() },
  );
  constructor() {
    InProcessWorker.all.push(this);
  }
  postMessage(m: ToWorker) {
    const copy = structuredClone(m);
    queueMicrotask(() => !this.terminated && this.handle(copy));
  }
  terminate() {
    this.terminated = true;
  }
}
