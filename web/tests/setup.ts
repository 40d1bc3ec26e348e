import { vi } from 'vitest';

// no unit test talks to a real back end
vi.mock('../shell/ipc/ipc', async () => await import('./ipcMock'));
