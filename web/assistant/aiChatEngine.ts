// The assistant's chat engine as the shell uses it: started once, told
// whether the floating window is open, handed scenes to run.
import { createStore, useStore } from '../shell/store';

export interface PendingScene {
  scene: string;
  payload: unknown;
}

let started = false;
let floatOpen = false;
const pending = createStore<PendingScene | null>(null);

function init(): void {
  if (started) return;
  started = true;
}

function setFloatOpen(open: boolean): void {
  floatOpen = !!open;
}

function pushScene(scene: string, payload: unknown): void {
  pending.set({ scene, payload });
}

export const aiChatEngine = {
  init,
  setFloatOpen,
  pushScene,
  isFloatOpen: () => floatOpen,
  getPendingScene: () => pending.getSnapshot(),
  subscribePendingScene: (l: () => void) => pending.subscribe(l),
};

export { setFloatOpen, pushScene };

export function usePendingScene(): PendingScene | null {
  return useStore(pending);
}
