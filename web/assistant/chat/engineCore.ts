// What the chat engine's parts share: its snapshot, its change notice, the
// active session and the clock. The engine owns them; its parts (saving,
// asking, the session operations) are handed them at their start.
import type { ContextSelection } from '../prompt/contextText';
import type { ChatSession } from './chatHistory';

export interface PendingScene {
  scene: string;
  payload: unknown;
}

export interface ChatState {
  sessions: ChatSession[];
  activeId: string;
  streaming: boolean;
  reqId: string | null;
  contextSel: ContextSelection;
  pendingScene: PendingScene | null;
  /** sessions whose current form local storage could not take: they would not survive a restart */
  unsavedIds: string[];
}

export interface EngineCore {
  /** the current snapshot (replaced on every notification; its lists change in place) */
  state(): ChatState;
  notify(): void;
  /** the active session, made anew when it is gone */
  activeSession(): ChatSession;
  now(): number;
}
