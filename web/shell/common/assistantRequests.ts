// The window events through which the analysis views and the assistant's own
// views reach the assistant without knowing where it is shown. They stay
// within the page that dispatches them and are delivered during the dispatch.
import { createWindowChannel, SKIP } from '../channel';
import { settingsRequests } from './dialogRequests';

export const AI_INVOKE_EVENT = 'velkor-ai-invoke';
export const AI_OPEN_SETTINGS_EVENT = 'velkor-ai-open-settings';
export const AI_POP_EVENT = 'velkor-ai-pop';

export interface AiSceneRequest {
  scene: string;
  payload: unknown;
}

const field = (d: unknown, key: string): unknown => (typeof d === 'object' && d !== null ? (d as Record<string, unknown>)[key] : undefined);

/** Scene requests; an event without a detail is ignored. */
const aiScenes = createWindowChannel<AiSceneRequest>(
  AI_INVOKE_EVENT,
  (d) => (d ? { scene: String(field(d, 'scene') ?? ''), payload: field(d, 'payload') } : SKIP),
  (r) => r,
);
const aiPops = createWindowChannel<void>(AI_POP_EVENT, () => undefined);

/** Opens the assistant and runs a scene, e.g. `protocol` with {hex} from the hex view's menu. */
export function invokeAiScene(scene: string, payload?: unknown): void {
  aiScenes.emit({ scene, payload });
}

/** Opens the settings dialog at a tab (its first tab when none is given). */
export function openAiSettings(tab?: string): void {
  settingsRequests.emit(tab);
}

/** Pops the docked assistant panel out into the floating window. */
export function popAiPanel(): void {
  aiPops.emit();
}

export function onInvokeAiScene(handler: (req: AiSceneRequest) => void): () => void {
  return aiScenes.subscribe(handler);
}

/** The handler gets the asked tab, or undefined for no detail or no tab. */
export function onOpenAiSettings(handler: (tab: string | undefined) => void): () => void {
  return settingsRequests.subscribe(handler);
}

export function onPopAiPanel(handler: () => void): () => void {
  return aiPops.subscribe(() => handler());
}
