import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, createRef } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';
import { WidgetFrameHost, type WidgetFrameHandle, type WidgetFrameHostProps } from './WidgetFrameHost';
import { pageHostEnv } from '../../assistant/widgets/pageHostEnv';
import { WidgetHostEnvContext, type WidgetHostEnv } from './widgetHostEnv';
import { resetBrowserTrustForTest } from '../../tests/ownBrowserMock';
import { AIW } from './widgetMessages';

let m: Mounted | undefined;
afterEach(() => {
  if (m) unmount(m);
  m = undefined;
});

type Msg = Record<string, unknown>;

function setup(props: Partial<WidgetFrameHostProps> = {}, envPatch: Partial<WidgetHostEnv> = {}) {
  const hubPosts: Msg[] = [];
  let hubIn: (d: unknown) => void = () => undefined;
  const env: WidgetHostEnv = {
    ...pageHostEnv,
    connectHub: (onMessage) => {
      hubIn = onMessage;
      return { post: (msg) => hubPosts.push(msg), close: () => undefined };
    },
    snapshot: () => ({ own: true }),
    chatFeed: () => ({ phase: 'idle' }),
    themeVars: () => ({ vars: { '--bg': '#000' }, theme: 'dark' }),
    widgetSend: () => true,
    requestAsk: vi.fn(async () => ({ ok: true })),
    ...envPatch,
  };
  const handle = createRef<WidgetFrameHandle>();
  m = mount(
    <WidgetHostEnvContext.Provider value={env}>
      <WidgetFrameHost widget={{ id: 'w1', name: 'W', html: '<p>w</p>' }} handle={handle} {...props} />
    </WidgetHostEnvContext.Provider>,
  );
  const frame = m.host.querySelector('iframe')!;
  const toFrame: Msg[] = [];
  vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation((msg: unknown) => void toFrame.push(msg as Msg));
  const fromFrame = async (data: unknown, source: Window | null = frame.contentWindow) => {
    await act(async () => {
      window.dispatchEvent(new MessageEvent('message', { data, source }));
      await new Promise((r) => setTimeout(r, 0));
    });
  };
  return { env, frame, toFrame, fromFrame, hubPosts, hubIn: (d: unknown) => hubIn(d), handle };
}

describe('WidgetFrameHost', () => {
  it('is a scripts-only frame whose document carries the bridge', () => {
    const { frame } = setup();
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.getAttribute('srcdoc')).toMatch(/^<meta http-equiv="Content-Security-Policy"[^>]*><script>[\s\S]*<\/script>\n<p>w<\/p>$/);
  });

  it("forwards keys only while the page's own pointer events have the pointer over the frame", async () => {
    const { frame, fromFrame, toFrame } = setup();
    const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key })));
    const keys = () => toFrame.filter((m) => m.type === AIW.key).map((m) => m.key);
    // the frame saying so, however often, turns on nothing
    for (let i = 0; i < 5; i++) await fromFrame({ type: 'aiw:hover', on: true });
    await press('a');
    act(() => void frame.dispatchEvent(new PointerEvent('pointerenter')));
    await press('b');
    act(() => void frame.dispatchEvent(new PointerEvent('pointerleave')));
    await press('c');
    act(() => void frame.dispatchEvent(new PointerEvent('pointerenter')));
    act(() => void document.body.dispatchEvent(new PointerEvent('pointermove', { bubbles: true })));
    await press('d');
    expect(keys()).toEqual(['b']);
  });

  it('passes heights in (0, 2000] on, rounded', async () => {
    const onHeight = vi.fn();
    const { fromFrame } = setup({ onHeight });
    for (const height of [2000, 2000.4, 2001, 0, -5, 'abc', 12.6]) await fromFrame({ type: AIW.resize, height });
    expect(onHeight.mock.calls).toEqual([[2000], [13]]);
  });

  it('answers ready with init, the hub snapshot once one came (else its own) and the feed; ignores other sources', async () => {
    const { toFrame, fromFrame, hubIn } = setup();
    await fromFrame({ type: AIW.ready }, window);
    expect(toFrame).toEqual([]);
    await fromFrame({ type: AIW.ready });
    expect(toFrame.map((x) => x.type)).toEqual([AIW.init, AIW.snap, AIW.chat]);
    expect(toFrame[0]).toMatchObject({ perms: { send: true }, vars: { '--bg': '#000' }, theme: 'dark' });
    expect(toFrame[1].snap).toEqual({ own: true });
    hubIn({ type: AIW.snap, snap: { hub: 1 } });
    await fromFrame({ type: AIW.getSnap });
    expect(toFrame.slice(-1)[0]).toEqual({ type: AIW.snap, snap: { hub: 1 } });
  });

  it('asks the first 4000 characters', async () => {
    const { env, fromFrame, toFrame } = setup();
    await fromFrame({ type: AIW.ask, reqId: 'q1', text: 'x'.repeat(5000) });
    expect(env.requestAsk).toHaveBeenCalledWith('x'.repeat(4000));
    expect(toFrame.slice(-1)[0]).toMatchObject({ type: AIW.askRes, reqId: 'q1', ok: true });
  });

  it("hands window actions to the owner's onWin and replies when asked with a reqId", async () => {
    const onWin = vi.fn((req: Msg) => {
      if (req.action === 'get') return { data: { x: 1, y: 2, w: 3, h: 4 } };
      if (req.action === 'size') throw new Error('no room');
      return undefined;
    });
    const { fromFrame, toFrame } = setup({ onWin });
    await fromFrame({ type: AIW.win, action: 'get', reqId: 'q1' });
    await fromFrame({ type: AIW.win, action: 'size', w: 1, h: 1, reqId: 'q2' });
    await fromFrame({ type: AIW.win, action: 'close' });
    // the owner gets the fields read into their kinds, and no action of no known kind
    await fromFrame({ type: AIW.win, action: 'moveBy', dx: '4', dy: 'x' });
    await fromFrame({ type: AIW.win, action: 'explode', reqId: 'q3' });
    expect(onWin.mock.calls.map((c) => c[0])).toEqual([
      { action: 'get' },
      { action: 'size', w: 1, h: 1 },
      { action: 'close' },
      { action: 'moveBy', dx: 4, dy: 0 },
    ]);
    expect(toFrame).toEqual([
      { type: AIW.winRes, reqId: 'q1', ok: true, data: { x: 1, y: 2, w: 3, h: 4 } },
      { type: AIW.winRes, reqId: 'q2', ok: false, err: 'no room' },
      { type: AIW.winRes, reqId: 'q3', ok: false, err: '当前形态不支持窗口控制' },
    ]);
  });

  it('relays broadcasts: its own out (within 60000 characters of JSON), others in, its own id never back', async () => {
    const { fromFrame, hubPosts, hubIn, toFrame } = setup();
    await fromFrame({ type: AIW.x2w, topic: 't', data: 'x'.repeat(59998) });
    await fromFrame({ type: AIW.x2w, topic: 'big', data: 'x'.repeat(59999) });
    await fromFrame({ type: AIW.x2w });
    expect(hubPosts.map((p) => [p.from, p.topic, p.data === null ? null : (p.data as string).length])).toEqual([
      ['w1', 't', 59998],
      ['w1', '', null],
    ]);
    hubIn({ type: AIW.x2w, from: 'w1', topic: 'echo', data: 1 });
    hubIn({ type: AIW.x2w, from: 'w2', topic: 'in', data: 2 });
    expect(toFrame).toEqual([{ type: AIW.x2wIn, topic: 'in', data: 2, from: 'w2' }]);
  });

  it("shows the owner's system items alone for a menu without valid items, and nothing without any", async () => {
    const sysMenu = vi.fn(() => [{ label: '关闭', onClick: () => undefined }]);
    const { fromFrame, handle } = setup({ sysMenu });
    await fromFrame({ type: AIW.menuDef, menus: { default: { items: [{ nolabel: 1 }], system: false } }, def: '' });
    act(() => handle.current!.showMenu(10, 10));
    const menu = document.querySelector('[data-testid="aiw-menu"]')!;
    expect([...menu.querySelectorAll('.aiw-menu-item')].map((e) => e.textContent)).toEqual(['关闭']);
    act(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(document.querySelector('[data-testid="aiw-menu"]')).toBeNull();
  });
});

describe('WidgetFrameHost outside the program’s own browser', () => {
  afterEach(() => resetBrowserTrustForTest());

  it.each([
    ['while the shell has not said which browser this is', 'checking' as const, false],
    ['in another browser, with a notice that says why and how to open the own window', 'other' as const, true],
  ])('runs no frame %s', (_what, trust, notice) => {
    resetBrowserTrustForTest(trust);
    m = mount(<WidgetFrameHost widget={{ id: 'w1', name: 'W', html: '<p>w</p>' }} testId="host" />);
    expect(m.host.querySelector('iframe')).toBeNull();
    const note = m.host.querySelector('[data-testid="host"]')!;
    expect(note.getAttribute('data-frame-refused')).toBe(notice ? 'other-browser' : null);
    if (notice) expect(note.textContent).toContain('velkor-rezu（不带 --no-window');
  });
});
