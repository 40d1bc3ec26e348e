// Requests from other parts of the page to the shell: open a panel, switch
// the workspace. The application root is the one listener.
import { createChannel } from '../channel';

export type ShellRequest = { kind: 'openPanel'; panel: string } | { kind: 'applyPreset'; preset: string };

export const shellRequests = createChannel<ShellRequest>();

export function requestOpenPanel(panel: string): void {
  shellRequests.emit({ kind: 'openPanel', panel });
}

export function requestApplyPreset(preset: string): void {
  shellRequests.emit({ kind: 'applyPreset', preset });
}
