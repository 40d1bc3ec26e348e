// Stand-ins for script workers in unit tests: the same sandboxes, in-process,
// messages cloned and delivered as later microtasks.
import { createSandbox, type FromWorker, type ToWorker } from '../controls/scripts/scriptSandbox';
import { createExtensionSandbox, type FromExtWorker, type ToExtWorker } from '../assistant/extensions/extensionSandbox';

class InProcess<In, Out> {
  onmessage: ((e: MessageEvent<Out>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  terminated = false;
  private readonly handle: (m: In) => void;
  constructor(make: (post: (m: Out) => void) => (m: In) => void) {
    this.handle = make((m) =>
      queueMicrotask(() => !this.terminated && this.onmessage?.({ data: structuredClone(m) } as MessageEvent<Out>)),
    );
  }
  postMessage(m: In) {
    const copy = structuredClone(m);
    queueMicrotask(() => !this.terminated && this.handle(copy));
  }
  terminate() {
    this.terminated = true;
  }
}

/** A card or command script's worker. */
export class InProcessWorker extends InProcess<ToWorker, FromWorker> {
  static all: InProcessWorker[] = [];
  constructor() {
    super((post) => createSandbox(post, { setTimeout: (fn, ms) => setTimeout(fn, ms), now: () => Date.now() }));
    InProcessWorker.all.push(this);
  }
}

/** A script extension's worker; `logged` keeps what its listeners threw. */
export class InProcessExtensionWorker extends InProcess<ToExtWorker, FromExtWorker> {
  static all: InProcessExtensionWorker[] = [];
  readonly logged: unknown[] = [];
  constructor() {
    super((post) => createExtensionSandbox(post, (e) => this.logged.push(e)));
    InProcessExtensionWorker.all.push(this);
  }
}
