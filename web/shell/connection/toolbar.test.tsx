import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { choose, createHost, render, typeInto, unmount } from '../../tests/render';

type Store = typeof import('./connectionStore');
type Mock = typeof import('../../tests/ipcMock');

vi.mock('../ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ capabilities: true }));

let cs: Store;
let ipc: Mock['ipcMock'];
let host: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  for (const c of ['ipc_subscribe', 'close_port', 'close_net', 'open_port', 'open_net']) ipc.handle(c, () => null);
  ipc.handle('list_ports', () => [{ name: '/dev/ttyS1', friendly: 'UART' }]);
  ipc.handle('list_local_addrs', () => [{ name: 'eth0', ip: '10.0.0.2' }]);
  ipc.handle('shell:version', () => '0.3.6');
  ipc.handle('shell:capabilities', () => ({ frameless: false, windowControls: false, startDragging: false, alwaysOnTop: false }));
  cs = await import('./connectionStore');
  await cs.connectionStore.init();
  ({ host, root } = createHost());
});

afterEach(() => {
  unmount({ host, root });
  cs.resetConnectionStoreForTest();
  vi.restoreAllMocks();
});

const q = <T extends Element = HTMLElement>(id: string) => host.querySelector(`[data-testid="${id}"]`) as T | null;

const click = (el: Element) => act(() => (el as HTMLElement).click());

/** The toolbar with the status bar below it, where its errors are shown. */
async function renderToolbarWithStatus() {
  const { Toolbar } = await import('./Toolbar');
  const { StatusBar } = await import('./StatusBar');
  await render(
    root,
    <>
      <Toolbar />
      <StatusBar />
    </>,
  );
}

describe('serial toolbar', () => {
  it('with no port chosen shows "请先选择串口" and calls nothing', async () => {
    await renderToolbarWithStatus();
    click(q('connect')!);
    expect(q('status-error')!.textContent).toBe('请先选择串口');
    expect(ipc.count('open_port')).toBe(0);
  });

  it('takes the leading digits of a baud text and ignores texts that are no rate', async () => {
    const { Toolbar } = await import('./Toolbar');
    await render(root, <Toolbar />);
    const baud = q<HTMLInputElement>('baud')!;
    for (const [typed, want] of [
      ['9600x', 9600],
      ['abc', 9600],
      ['0', 9600],
      ['-5', 9600],
      ['57600', 57600],
    ] as const) {
      typeInto(baud, typed);
      expect(cs.connectionStore.getSnapshot().config.baud, typed).toBe(want);
      expect(baud.value).toBe(typed);
    }
    // a rate set elsewhere replaces the text
    act(() => cs.connectionStore.setConfig({ baud: 921600 }));
    expect(baud.value).toBe('921600');
  });

  it('opens with the chosen settings and locks the fields while connected', async () => {
    const { Toolbar } = await import('./Toolbar');
    await render(root, <Toolbar />);
    click(q('port-toggle')!);
    click([...q('port-menu')!.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent === '/dev/ttyS1 — UART')!);
    expect(q('port-menu')).toBeNull();
    expect(q<HTMLInputElement>('port')!.value).toBe('/dev/ttyS1');
    choose(q<HTMLSelectElement>('parity')!, 'even');
    choose(q<HTMLSelectElement>('stop-bits')!, '2');
    choose(q<HTMLSelectElement>('data-bits')!, '7');
    await act(async () => q('connect')!.click());
    expect(ipc.calls.find((c) => c.cmd === 'open_port')!.args).toEqual({
      config: { port: '/dev/ttyS1', baud: 115200, dataBits: 7, parity: 'even', stopBits: 2 },
    });
    expect(q('connect')!.textContent).toBe('连接'); // until the back end says so
    act(() => ipc.fire('serial:state', { status: 'connected', port: '/dev/ttyS1', error: null }));
    expect(q('connect')!.textContent).toBe('断开');
    expect(q<HTMLInputElement>('port')!.disabled).toBe(true);
    expect(q<HTMLButtonElement>('port-toggle')!.disabled).toBe(true);
    expect(q<HTMLInputElement>('baud')!.disabled).toBe(true);
    click(q('connect')!);
    expect(ipc.count('close_port')).toBe(1);
  });
});

describe('the serial port box', () => {
  const key = (el: Element, k: string) =>
    act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));
  const menuTexts = () => [...(q('port-menu')?.querySelectorAll('.baud-item, .port-none') ?? [])].map((e) => e.textContent);

  it.each([
    ['a link to a pseudo-terminal', '/tmp/velkor-pty/ttyA'],
    ['a pseudo-terminal', '/dev/pts/7'],
    ['a path with spaces kept as typed', ' /tmp/my ports/ttyB'],
  ])('opens %s as typed with Enter and leaves the port list as it is', async (_, typed) => {
    const { Toolbar } = await import('./Toolbar');
    await render(root, <Toolbar />);
    const box = q<HTMLInputElement>('port')!;
    typeInto(box, typed);
    expect(box.value).toBe(typed);
    expect(cs.connectionStore.getSnapshot().config.port).toBe(typed);
    await act(async () => key(box, 'Enter'));
    expect(ipc.calls.filter((c) => c.cmd === 'open_port').map((c) => c.args)).toEqual([
      { config: { port: typed, baud: 115200, dataBits: 8, parity: 'none', stopBits: 1 } },
    ]);
    expect(cs.connectionStore.getSnapshot().ports).toEqual([{ name: '/dev/ttyS1', friendly: 'UART' }]);
    click(q('port-toggle')!);
    expect(menuTexts()).toEqual(['/dev/ttyS1 — UART']);
  });

  it('keeps a typed path over a new port list, says when nothing was found, and refuses a blank box', async () => {
    await renderToolbarWithStatus();
    const box = q<HTMLInputElement>('port')!;
    typeInto(box, '/dev/pts/3');
    act(() => ipc.fire('serial:ports-changed', []));
    expect(box.value).toBe('/dev/pts/3');
    key(box, 'ArrowDown');
    expect(menuTexts()).toEqual(['未发现串口，可直接输入设备路径']);
    key(box, 'Escape');
    expect(q('port-menu')).toBeNull();
    act(() => ipc.fire('serial:ports-changed', [{ name: '/dev/ttyUSB0', friendly: 'CP2102' }]));
    expect(box.value).toBe('/dev/pts/3');
    click(q('port-toggle')!);
    expect(menuTexts()).toEqual(['/dev/ttyUSB0 — CP2102']);
    // a press outside closes the list
    act(() => void document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(q('port-menu')).toBeNull();

    for (const blank of ['', '   ']) {
      typeInto(box, blank);
      await act(async () => key(box, 'Enter'));
      expect(q('status-error')!.textContent).toBe('请先选择串口');
    }
    expect(ipc.count('open_port')).toBe(0);
  });

  it("shows a refused path's error and leaves Enter alone while connected", async () => {
    ipc.handle('open_port', () => Promise.reject('打开 /tmp/notes.txt 失败: 这是普通文件，不是串口设备'));
    await renderToolbarWithStatus();
    const box = q<HTMLInputElement>('port')!;
    typeInto(box, '/tmp/notes.txt');
    await act(async () => key(box, 'Enter'));
    expect(q('status-error')!.textContent).toBe('打开 /tmp/notes.txt 失败: 这是普通文件，不是串口设备');
    act(() => ipc.fire('serial:state', { status: 'connected', port: '/tmp/notes.txt', error: null }));
    await act(async () => key(box, 'Enter'));
    expect(ipc.count('open_port')).toBe(1);
    expect(ipc.count('close_port')).toBe(0);
  });
});

describe('network toolbar', () => {
  it('stores a port text that is no number as 0 and offers a custom listen address', async () => {
    const { Toolbar } = await import('./Toolbar');
    act(() => cs.connectionStore.setIface('tcp-client'));
    await render(root, <Toolbar />);
    typeInto(q<HTMLInputElement>('remote-port')!, 'x1');
    expect(cs.connectionStore.getSnapshot().net.remotePort).toBe(0);
    typeInto(q<HTMLInputElement>('remote-port')!, '');
    expect(cs.connectionStore.getSnapshot().net.remotePort).toBe(0);
    typeInto(q<HTMLInputElement>('remote-port')!, '4001');
    await act(async () => q('connect')!.click());
    expect(ipc.calls.find((c) => c.cmd === 'open_net')!.args).toMatchObject({ config: { kind: 'tcp-client', remotePort: 4001 } });

    act(() => {
      cs.connectionStore.setIface('tcp-server');
      cs.connectionStore.setNet({ localHost: '172.16.0.9' });
    });
    const opts = [...q<HTMLSelectElement>('local-host')!.options].map((o) => o.textContent);
    expect(opts).toEqual(['0.0.0.0 (所有地址都将开启侦听)', '127.0.0.1 (本地回环地址)', '10.0.0.2 (eth0)', '172.16.0.9 (自定义)']);
    act(() => ipc.fire('serial:state', { status: 'connected', port: '172.16.0.9:1347', error: null }));
    expect(q('net-kind')!.textContent).toBe('TCP 服务端 · 172.16.0.9:1347');
    expect(q<HTMLInputElement>('local-port')!.disabled).toBe(true);
  });
});

describe('interface menu', () => {
  it('closes the link of the old interface before switching', async () => {
    const { InterfaceMenu } = await import('./Toolbar');
    await render(root, <InterfaceMenu />);
    act(() => ipc.fire('serial:state', { status: 'connected', port: '/dev/ttyS1', error: null }));
    click(q('iface-menu')!);
    const items = [...host.querySelectorAll('.iface-item')];
    expect(items.map((i) => i.textContent)).toEqual(['✓串口', 'TCP 客户端', 'TCP 服务端', 'UDP']);
    expect(items[1].getAttribute('title')).toBe('数据接口：TCP 客户端');
    click(host.querySelector('[data-iface="udp"]')!);
    expect(ipc.calls.filter((c) => c.cmd.startsWith('close_')).map((c) => c.cmd)).toEqual(['close_port']);
    expect(cs.connectionStore.getSnapshot().iface).toBe('udp');
    expect(cs.connectionStore.getSnapshot().status).toBe('connected');
    expect(host.querySelector('.iface-pop')).toBeNull();

    // from a network link the close goes to close_net
    click(q('iface-menu')!);
    click(host.querySelector('[data-iface="serial"]')!);
    expect(ipc.calls.filter((c) => c.cmd.startsWith('close_')).map((c) => c.cmd)).toEqual(['close_port', 'close_net']);
  });

  it('switches without closing while disconnected, and a press outside closes it', async () => {
    const { InterfaceMenu } = await import('./Toolbar');
    await render(root, <InterfaceMenu />);
    click(q('iface-menu')!);
    act(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(host.querySelector('.iface-pop')).toBeNull();
    click(q('iface-menu')!);
    click(host.querySelector('[data-iface="tcp-server"]')!);
    expect(ipc.calls.some((c) => c.cmd.startsWith('close_'))).toBe(false);
  });
});

describe('status bar', () => {
  it('formats the rate at the 1024 boundary', async () => {
    const { formatRate, countersText } = await import('./StatusBar');
    expect(formatRate(1023)).toBe('1023 B/s');
    expect(formatRate(1024)).toBe('1.0 KB/s');
    expect(countersText(2048, 16, 1536, 12, 0)).toBe('RX 2048 B · TX 16 B · 1.5 KB/s · 帧 12/错 0');
  });

  it("shows the frames this page counted (the templates' counts summed), not the parser's own totals", async () => {
    vi.useFakeTimers();
    const { encodeFrameBatch, frameBatch, frameRow } = await import('../../tests/frameBatches');
    const { initFrameStats, frameStatsStore } = await import('../../views/frames/frameStats');
    const { StatusBar } = await import('./StatusBar');
    initFrameStats();
    await render(root, <StatusBar frameTotals={frameStatsStore} />);
    await act(async () => {
      await Promise.resolve();
      ipc.push(encodeFrameBatch(frameBatch([frameRow({ tplId: 't' }), frameRow({ tplId: 'u', valid: false })], { total: 11, errors: 3 })));
      vi.advanceTimersByTime(600);
    });
    expect(q('status-counters')!.textContent).toBe('RX 0 B · TX 0 B · 0 B/s · 帧 2/错 1');
    vi.useRealTimers();
  });

  it('shows the state of serial and network links', async () => {
    const { StatusBar } = await import('./StatusBar');
    await render(root, <StatusBar />);
    expect(q('status-text')!.textContent).toBe('未连接');
    act(() => {
      cs.connectionStore.setConfig({ port: '/dev/ttyS1', baud: 9600 });
      ipc.fire('serial:state', { status: 'connected', port: '/dev/ttyS1', error: null });
    });
    expect(q('status-text')!.textContent).toBe('已连接 /dev/ttyS1 @ 9600');
    act(() => {
      cs.connectionStore.setIface('tcp-client');
      ipc.fire('serial:state', { status: 'connected', port: '127.0.0.1:1346', error: null });
    });
    expect(q('status-text')!.textContent).toBe('已连接 127.0.0.1:1346');
    act(() => ipc.fire('serial:state', { status: 'reconnecting', port: '127.0.0.1:1346', error: null }));
    expect(q('status-text')!.textContent).toBe('连接断开，自动重连中…');
    expect(q('status-error')).toBeNull();
  });

  it('tells a page that did not open the links which link each is (after a reload, in a window opened again)', async () => {
    await renderToolbarWithStatus();
    // the interface is the page's first, the serial one; the open network link is told as it is
    act(() => ipc.fire('serial:state', { status: 'connected', port: '127.0.0.1:39353', error: null, link: 'network' }));
    expect(q('status-text')!.textContent).toBe('已连接 127.0.0.1:39353');
    expect(q<HTMLInputElement>('port')!.value).toBe('');
    // an open serial port fills the port box
    act(() => ipc.fire('serial:state', { status: 'connected', port: '/dev/ttyS1', error: null, link: 'serial' }));
    expect(q('status-text')!.textContent).toBe('已连接 /dev/ttyS1 @ 115200');
    expect(q<HTMLInputElement>('port')!.value).toBe('/dev/ttyS1');
    act(() => ipc.fire('serial:state', { status: 'disconnected', port: null, error: null, link: 'serial' }));
    expect(q('status-text')!.textContent).toBe('未连接');
    expect(q<HTMLInputElement>('port')!.value).toBe('/dev/ttyS1');
  });
});

describe('a held send', () => {
  it('is shown with the bytes left while it waits, and 断开 says it cuts it', async () => {
    await renderToolbarWithStatus();
    act(() => ipc.fire('serial:state', { status: 'connected', port: '/dev/ttyS1', error: null }));
    expect(q('status-sending')).toBeNull();
    act(() => ipc.fire('serial:sending', { left: 250000, total: 300000 }));
    expect(q('status-sending')!.textContent).toBe('发送中：剩余 250000 / 300000 字节');
    expect(q('connect')!.textContent).toBe('断开（中止发送）');
    expect(q('connect')!.title).toBe('点击断开：正在等待设备接收的发送将被中止，剩余 250000 字节不再发出');
    click(q('connect')!);
    expect(ipc.count('close_port')).toBe(1);
    act(() => ipc.fire('serial:sending', { left: 0, total: 300000 }));
    expect(q('status-sending')).toBeNull();
    expect(q('connect')!.textContent).toBe('断开');
  });

  it('goes with the link on the network toolbar too', async () => {
    cs.connectionStore.setIface('tcp-client');
    await renderToolbarWithStatus();
    act(() => {
      ipc.fire('serial:state', { status: 'connected', port: '127.0.0.1:1346', error: null });
      ipc.fire('serial:sending', { left: 10, total: 20 });
    });
    expect(q('connect')!.textContent).toBe('断开（中止发送）');
    act(() => ipc.fire('serial:state', { status: 'disconnected', port: null, error: null }));
    expect(q('status-sending')).toBeNull();
    expect(q('connect')!.textContent).toBe('连接');
  });
});

describe('port texts', () => {
  it('shows the path the back end opened, not the blanks pasted around it', async () => {
    const { StatusBar } = await import('./StatusBar');
    await render(root, <StatusBar />);
    act(() => {
      cs.connectionStore.setConfig({ port: '  /dev/pts/0\t  ', baud: 115200 });
      ipc.fire('serial:state', { status: 'connected', port: '/dev/pts/0', error: null });
    });
    expect(q('status-text')!.textContent).toBe('已连接 /dev/pts/0 @ 115200');
  });

  it('names the port kinds in the interface language and a device by its own name', async () => {
    const { portDescription } = await import('./Toolbar');
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    expect(['串口设备', 'USB 串行设备', 'PCI 串口', '蓝牙串口', 'CP2102 · Silicon Labs'].map(portDescription)).toEqual([
      'Serial device',
      'USB serial device',
      'PCI serial port',
      'Bluetooth serial port',
      'CP2102 · Silicon Labs',
    ]);
    localStorage.removeItem('vs.settings');
    expect(portDescription('串口设备')).toBe('串口设备');
  });
});

describe('title bar', () => {
  it('shows the version and keeps window buttons away when the shell cannot do them', async () => {
    const { TitleBar } = await import('../../app/TitleBar');
    const onOpenSettings = vi.fn();
    await render(root, <TitleBar onOpenSettings={onOpenSettings} />);
    await act(async () => {});
    expect(q('app-version')!.textContent).toBe('0.3.6');
    const titles = [...host.querySelectorAll('button')].map((b) => b.getAttribute('title'));
    expect(titles).toEqual(['数据接口', 'AI 助手 (Ctrl+K)', '设置', '帮助与入门']);
    click(host.querySelector('button[title="设置"]')!);
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
    // without a handler the request goes to the root
    const { helpRequests, aiFloatToggles } = await import('../common/dialogRequests');
    const got: string[] = [];
    const offs = [helpRequests.subscribe(() => got.push('help')), aiFloatToggles.subscribe(() => got.push('ai'))];
    click(host.querySelector('button[title="帮助与入门"]')!);
    click(host.querySelector('button[title="AI 助手 (Ctrl+K)"]')!);
    for (const off of offs) off();
    expect(got).toEqual(['help', 'ai']);
  });

  it('offers the window buttons the shell reports', async () => {
    ipc.handle('shell:capabilities', () => ({ windowControls: true, alwaysOnTop: true, startDragging: true }));
    ipc.handle('shell:window_is_maximized', () => false);
    ipc.handle('shell:window_set_always_on_top', () => null);
    const { TitleBar } = await import('../../app/TitleBar');
    await render(root, <TitleBar />);
    await act(async () => {});
    const titles = [...host.querySelectorAll('button')].map((b) => b.getAttribute('title'));
    expect(titles.slice(4)).toEqual(['窗口置顶', '最小化', '最大化', '关闭']);
    await act(async () => (host.querySelector('button[title="窗口置顶"]') as HTMLElement).click());
    expect(ipc.calls.at(-1)).toEqual({ cmd: 'shell:window_set_always_on_top', args: { value: true } });
    expect(host.querySelector('button[title="取消窗口置顶"]')).not.toBeNull();
    expect(host.querySelector('.tb-close')).not.toBeNull();
  });

  it('keeps its fixed Chinese button titles when the interface speaks English', async () => {
    ipc.handle('shell:capabilities', () => ({ windowControls: true, alwaysOnTop: true, startDragging: true }));
    ipc.handle('shell:window_is_maximized', () => true);
    ipc.handle('shell:window_set_always_on_top', () => null);
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    try {
      const { TitleBar } = await import('../../app/TitleBar');
      await render(root, <TitleBar />);
      await act(async () => {});
      const titles = () => [...host.querySelectorAll('button')].map((b) => b.getAttribute('title'));
      expect(titles()).toEqual(['数据接口', 'AI 助手 (Ctrl+K)', '设置', '帮助与入门', '窗口置顶', '最小化', '还原', '关闭']);
      await act(async () => (host.querySelector('button[title="窗口置顶"]') as HTMLElement).click());
      expect(titles()[4]).toBe('取消窗口置顶');
    } finally {
      localStorage.removeItem('vs.settings');
    }
  });
});
