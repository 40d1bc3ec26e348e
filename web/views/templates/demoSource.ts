// Whether the back end's demo source feeds the pipeline, and its switch.
import { invoke } from '../../shell/ipc/ipc';
import { createStore, stage, useStore, type Staged } from '../../shell/store';

const store = createStore<boolean>(false);

export function getDemoRunning(): boolean {
  return store.getSnapshot();
}

export function useDemoRunning(): boolean {
  return useStore(store);
}

/** Asks the back end whether the demo runs; not running when it cannot say. Notified with the start-up. */
export async function learnDemoRunning(): Promise<Staged> {
  let running = false;
  try {
    running = (await invoke<boolean>('demo_running')) === true;
  } catch {
    running = false;
  }
  return stage(store, running);
}

/** Starts or stops the back end's demo source; a refusal reaches the caller and changes nothing. */
export async function toggleDemo(): Promise<void> {
  if (store.getSnapshot()) {
    await invoke('demo_stop');
    store.set(false);
  } else {
    await invoke('demo_start');
    store.set(true);
  }
}
