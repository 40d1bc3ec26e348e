import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeWindow } from '../../tests/fakeWindow';
import { ipcMock } from '../../tests/ipcMock';
import { resetWindowAttachment } from '../../shell/ipc/nativeWindow';
import { clampToMonitor, createClickThrough, createMoveQueue, shellDesktopWindow } from './desktopWindow';

vi.mock('../../shell/ipc/ipc', () => import('../../tests/ipcMock'));

describe("the page's window through the shell", () => {
  afterEach(() => {
    ipcMock.reset();
    resetWindowAttachment();
  });

  it('holds operations made right after opening until the shell has bound the window', async () => {
    let bind!: () => void;
    ipcMock.handle('shell:window_attach', () => new Promise((r) => (bind = () => r({ attached: true }))));
    ipcMock.handle('shell:window_set_always_on_top', () => null);
    ipcMock.handle('shell:window_outer_position', () => ({ x: 40, y: 60, scaleFactor: 2 }));
    const onTop = shellDesktopWindow.setAlwaysOnTop(true);
    const pos = shellDesktopWindow.outerPosition();
    await vi.waitFor(() => expect(bind).toBeTypeOf('function'));
    expect(ipcMock.calls.map((c) => c.cmd)).toEqual(['shell:window_attach']);
    bind();
    await onTop;
    expect(await pos).toEqual({ x: 40, y: 60, scaleFactor: 2 });
    expect(ipcMock.calls.map((c) => c.cmd)).toEqual([
      'shell:window_attach',
      'shell:window_set_always_on_top',
      'shell:window_outer_position',
    ]);
    expect(ipcMock.calls[1].args).toEqual({ value: true });
  });

  it('gives the refusal of a platform without a window service once binding failed', async () => {
    const refusal = '此平台不支持窗口操作：没有 X11 显示（DISPLAY 未设置）。';
    ipcMock.handle('shell:window_attach', () => {
      throw refusal;
    });
    ipcMock.handle('shell:window_start_dragging', () => {
      throw refusal;
    });
    await expect(shellDesktopWindow.startDragging()).rejects.toBe(refusal);
    expect(ipcMock.count('shell:window_attach')).toBe(1);
  });
});

describe('clampToMonitor', () => {
  const screen = { x: 1920, y: 0, w: 1280, h: 1024 };
  it.each([
    [-5000, -5000, 1920 + 24 - 300, 0],
    [99999, 99999, 1920 + 1280 - 24, 1024 - 24],
    [2000, 500, 2000, 500],
  ])('(%d, %d) on a second monitor → (%d, %d)', (x, y, wx, wy) => {
    expect(clampToMonitor(x, y, 300, screen)).toEqual({ x: wx, y: wy });
  });
  it('leaves the point alone without a monitor', () => {
    expect(clampToMonitor(-5000, -5000, 300, null)).toEqual({ x: -5000, y: -5000 });
  });
});

describe('the move queue', () => {
  it('adds steps up from one read of the window, in order, and keeps 24 px on the monitor', async () => {
    const { w, ops } = fakeWindow({ x: 100, y: 100, scale: 2 });
    const q = createMoveQueue(ops);
    await Promise.all([q.step(10, 5), q.step(10, 5), q.step(-5000, 0)]);
    expect(w.moves).toEqual([
      [110, 105],
      [120, 110],
      [24 - 280, 110],
    ]);
    expect(w.reads).toBe(1);
    // back right by 100 from where the clamp put it
    await q.step(100, 0);
    expect(w.moves.at(-1)).toEqual([24 - 280 + 100, 110]);
  });

  it('"move" far outside keeps 24 px on the monitor and forgets the base; the next step reads again', async () => {
    const { w, ops } = fakeWindow({ monitor: { x: 1920, y: 0, width: 1280, height: 1024, scaleFactor: 1 }, x: 2000 });
    const q = createMoveQueue(ops);
    await q.moveTo(99999, -50);
    expect(w.moves).toEqual([[1920 + 1280 - 24, 0]]);
    await q.step(-10, 10);
    expect(w.moves.at(-1)).toEqual([1920 + 1280 - 34, 10]);
    expect(w.reads).toBe(2);
  });

  it('a failing step forgets the base, so the next one starts from the real position', async () => {
    const { w, ops } = fakeWindow({ x: 100, y: 100 });
    const q = createMoveQueue(ops);
    await q.step(10, 0);
    w.failNextMove = true;
    await q.step(10, 0);
    await q.step(1, 0);
    expect(w.moves).toEqual([
      [110, 100],
      [111, 100],
    ]);
    expect(w.reads).toBe(2);
  });

  it('moves without limits when no monitor is known', async () => {
    const { w, ops } = fakeWindow({ monitor: null });
    await createMoveQueue(ops).step(-5000, -5000);
    expect(w.moves).toEqual([[-4900, -4900]]);
  });
});

describe('click-through', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('turns itself off 60 s after it was turned on; turning it on again restarts the minute', async () => {
    const { w, ops } = fakeWindow();
    const seen: boolean[] = [];
    const ct = createClickThrough(ops, (on) => seen.push(on));
    await ct.set(true);
    expect([w.ignoring, ct.isOn()]).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(30_000);
    await ct.set(true);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(w.ignoring).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect([w.ignoring, ct.isOn()]).toEqual([false, false]);
    expect(seen).toEqual([true, true, false]);
  });

  it('turned off by hand, no restore is left waiting', async () => {
    const { w, ops } = fakeWindow();
    const seen: boolean[] = [];
    const ct = createClickThrough(ops, (on) => seen.push(on));
    await ct.set(true);
    await ct.set(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(w.ignoring).toBe(false);
    expect(seen).toEqual([true, false]);
  });
});
