import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ipcMock } from '../../tests/ipcMock';
import { mount, unmount, type Mounted } from '../../tests/render';
import type { FrameHostProps, WinRequest } from './frameHostSlot';
import { addExtension, getExtensionsSnapshot, resetExtensions, setExtensionEnabled, setWidgetOpen } from '../common/extensions';

const hosts = new Map<string, FrameHostProps>();
vi.mock('./frameHostSlot', () => ({
  FrameHost: (p: FrameHostProps) => {
    hosts.set(p.widget.id, p);
    return <div className="aiw-frame" />;
  },
}));

const { FloatingWidgets } = await import('./FloatingWidgets');
const { openWidgetWindow, startWidgetWindowOpener } = await import('../common/widgetWindows');

let m: Mounted | null = null;
const boxes = () => [...document.querySelectorAll<HTMLElement>('.aiw-float')];
const box = (id: string) => document.querySelector<HTMLElement>(`.aiw-float[data-widget-id="${id}"]`)!;
const at = (el: HTMLElement) => [parseFloat(el.style.left), parseFloat(el.style.top)];
const bodyHeight = (id: string) => parseFloat(box(id).querySelector<HTMLElement>('.aiw-float-body')!.style.height);

function openWidget(name: string, extra: { chrome?: string } = {}, enabled = true): string {
  const id = addExtension({ type: 'widget', name, html: `<p>${name}</p>`, ...extra }, enabled);
  setWidgetOpen(id, true);
  return id;
}

beforeEach(() => {
  resetExtensions();
  hosts.clear();
  ipcMock.reset();
  m = mount(<FloatingWidgets />);
});
afterEach(() => {
  if (m) unmount(m);
  m = null;
  document.documentElement.style.zoom = '';
  document.body.innerHTML = '';
});

describe('the boxes', () => {
  it('first appear stacked 40 px apart at the right; a frameless one is narrower and has no title bar', () => {
    let a = '';
    let b = '';
    act(() => {
      a = openWidget('a');
      b = openWidget('b', { chrome: 'none' });
    });
    const vw = window.innerWidth;
    expect(at(box(a))).toEqual([vw - 320, 80]);
    expect(at(box(b))).toEqual([vw - 320, 120]);
    expect([box(a).style.width, box(b).style.width]).toEqual(['260px', '200px']);
    expect(box(a).querySelector('.aiw-float-title')?.textContent).toBe('a');
    expect(box(b).classList.contains('bare')).toBe(true);
    expect(box(b).querySelector('.aiw-float-head')).toBeNull();
    expect(hosts.get(b)).toMatchObject({ isDesktop: false, bare: true, widget: { id: b, name: 'b', html: '<p>b</p>' } });
  });

  it('a widget marked open while disabled shows no box until it is enabled', () => {
    let id = '';
    act(() => {
      id = openWidget('off', {}, false);
    });
    expect(boxes()).toHaveLength(0);
    act(() => setExtensionEnabled(id, true));
    expect(boxes()).toHaveLength(1);
  });

  it('the title bar closes the box; another box keeps its place and its frame', () => {
    let a = '';
    let b = '';
    act(() => {
      a = openWidget('a');
      b = openWidget('b');
    });
    const hostB = hosts.get(b);
    act(() => box(a).querySelector<HTMLButtonElement>('button[title="收起"]')!.click());
    expect(getExtensionsSnapshot().openIds).toEqual([b]);
    expect(at(box(b))).toEqual([window.innerWidth - 320, 120]);
    expect(hosts.get(b)?.onWin).toBe(hostB?.onWin);
  });

  it('a title-bar drag follows the pointer divided by the zoom and is not limited', () => {
    let id = '';
    act(() => {
      id = openWidget('a');
    });
    document.documentElement.style.zoom = '125%';
    const head = box(id).querySelector<HTMLElement>('.aiw-float-head')!;
    const [x0, y0] = at(box(id));
    const fire = (type: string, x: number, y: number) =>
      act(() => {
        head.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
      });
    fire('pointerdown', 500, 500);
    fire('pointermove', 500 + 125, 500 - 5000);
    fire('pointerup', 0, 0);
    fire('pointermove', 0, 0);
    expect(at(box(id))).toEqual([x0 + 100, y0 - 4000]);
  });
});

describe('window requests', () => {
  let id = '';
  beforeEach(() => {
    act(() => {
      id = openWidget('a');
    });
  });
  const win = (req: WinRequest) => {
    let r: unknown;
    act(() => {
      r = hosts.get(id)!.onWin!(req);
    });
    return r;
  };

  it.each([
    [{ w: 50, h: 300 }, [260, 300]],
    [{ w: 1300, h: 2500 }, [260, 160]],
    [{ w: 1200, h: 2000 }, [1200, 2000]],
    [{ w: null, h: null }, [260, 160]],
  ])('"size" %j gives %j', (size, want) => {
    win({ action: 'size', ...size });
    expect([parseFloat(box(id).style.width), bodyHeight(id)]).toEqual(want);
  });

  it('moves within the viewport, by steps and to points, and reports the body height', () => {
    win({ action: 'move', x: -1000, y: -1000 });
    expect(at(box(id))).toEqual([24 - 260, 0]);
    win({ action: 'dragDelta', dx: 10, dy: 0 });
    win({ action: 'moveBy', dx: 5, dy: 20 });
    expect(at(box(id))).toEqual([24 - 260 + 15, 20]);
    win({ action: 'move', x: 99999, y: 99999 });
    expect(at(box(id))).toEqual([window.innerWidth - 24, window.innerHeight - 24]);
    win({ action: 'alwaysOnTop', on: true });
    win({ action: 'ignoreCursorEvents', on: true });
    act(() => hosts.get(id)!.onHeight!(90));
    expect(win({ action: 'get' })).toEqual({
      data: { x: window.innerWidth - 24, y: window.innerHeight - 24, w: 260, h: 90 },
    });
  });

  it('"close" and the system menu close the box; "popOut" opens the desktop window and closes it', () => {
    expect(hosts.get(id)!.sysMenu!().map((i) => [i.label, i.danger ?? false])).toEqual([
      ['弹出为桌面挂件', false],
      ['关闭浮窗', true],
    ]);
    ipcMock.handle('shell:window_create', () => ({ opened: true }));
    win({ action: 'popOut' });
    expect(boxes()).toHaveLength(0);
    expect(ipcMock.calls.find((c) => c.cmd === 'shell:window_create')?.args).toMatchObject({
      label: `aiwidget-${id}`,
      url: `${location.origin}/#/aiwidget-desktop/${id}`,
      title: 'a',
      width: 280,
      height: 240,
      minWidth: 120,
      minHeight: 80,
      alwaysOnTop: true,
      decorations: false,
    });
  });
});

describe('openWidgetWindow', () => {
  it('frameless widgets get the taller, narrower window', () => {
    ipcMock.handle('shell:window_create', () => ({ opened: true }));
    openWidgetWindow({ id: 'w-1', name: 'n', chrome: 'none' });
    expect(ipcMock.calls[0].args).toMatchObject({ width: 220, height: 260, transparent: true, shadow: false });
  });

  it('opens the address the service hands out when it makes no window of its own', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    ipcMock.handle('shell:window_create', () => ({ opened: false, address: '/?window-code=c#/aiwidget-desktop/w-1' }));
    openWidgetWindow({ id: 'w-1' });
    await vi.waitFor(() => expect(open).toHaveBeenCalled());
    expect(open.mock.calls[0][0]).toBe('/?window-code=c#/aiwidget-desktop/w-1');
    expect(String(open.mock.calls[0][2])).toContain('noopener');
    open.mockRestore();
  });

  it('opens the window the service asks the main page for, at the asked size, and nothing that is not a window of the program', () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const stop = startWidgetWindowOpener();
    try {
      const good = { label: 'aiwidget-w1', address: '/?window-code=c#/aiwidget-desktop/w1', width: 280, height: 240 };
      for (const bad of [
        { ...good, address: 'https://elsewhere.example/?window-code=c' },
        { ...good, address: '/assets/x.js' },
        { ...good, width: 0 },
        { ...good, height: '240' },
        { label: 'aiwidget-w1', address: good.address },
        null,
      ]) {
        ipcMock.fire('shell:open-window', bad);
      }
      expect(open).not.toHaveBeenCalled();
      ipcMock.fire('shell:open-window', good);
      ipcMock.fire('shell:open-window', { ...good, label: 'aiwidget-w2', x: 80, y: 112.4 });
      expect(open.mock.calls).toEqual([
        [good.address, 'aiwidget-w1', 'noopener,popup,width=280,height=240'],
        [good.address, 'aiwidget-w2', 'noopener,popup,width=280,height=240,left=80,top=112'],
      ]);
    } finally {
      stop();
      open.mockRestore();
    }
  });

  it('a refusal is shown and the widget goes back into its box', async () => {
    let id = '';
    act(() => {
      id = openWidget('a');
    });
    ipcMock.handle('shell:window_create', () => {
      throw '此平台不支持窗口操作：没有 X11 显示（DISPLAY 未设置）。';
    });
    act(() => openWidgetWindow({ id, name: 'a' }));
    expect(boxes()).toHaveLength(0);
    await act(async () => vi.waitFor(() => expect(boxes()).toHaveLength(1)));
    expect(document.querySelector('.ai-toast')?.textContent).toBe(
      '无法打开桌面挂件窗口：此平台不支持窗口操作：没有 X11 显示（DISPLAY 未设置）。',
    );
  });
});
