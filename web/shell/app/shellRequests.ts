// Requests from other parts of the page to the shell: open a panel, switch
// the workspace. The application root is the one listener.
export type ShellRequest = { kind: 'openPanel'; panel: string } | { kind: 'applyPreset'; preset: string };

type Listener = (req: ShellRequest) => void;
const listeners = new Set<Listener>();

export function subscribeShellRequests(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function emitShellRequest(req: ShellRequest): void {
  for (const l of [...listeners]) {
    try {
      l(req);
    } catch (e) {
      console.error('shell request failed', e);
    }
  }
}

export function requestOpenPanel(panel: string): void {
  emitShellRequest({ kind: 'openPanel', panel });
}

export function requestApplyPreset(preset: string): void {
  emitShellRequest({ kind: 'applyPreset', preset });
}
