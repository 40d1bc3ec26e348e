// When the engine writes its conversations: now, in a task of its own
// (soon), or once 600 ms after the first request (later). A save that leaves
// sessions out of storage, or lets them back in, says so: the callers of
// `now` notify after saving, the other two notify themselves.
import { createDeferredSave } from './chatHistory';
import type { EngineCore } from './engineCore';
import { createSessionWriter, type StoredState } from './sessionStorage';

export interface ChatSaves {
  now(): void;
  soon(): void;
  later(): void;
}

export function createChatSaves(core: EngineCore, stored: StoredState): ChatSaves {
  const writer = createSessionWriter(stored);
  // true when the sessions left out of storage changed
  const save = (): boolean => {
    const state = core.state();
    const unsaved = writer.write(state.sessions, state.activeId);
    const same = unsaved.length === state.unsavedIds.length && unsaved.every((id, i) => id === state.unsavedIds[i]);
    if (!same) state.unsavedIds = unsaved;
    return !same;
  };
  const later = createDeferredSave(() => {
    if (save()) core.notify();
  });
  let soon: ReturnType<typeof setTimeout> | null = null;
  return {
    now: () => void save(),
    soon: () => {
      if (soon !== null) return;
      soon = setTimeout(() => {
        soon = null;
        if (save()) core.notify();
      }, 0);
    },
    later,
  };
}
