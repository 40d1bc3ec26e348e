// In-page window events that reach the shell from the assistant.
export const AI_INVOKE_EVENT = 'velkor-ai-invoke';
export const AI_OPEN_SETTINGS_EVENT = 'velkor-ai-open-settings';
export const AI_POP_EVENT = 'velkor-ai-pop';

function on(name: string, fn: (e: Event) => void): () => void {
  window.addEventListener(name, fn);
  return () => window.removeEventListener(name, fn);
}

/** Every "velkor-ai-invoke" that carries a detail. */
export function onInvokeAiScene(handler: (req: { scene: string; payload: unknown }) => void): () => void {
  return on(AI_INVOKE_EVENT, (e) => {
    const d = (e as CustomEvent).detail as { scene?: unknown; payload?: unknown } | null | undefined;
    if (!d) return;
    handler({ scene: String(d.scene ?? ''), payload: d.payload });
  });
}

export function onOpenAiSettings(handler: (tab: string | undefined) => void): () => void {
  return on(AI_OPEN_SETTINGS_EVENT, (e) => {
    const d = (e as CustomEvent).detail as { tab?: unknown } | null | undefined;
    handler(typeof d?.tab === 'string' ? d.tab : undefined);
  });
}

export function onPopAiPanel(handler: () => void): () => void {
  return on(AI_POP_EVENT, () => handler());
}
