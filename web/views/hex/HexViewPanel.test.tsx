import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { createHost, render, typeInto, unmount } from '../../tests/render';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

let sh: typeof import('../../tests/ipcMock');
let hexSel: typeof import('./hexSelection');
let locate: typeof import('../common/locateRequests');
let conn: typeof import('../../shell/connection/connectionStore');
let presence: typeof import('../../shell/common/panelPresence');
let host: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  sh = await import('../../tests/ipcMock');
  sh.ipcMock.reset();
  sh.ipcMock.handle('hex_fetch', () => ({ start: 0, total: 0, bytes: '', tsFirst: 0, tsLast: 0, spans: [] }));
  sh.ipcMock.handle('hex_clear', () => null);
  sh.ipcMock.handle('ipc_subscribe', () => null);
  sh.ipcMock.handle('hex_search', (a) => {
    const p = a.pattern as number[];
    if (p[0] === 0xee) throw new Error('搜索内容为空');
    return p[0] === 0xaa ? [{ seq: 16 }, { seq: 40 }, { seq: 64 }] : [];
  });
  hexSel = await import('./hexSelection');
  locate = await import('../common/locateRequests');
  conn = await import('../../shell/connection/connectionStore');
  presence = await import('../../shell/common/panelPresence');
  presence.setPanelPresence([{ id: 'hexview', visible: true }]);
  ({ host, root } = createHost());
  const { HexViewPanel } = await import('./HexViewPanel');
  await render(root, <HexViewPanel />);
});

afterEach(() => {
  unmount({ host, root });
  vi.restoreAllMocks();
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

/** Ctrl+F as the window hears it; answers whether the page kept the key from the browser. */
async function pressCtrlF(): Promise<boolean> {
  const key = new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, cancelable: true });
  await act(async () => {
    window.dispatchEvent(key);
  });
  return key.defaultPrevented;
}

async function search(text: string) {
  await pressCtrlF();
  const input = host.querySelector('[data-testid="hex-search"] input') as HTMLInputElement;
  await act(async () => typeInto(input, text));
  await act(async () => {
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await settle();
}

const bar = () => host.querySelector('[data-testid="hex-search"]');
const button = (title: string) => bar()!.querySelector(`button[title="${title}"]`) as HTMLButtonElement;

describe('hex view search and clear', () => {
  it.each([
    ['AA55', '格式无效'],
    ['', '格式无效'],
    ['55', '无匹配'],
    ['0xEE', '搜索内容为空'],
  ])('%j shows %s', async (text, err) => {
    await search(text);
    expect(bar()?.querySelector('.hx-search-err')?.textContent).toBe(err);
  });

  it('locates every hit stepped to, wrapping round', async () => {
    await search('aa, 0x55');
    expect(sh.ipcMock.calls.filter((c) => c.cmd === 'hex_search').at(-1)?.args).toEqual({ pattern: [0xaa, 0x55] });
    expect(bar()?.querySelector('.hx-hits')?.textContent).toBe('1/3');
    expect(locate.getLocateRequest()?.seq).toBe(16);
    await act(async () => button('上一个').click());
    expect(bar()?.querySelector('.hx-hits')?.textContent).toBe('3/3');
    expect(locate.getLocateRequest()?.seq).toBe(64);
    await act(async () => button('下一个').click());
    expect(locate.getLocateRequest()?.seq).toBe(16);
    await act(async () => button('关闭').click());
    expect(bar()).toBeNull();
  });

  // the hex view a background tab behind the assistant (false), or the tab in front
  const hexInSight = (inSight: boolean) =>
    act(async () =>
      presence.setPanelPresence([
        { id: 'hexview', visible: inSight },
        { id: 'ai', visible: !inSight },
      ]),
    );

  it('leaves Ctrl+F to the browser while the view is a background tab, and takes it once it is in sight', async () => {
    const ask = document.createElement('textarea');
    document.body.append(ask);
    ask.focus();
    await hexInSight(false);
    expect(await pressCtrlF()).toBe(false);
    await settle();
    expect(bar()).toBeNull();
    expect(document.activeElement).toBe(ask);
    await hexInSight(true);
    expect(await pressCtrlF()).toBe(true);
    await settle();
    expect(document.activeElement).toBe(bar()!.querySelector('input'));
    ask.remove();
  });

  it('an invalid pattern clears the last result instead of showing it beside the refusal', async () => {
    await search('aa, 0x55');
    expect(bar()?.querySelector('.hx-hits')?.textContent).toBe('1/3');
    const input = bar()!.querySelector('input') as HTMLInputElement;
    await act(async () => typeInto(input, 'AA55'));
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(bar()?.querySelector('.hx-search-err')?.textContent).toBe('格式无效');
    expect(bar()?.querySelector('.hx-hits')).toBeNull();
  });

  it('clears the back end store, then the receive counter', async () => {
    const reset = vi.spyOn(conn.connectionStore, 'resetRx');
    await act(async () => (host.querySelector('button[title="清空接收缓冲、帧归档与统计"]') as HTMLButtonElement).click());
    await settle();
    expect(sh.ipcMock.count('hex_clear')).toBe(1);
    expect(reset).toHaveBeenCalledTimes(1);
  });

  it('leaves the counter alone when the clear is refused', async () => {
    sh.ipcMock.handle('hex_clear', () => {
      throw new Error('locked');
    });
    const reset = vi.spyOn(conn.connectionStore, 'resetRx');
    await act(async () => (host.querySelector('button[title="清空接收缓冲、帧归档与统计"]') as HTMLButtonElement).click());
    await settle();
    expect(reset).not.toHaveBeenCalled();
  });

  it('shows the selection in the status bar, else the hint', async () => {
    expect(host.querySelector('.hx-status-left')?.textContent).toBe('拖拽框选字节 → 右键定义为协议字段 · Ctrl+F 搜索');
    await act(async () => hexSel.setHexSelection({ start: 0, end: 13, bytes: Array.from({ length: 14 }, (_, i) => i + 0xa0) }));
    expect(host.querySelector('.hx-status-left')?.textContent).toBe('选区 14 B：A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB …');
  });
});
