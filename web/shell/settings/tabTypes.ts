// What the settings dialog hands its tabs.

/** Shows a line under the tab's content; `bad` marks a failure. */
export type Say = (text: string, bad?: boolean) => void;
