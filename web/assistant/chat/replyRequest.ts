// What one request to the chat service carries: the system prompt, the conversation's recent
// history and the question with its context, and the service settings of the `ai_chat` call.
import { getSettings, type AppSettings } from '../../shell/settings/appSettings';
import type { AssistantSources } from '../prompt/assistantSources';
import { appendContextBlocks, templatesFullText, type ContextBlock } from '../prompt/contextText';
import type { FormatKind } from '../prompt/promptFormats';
import { buildSystemPrompt } from '../prompt/systemPrompt';
import type { ChatMessage } from './chatHistory';

export const HISTORY_MESSAGES = 20;

export type RequestMessage = { role: string; content: string };

/** The base address without quotes, backquotes or white space anywhere, and without trailing slashes. */
export function cleanBaseUrl(url: string): string {
  return String(url ?? '')
    .replace(/[`"'\s]/g, '')
    .replace(/\/+$/, '');
}

/** What the settings let the assistant's output do: the creative mode, sends of widgets, scripts. */
export function permissionsOf(s: AppSettings) {
  return { enabled: s.aiCreativity, send: s.aiWidgetSend, script: s.aiScript };
}

/**
 * The messages of a request: the system prompt, the session's last messages that did not fail
 * (the newest, the question just added, left out when there is a question), then the question
 * with its context blocks.
 */
export function requestMessages(
  sources: AssistantSources,
  session: readonly ChatMessage[],
  ask: { text: string; scene: string; blocks: readonly ContextBlock[]; preloaded: readonly FormatKind[] },
): RequestMessage[] {
  const settings = getSettings();
  const out: RequestMessage[] = [
    { role: 'system', content: buildSystemPrompt(ask.scene, templatesFullText(sources), permissionsOf(settings), ask.preloaded) },
  ];
  const history = ask.text ? session.slice(0, -1).slice(-HISTORY_MESSAGES) : session.slice(-HISTORY_MESSAGES);
  for (const m of history) if (!m.error) out.push({ role: m.role, content: m.content });
  out.push({ role: 'user', content: ask.text + appendContextBlocks(ask.blocks) });
  return out;
}

/** The arguments of the `ai_chat` call: the request's id and messages with the service settings. */
export function chatCallArgs(reqId: string, messages: RequestMessage[]) {
  const s = getSettings();
  return {
    reqId,
    baseUrl: cleanBaseUrl(s.aiBaseUrl),
    apiKey: s.aiApiKey,
    model: s.aiModel,
    temperature: s.aiTemperature,
    format: s.aiFormat,
    proxy: s.aiProxy,
    noProxy: s.aiNoProxy,
    messages,
  };
}
