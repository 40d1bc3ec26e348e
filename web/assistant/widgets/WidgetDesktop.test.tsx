import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHost, render, unmount, type Mounted } from '../../tests/render';
import { fakeWindow } from '../../tests/fakeWindow';
import type { FrameHostProps } from './frameHostSlot';
import { EXTS_KEY } from '../common/extensions';
import { HUB_CHANNEL } from './widgetHubChannel';
import { AIW } from '../../shell/embeds/widgetMessages';

const hosts: FrameHostProps[] = [];
vi.mock('./frameHostSlot', () => ({
  FrameHost: (p: FrameHostProps) => {
    hosts.push(p);
    return <div className="aiw-frame" data-widget-id={p.widget.id} />;
  },
}));

// the shell's binding of the window, which shows a marker as the title while it lasts
let bound: () => void = () => undefined;
let binding = Promise.resolve(true);
vi.mock('../../shell/ipc/nativeWindow', () => ({
  attachWindow: () => binding,
  windowOp: () => Promise.reject(new Error('no shell in this test')),
}));

const { WidgetDesktop, desktopHostEnv } = await import('./WidgetDesktop');

const WID = 'abcdef0123456789';

function storeWidgets(exts: Record<string, unknown>[]): void {
  localStorage.setItem(EXTS_KEY, JSON.stringify({ exts, openIds: [] }));
}

function widget(over: Record<string, unknown> = {}) {
  return { id: WID, type: 'widget', name: '温度', html: '<p>t</p>', enabled: true, ...over };
}

const lastHost = () => hosts[hosts.length - 1];
let m: Mounted | null = null;

async function show(ops = fakeWindow().ops): Promise<Mounted> {
  m = createHost();
  await render(m.root, <WidgetDesktop ops={ops} widgetId={WID} />);
  return m;
}

const text = () => m!.host.textContent ?? '';

beforeEach(() => {
  hosts.length = 0;
  localStorage.clear();
});
afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

describe('finding the widget', () => {
  beforeEach(() => vi.useFakeTimers());

  it('turns into the notice within 2 s of the widget being deleted, without a storage notice', async () => {
    storeWidgets([widget()]);
    await show();
    expect(lastHost().widget).toEqual({ id: WID, name: '温度', html: '<p>t</p>' });
    expect(m!.host.querySelector('.aiw-desktop-title')?.textContent).toBe('温度');
    storeWidgets([]);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(m!.host.querySelector('.aiw-desktop-miss')?.textContent).toContain('挂件不存在或已被删除');
    expect(m!.host.querySelector('.aiw-frame')).toBeNull();
  });

  it("follows another window's write at once and shows a disabled widget as turned off", async () => {
    storeWidgets([widget({ enabled: false })]);
    await show();
    expect(text()).toContain('挂件已停用');
    expect(hosts).toHaveLength(0);
    storeWidgets([widget()]);
    await act(async () => window.dispatchEvent(new StorageEvent('storage', { key: EXTS_KEY })));
    expect(m!.host.querySelector('.aiw-frame')).not.toBeNull();
  });

  it('an unreadable value, or a record of another type, means no widget', async () => {
    localStorage.setItem(EXTS_KEY, '{oops');
    await show();
    expect(text()).toContain('挂件不存在或已被删除');
    expect(m!.host.querySelector('.aiw-desktop-title')?.textContent).toBe('AI 挂件');
    storeWidgets([widget({ type: 'panel' })]);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(text()).toContain('挂件不存在或已被删除');
  });

  it("titles the window with the widget's name once the shell has bound it, and follows a rename", async () => {
    binding = new Promise((resolve) => (bound = () => resolve(true)));
    document.title = 'velkor-window-marker';
    storeWidgets([widget()]);
    await show();
    expect(document.title).toBe('velkor-window-marker');
    await act(async () => bound());
    expect(document.title).toBe('温度');
    storeWidgets([widget({ name: '湿度' })]);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(document.title).toBe('湿度');
    binding = Promise.resolve(true);
  });
});

describe('window requests', () => {
  it.each([
    [undefined, 226],
    ['none', 200],
  ])('a height of 200 (chrome %s) makes the window %d high', async (chrome, want) => {
    storeWidgets([widget({ chrome })]);
    const { w, ops } = fakeWindow();
    await show(ops);
    expect(m!.host.querySelector('.aiw-desktop')!.classList.contains('bare')).toBe(chrome === 'none');
    expect(document.documentElement.classList.contains('aiw-transparent-root')).toBe(chrome === 'none');
    lastHost().onHeight!(200);
    await Promise.resolve();
    expect([w.width, w.height]).toEqual([window.innerWidth, want]);
  });

  it('sizes from 60 × 40 up without an upper limit, and reports position and size in logical pixels', async () => {
    storeWidgets([widget()]);
    const { w, ops } = fakeWindow({ x: 50, y: 70, scale: 2 });
    await show(ops);
    const win = lastHost().onWin!;
    await win({ action: 'size', w: 50, h: 30 });
    await win({ action: 'size', w: 300, h: null });
    expect([w.width, w.height]).toEqual([560, 480]);
    await win({ action: 'size', w: 5000, h: 5000 });
    expect([w.width, w.height]).toEqual([10000, 10000]);
    expect(await win({ action: 'get' })).toEqual({ data: { x: 50, y: 70, w: 5000, h: 5000 } });
    await win({ action: 'popOut' });
  });

  it('drags step by step, keeps 24 px on the monitor and closes through the shell', async () => {
    storeWidgets([widget()]);
    const { w, ops } = fakeWindow({ x: 100, y: 100 });
    await show(ops);
    const win = lastHost().onWin!;
    await win({ action: 'dragDelta', dx: 5, dy: 0 });
    await win({ action: 'dragDelta', dx: 5, dy: 7 });
    await win({ action: 'move', x: -9999, y: 99999 });
    expect(w.moves).toEqual([
      [105, 100],
      [110, 107],
      [24 - 280, 1080 - 24],
    ]);
    await win({ action: 'close' });
    expect(w.closed).toBe(true);
  });

  it('a close the shell refuses falls back to the page closing itself', async () => {
    storeWidgets([widget()]);
    const { ops } = fakeWindow();
    ops.close = async () => {
      throw new Error('此平台不支持窗口操作');
    };
    const closeSpy = vi.spyOn(window, 'close').mockImplementation(() => {});
    await show(ops);
    await act(async () => m!.host.querySelector<HTMLButtonElement>('.aiw-desktop-head button')!.click());
    expect(closeSpy).toHaveBeenCalledOnce();
  });

  it('keeps on top and click-through in the system menu; click-through ends after 60 s', async () => {
    vi.useFakeTimers();
    storeWidgets([widget()]);
    const { w, ops } = fakeWindow();
    await show(ops);
    const checks = () => lastHost().sysMenu!().map((i) => [i.label, i.checked ?? null, i.danger ?? false]);
    expect(checks()).toEqual([
      ['窗口置顶', true, false],
      ['点击穿透（60 秒后恢复）', false, false],
      ['重新加载', null, false],
      ['关闭挂件', null, true],
    ]);
    await act(async () => {
      await lastHost().onWin!({ action: 'alwaysOnTop', on: false });
      await lastHost().onWin!({ action: 'ignoreCursorEvents', on: true });
    });
    expect([w.onTop, w.ignoring]).toEqual([false, true]);
    expect(
      checks()
        .slice(0, 2)
        .map((c) => c[1]),
    ).toEqual([false, true]);
    expect(m!.host.querySelector('.aiw-desktop')!.getAttribute('data-click-through')).toBe('1');
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(w.ignoring).toBe(false);
    expect(checks()[1][1]).toBe(false);
    expect(m!.host.querySelector('.aiw-desktop')!.getAttribute('data-click-through')).toBe('0');
    // the menu's own entry turns keeping on top back on
    await act(async () => lastHost().sysMenu!()[0].onClick!());
    expect(w.onTop).toBe(true);
  });
});

describe("the page's chrome", () => {
  it("takes the main window's theme from the hub", async () => {
    storeWidgets([widget()]);
    const main = new BroadcastChannel(HUB_CHANNEL);
    const asked: unknown[] = [];
    main.onmessage = (ev) => {
      asked.push(ev.data);
      main.postMessage({ type: AIW.theme, theme: 'light', vars: { '--bg': 'rgb(1, 2, 3)', color: 'red' } });
    };
    await show();
    await vi.waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('light'));
    expect(asked).toEqual([{ type: AIW.themeReq }]);
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('rgb(1, 2, 3)');
    expect(document.documentElement.style.getPropertyValue('color')).toBe('');
    main.close();
    unmount(m!);
    m = null;
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('');
  });
});

describe("the frame host's services in a desktop window", () => {
  it('take the send permission as the main window stores it at each request, not as the page found it', () => {
    const env = desktopHostEnv(fakeWindow().ops);
    expect(env.widgetSend()).toBe(false);
    // the main window's settings dialog writes the switch while this window is open
    localStorage.setItem('vs.settings', JSON.stringify({ aiCreativity: true, aiWidgetSend: true }));
    expect(env.widgetSend()).toBe(true);
    localStorage.setItem('vs.settings', JSON.stringify({ aiCreativity: true, aiWidgetSend: false }));
    expect(env.widgetSend()).toBe(false);
  });
});
