// Which session and reply the assistant panel shows.
import type { ChatMessage, ChatState } from './aiChatEngine';

/** The session shown: the active one, or the first when no session has the active id. */
export const shownSession = (state: ChatState) => state.sessions.find((s) => s.id === state.activeId) ?? state.sessions[0];
export const lastAssistant = (list: readonly ChatMessage[]) => [...list].reverse().find((m) => m.role === 'assistant');
