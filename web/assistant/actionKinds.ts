// The kinds of app action and the two sets a caller's privilege and an action
// block's question depend on; light enough for the cards that only show blocks.
export const APP_ACTION_KINDS = [
  'openPanel',
  'applyPreset',
  'setTheme',
  'listProtocols',
  'listCommands',
  'listCards',
  'addChannel',
  'clearChannels',
  'writeCard',
  'writeCommand',
  'writeTemplate',
  'writeCodec',
  'clearPage',
  'patchCard',
  'addPage',
  'removeCard',
  'removeProtocol',
  'removeCommand',
  'removeCodec',
  'openPort',
  'closePort',
  'toast',
  'listWidgets',
  'openWidget',
  'closeWidget',
  'popWidget',
  'removeWidget',
] as const;
export type AppActionKind = (typeof APP_ACTION_KINDS)[number];

/** Kinds a widget frame (a caller without high privilege) may not run. */
export const HIGH_PRIVILEGE_ACTIONS: ReadonlySet<AppActionKind> = new Set<AppActionKind>([
  'clearPage',
  'patchCard',
  'removeCard',
  'removeProtocol',
  'removeCommand',
  'removeCodec',
  'addPage',
  'openPort',
  'closePort',
  'removeWidget',
]);

/** Kinds that delete something; an action block holding one is marked. */
export const DESTRUCTIVE_ACTIONS: ReadonlySet<AppActionKind> = new Set<AppActionKind>([
  'clearPage',
  'removeCard',
  'removeProtocol',
  'removeCommand',
  'removeCodec',
  'removeWidget',
]);

export function isAppActionKind(v: unknown): v is AppActionKind {
  return typeof v === 'string' && (APP_ACTION_KINDS as readonly string[]).includes(v);
}
