// The title bar's requests to the root (assistant window, settings, help) when
// the root did not hand it the actions directly.
export type ToolbarActionName = 'toggleAi' | 'openSettings' | 'openHelp';

export const TOOLBAR_ACTION_EVENT = 'velkor-titlebar-action';

export function toolbarAction(action: ToolbarActionName): void {
  window.dispatchEvent(new CustomEvent(TOOLBAR_ACTION_EVENT, { detail: { action } }));
}

/** Calls handler with every request; returns the remover. */
export function onToolbarAction(handler: (action: ToolbarActionName) => void): () => void {
  const h = (e: Event) => {
    const a = (e as CustomEvent<{ action?: unknown }>).detail?.action;
    if (a === 'toggleAi' || a === 'openSettings' || a === 'openHelp') handler(a);
  };
  window.addEventListener(TOOLBAR_ACTION_EVENT, h);
  return () => window.removeEventListener(TOOLBAR_ACTION_EVENT, h);
}
