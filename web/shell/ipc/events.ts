// The events a page hears over its socket, and the one it sends every page, each with its
// payload's keys. Values stay unknown here: each listener reads them into typed values.
// tests/fixtures/page_events.json holds this list and the back end's (src/lib/events.hpp) to one
// copy (web/tests/pageEvents.test.ts); `listen` and `emit` take only the names declared here.

/** What the back end sends every page (its stand-ins of the binary channel are heard by none). */
export interface BackEndEvents {
  'serial:state': { status?: unknown; port?: unknown; error?: unknown; link?: unknown };
  'serial:ports-changed': readonly { name?: unknown; friendly?: unknown }[];
  /** a send its link waits on, in bytes; left 0 once it ended */
  'serial:sending': { left?: unknown; total?: unknown };
  'record:error': { error?: unknown };
  'ai:chunk': { reqId?: unknown; delta?: unknown; reasoning?: unknown };
  'ai:done': { reqId?: unknown; aborted?: unknown; usage?: { prompt?: unknown; completion?: unknown } | null; truncated?: unknown };
  'ai:error': { reqId?: unknown; msg?: unknown };
  /** a page's emit that the back end did not send on, told to that page */
  'shell:emit-refused': { event?: unknown; error?: unknown };
  /** to the main window: open a desktop widget window */
  'shell:open-window': { label?: unknown; address?: unknown; width?: unknown; height?: unknown; x?: unknown; y?: unknown };
}

/** What a page sends every page, itself included, through the back end (null without a payload). */
export interface PageEvents {
  'script:log': { text?: unknown } | null;
}

export type EventName = keyof BackEndEvents | keyof PageEvents;
export type EventPayload<K extends EventName> = (BackEndEvents & PageEvents)[K];
