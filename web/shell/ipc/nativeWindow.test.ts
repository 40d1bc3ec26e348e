import { afterEach, describe, expect, it, vi } from 'vitest';
import { ipcMock } from '../../tests/ipcMock';

vi.mock('./ipc', () => import('../../tests/ipcMock'));

const { attachWindow, resetWindowAttachment, windowOp } = await import('./nativeWindow');

afterEach(() => {
  ipcMock.reset();
  resetWindowAttachment();
  document.title = '';
});

describe('attachWindow', () => {
  it('shows the marker as its title only while the service looks for it, then keeps the binding', async () => {
    document.title = 'Velkor+';
    const seen: string[] = [];
    ipcMock.handle('shell:window_attach', (args) => {
      if (!args.title) return { attached: false, title: 'velkor-window-1' };
      seen.push(document.title);
      return { attached: true };
    });
    ipcMock.handle('shell:window_minimize', () => null);
    expect(await attachWindow()).toBe(true);
    expect(seen).toEqual(['velkor-window-1']);
    expect(document.title).toBe('Velkor+');
    await windowOp('shell:window_minimize');
    await windowOp('shell:window_minimize');
    expect(ipcMock.count('shell:window_attach')).toBe(2);
  });

  it('answers false where the platform has no window service, and the operation keeps its refusal', async () => {
    document.title = 'Velkor+';
    ipcMock.handle('shell:window_attach', () => {
      throw '此平台不支持窗口操作：没有 X11 显示（DISPLAY 未设置）。';
    });
    ipcMock.handle('shell:window_close', () => {
      throw '此平台不支持窗口操作：没有 X11 显示（DISPLAY 未设置）。';
    });
    expect(await attachWindow()).toBe(false);
    await expect(windowOp('shell:window_close')).rejects.toContain('此平台不支持窗口操作');
    expect(document.title).toBe('Velkor+');
  });
});
