// A fresh page for a store test: fake timers at a fixed time, empty storage, modules loaded
// anew, and the command mock of the new module graph, reset.
import { vi } from 'vitest';

export async function freshPage(): Promise<(typeof import('./ipcMock'))['ipcMock']> {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
  localStorage.clear();
  vi.resetModules();
  const ipc = (await import('./ipcMock')).ipcMock;
  ipc.reset();
  return ipc;
}
