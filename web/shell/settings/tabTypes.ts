// What the settings dialog hands its tabs.
import type { ComponentType } from 'react';

/** Shows a line under the tab's content; `bad` marks a failure. */
export type Say = (text: string, bad?: boolean) => void;

/** The extensions as the settings show them: the manager of the "ext" tab and the "ai" tab's reset. */
export interface ExtensionSettings {
  Manager: ComponentType<{ onMessage: (text: string) => void }>;
  /** Removes every extension and takes their styles off the page. */
  reset(): void;
}
