// The session operations of the chat engine: a new session, switching,
// renaming, deleting a session or a message, clearing. Each stops a running
// reply where it takes that reply away, saves and notifies.
import { emptySession } from './chatHistory';
import type { ChatSaves } from './chatSaves';
import type { EngineCore } from './engineCore';

export const RENAME_MAX_CHARS = 40;

export interface SessionOpsDeps {
  core: EngineCore;
  saves: ChatSaves;
  /** stops the running reply, if one runs */
  abortIfRunning(): void;
  /** stops the running reply (the last message of the active session) */
  abortReply(): void;
}

export function createSessionOps({ core, saves, abortIfRunning, abortReply }: SessionOpsDeps) {
  const { now } = core;
  const done = () => {
    saves.now();
    core.notify();
  };

  function newSession(): void {
    abortIfRunning();
    const state = core.state();
    const empty = state.sessions.find((s) => s.messages.length === 0);
    if (empty) state.activeId = empty.id;
    else {
      const s = emptySession(now());
      state.sessions.unshift(s);
      state.activeId = s.id;
    }
    done();
  }

  function switchSession(id: string): void {
    const state = core.state();
    if (!state.sessions.some((s) => s.id === id)) return;
    abortIfRunning();
    state.activeId = id;
    done();
  }

  function renameSession(id: string, text: string): void {
    const s = core.state().sessions.find((x) => x.id === id);
    if (!s) return;
    s.title = String(text ?? '')
      .trim()
      .slice(0, RENAME_MAX_CHARS);
    done();
  }

  function deleteSession(id: string): void {
    const state = core.state();
    const i = state.sessions.findIndex((s) => s.id === id);
    if (i < 0) return;
    const wasActive = state.activeId === id;
    if (wasActive) abortIfRunning();
    state.sessions.splice(i, 1);
    if (state.sessions.length === 0) {
      const s = emptySession(now());
      state.sessions.push(s);
      state.activeId = s.id;
    } else if (wasActive) state.activeId = state.sessions[Math.max(0, i - 1)].id;
    done();
  }

  function deleteMsg(id: string): void {
    const msgs = core.activeSession().messages;
    const i = msgs.findIndex((m) => m.id === id);
    if (i < 0) return;
    if (core.state().streaming && i === msgs.length - 1) abortReply();
    msgs.splice(i, 1);
    saves.later();
    core.notify();
  }

  function clearChat(): void {
    abortIfRunning();
    const s = core.activeSession();
    s.messages.length = 0;
    s.title = '';
    s.usage = { prompt: 0, completion: 0 };
    done();
  }

  return { newSession, switchSession, renameSession, deleteSession, deleteMsg, clearChat };
}
