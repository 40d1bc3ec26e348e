// The page's own window through the shell's window service. The service finds the window by
// its title: it hands the page a marker, the page shows it as its title for a moment and
// asks again; from then on the window is bound to the page's window label (a reload finds
// it bound already).
import { invoke } from './ipc';

interface AttachAnswer {
  attached?: boolean;
  title?: string;
}

let attached: Promise<boolean> | null = null;

async function attach(): Promise<boolean> {
  const first = await invoke<AttachAnswer>('shell:window_attach');
  if (first?.attached) return true;
  if (!first?.title) return false;
  const title = document.title;
  document.title = first.title;
  try {
    const second = await invoke<AttachAnswer>('shell:window_attach', { title: first.title });
    return second?.attached === true;
  } finally {
    document.title = title;
  }
}

/** Binds this page's window once; false where the platform has no window service. */
export function attachWindow(): Promise<boolean> {
  if (!attached) attached = attach().catch(() => false);
  return attached;
}

/** One "shell:window_…" operation on this page's window, once it is bound. */
export async function windowOp<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  await attachWindow();
  return invoke<T>(cmd, args);
}

/** Forgets the binding (tests). */
export function resetWindowAttachment(): void {
  attached = null;
}
