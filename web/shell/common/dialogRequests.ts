// Requests to open the settings dialog or the help, and to toggle the floating
// assistant window; the title bar and the assistant raise them, the root answers.
import { createChannel, createWindowChannel } from '../channel';

/** The assistant's "velkor-ai-open-settings" event {tab}: the settings dialog at that tab, its first tab when none is named. */
export const settingsRequests = createWindowChannel<string | undefined>(
  'velkor-ai-open-settings',
  (d) => (typeof d === 'object' && d !== null && typeof (d as { tab?: unknown }).tab === 'string' ? (d as { tab: string }).tab : undefined),
  (tab) => (tab === undefined ? undefined : { tab }),
);
export const helpRequests = createChannel();
/** Opens the floating assistant window when closed, closes it when open. */
export const aiFloatToggles = createChannel();

export function requestOpenSettings(tab?: string): void {
  settingsRequests.emit(tab);
}
export function requestOpenHelp(): void {
  helpRequests.emit();
}
export function requestToggleAiFloat(): void {
  aiFloatToggles.emit();
}
