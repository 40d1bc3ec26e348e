// In-page window events through which the analysis views and the assistant's
// own views reach the assistant without knowing where it is shown. They stay
// within the page that dispatches them and are delivered during the dispatch.
export const AI_INVOKE_EVENT = 'velkor-ai-invoke';
export const AI_OPEN_SETTINGS_EVENT = 'velkor-ai-open-settings';
export const AI_POP_EVENT = 'velkor-ai-pop';

export interface AiSceneRequest {
  scene: string;
  payload: unknown;
}

function on(name: string, fn: (e: Event) => void): () => void {
  window.addEventListener(name, fn);
  return () => window.removeEventListener(name, fn);
}

function dispatch(name: string, detail?: unknown): void {
  window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

/** Opens the assistant and runs a scene, e.g. `protocol` with {hex} from the hex view's menu. */
export function invokeAiScene(scene: string, payload?: unknown): void {
  dispatch(AI_INVOKE_EVENT, { scene, payload });
}

/** Opens the settings dialog at a tab (its first tab when none is given). */
export function openAiSettings(tab?: string): void {
  dispatch(AI_OPEN_SETTINGS_EVENT, tab === undefined ? undefined : { tab });
}

/** Pops the docked assistant panel out into the floating window. */
export function popAiPanel(): void {
  dispatch(AI_POP_EVENT);
}

/** Every "velkor-ai-invoke" that carries a detail; one without is ignored. */
export function onInvokeAiScene(handler: (req: AiSceneRequest) => void): () => void {
  return on(AI_INVOKE_EVENT, (e) => {
    const d = (e as CustomEvent).detail as { scene?: unknown; payload?: unknown } | null | undefined;
    if (!d) return;
    handler({ scene: String(d.scene ?? ''), payload: d.payload });
  });
}

/** The handler gets the asked tab, or undefined for no detail or no tab. */
export function onOpenAiSettings(handler: (tab: string | undefined) => void): () => void {
  return on(AI_OPEN_SETTINGS_EVENT, (e) => {
    const d = (e as CustomEvent).detail as { tab?: unknown } | null | undefined;
    handler(typeof d?.tab === 'string' ? d.tab : undefined);
  });
}

export function onPopAiPanel(handler: () => void): () => void {
  return on(AI_POP_EVENT, () => handler());
}
