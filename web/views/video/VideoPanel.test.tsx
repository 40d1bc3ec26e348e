import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { choose, mount, typeInto, unmount, type Mounted } from '../../tests/render';
import type { RxChunk } from '../../shell/ipc/channelClient';

const rx = vi.hoisted(() => new Set<(c: RxChunk) => void>());
vi.mock('../../shell/ipc/channelClient', () => ({
  subscribeRx: (h: (c: RxChunk) => void) => {
    rx.add(h);
    return () => rx.delete(h);
  },
}));

let m: Mounted | null = null;
let made: string[] = [];
let revoked: string[] = [];

beforeEach(() => {
  localStorage.clear();
  made = [];
  revoked = [];
  let n = 0;
  URL.createObjectURL = () => {
    const u = `blob:test/${++n}`;
    made.push(u);
    return u;
  };
  URL.revokeObjectURL = (u: string) => void revoked.push(u);
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
});

function jpeg(fill: number): Uint8Array {
  const b = new Uint8Array(20).fill(fill);
  b.set([0xff, 0xd8, 0xff], 0);
  b.set([0xff, 0xd9], 18);
  return b;
}
const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 40));
  });
async function feed(...chunks: Uint8Array[]) {
  for (const bytes of chunks) for (const h of [...rx]) act(() => h({ bytes, tsFirst: 0, tsLast: 0, emitTs: 0 }));
  await settle();
}
const q = <T extends HTMLElement = HTMLElement>(sel: string) => m!.host.querySelector(sel) as T | null;
const shownSrc = () => q<HTMLImageElement>('[data-testid="video-frame"]')?.getAttribute('src') ?? null;
const click = (sel: string) => act(() => q(sel)!.click());
const thumbs = () => [...m!.host.querySelectorAll<HTMLButtonElement>('.video-thumb-btn')];

async function show() {
  const { VideoPanel } = await import('./VideoPanel');
  m = mount(<VideoPanel />);
}

describe('video panel', () => {
  it('listens only while open, keeps the newest 12 images and releases every image on close', async () => {
    await show();
    expect(rx.size).toBe(1);
    expect(m!.host.textContent).toContain('等待图传数据');
    await feed(...Array.from({ length: 13 }, (_, i) => jpeg(i)));
    expect(thumbs()).toHaveLength(12);
    expect(revoked).toEqual([made[0]]);
    expect(shownSrc()).toBe(made[12]);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 600));
    });
    expect(q('[data-testid="video-stat"]')!.textContent).toBe('2.6 FPS · 共 13 帧 · 20 B');
    unmount(m!);
    m = null;
    expect(rx.size).toBe(0);
    expect(new Set(revoked)).toEqual(new Set(made));
  });

  it('looking back holds the chosen image while new ones arrive, until it leaves the list', async () => {
    await show();
    await feed(jpeg(1), jpeg(2), jpeg(3));
    await act(() => thumbs()[1].click());
    const chosen = made[1];
    expect(shownSrc()).toBe(chosen);
    await feed(jpeg(4));
    expect(shownSrc()).toBe(chosen);
    expect(q('[data-testid="video-lookback"]')!.textContent).toBe('回看中 · 点击「实时」返回');
    expect(thumbs()[1].className).toContain('on');
    await feed(...Array.from({ length: 11 }, (_, i) => jpeg(10 + i)));
    // it has left the newest 12: the view is live again
    expect(shownSrc()).toBe(made[made.length - 1]);
    expect(q('[data-testid="video-lookback"]')).toBeNull();
    expect(q('[data-testid="video-live"]')!.className).toContain('on');
  });

  it('chunks while paused are lost, and an image begun before the pause is not completed by later bytes', async () => {
    await show();
    const img = jpeg(5);
    await feed(img.subarray(0, 8));
    await click('[data-testid="video-pause"]');
    expect(q('[data-testid="video-pause"]')!.textContent).toBe('继续');
    await feed(img.subarray(8, 12), jpeg(6));
    await click('[data-testid="video-pause"]');
    await feed(img.subarray(12));
    expect(made).toEqual([]);
    await feed(jpeg(7));
    expect(made).toHaveLength(1);
  });

  it('saves the image shown under its time, and settings are stored whole', async () => {
    await show();
    expect(q<HTMLButtonElement>('[data-testid="video-save"]')!.disabled).toBe(true);
    vi.spyOn(Date, 'now').mockReturnValue(Date.UTC(2026, 0, 2, 3, 4, 5, 678));
    await feed(jpeg(1));
    vi.restoreAllMocks();
    const clicked: HTMLAnchorElement[] = [];
    const spy = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    await click('[data-testid="video-save"]');
    spy.mockRestore();
    expect(clicked.map((a) => [a.download, a.getAttribute('href')])).toEqual([['frame_2026-01-02T03-04-05-678Z.jpg', made[0]]]);

    await click('[data-testid="video-settings"]');
    choose(q<HTMLSelectElement>('[data-testid="video-mode"]')!, 'raw');
    choose(q<HTMLSelectElement>('[data-testid="video-fixedW-mode"]')!, 'fixed');
    expect(JSON.parse(localStorage.getItem('vs.video.raw')!)).toEqual({
      mode: 'raw',
      head: '5A A5',
      fixedW: 320,
      wOff: 0,
      fixedH: 0,
      hOff: 0,
      pix: 'gray8',
      be: false,
    });
    expect(q('[data-testid="video-settings"]')!.className).toContain('primary');
    // a press outside closes the settings
    act(() => void document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(q('[data-testid="video-dialog"]')).toBeNull();
  });
  it('shows the size in force after each commit: rounded, kept on no number, and where it rounds to the one it had', async () => {
    await show();
    await click('[data-testid="video-settings"]');
    choose(q<HTMLSelectElement>('[data-testid="video-mode"]')!, 'raw');
    choose(q<HTMLSelectElement>('[data-testid="video-fixedW-mode"]')!, 'fixed');
    const box = () => q<HTMLInputElement>('[data-testid="video-fixedW"]')!;
    const stored = () => (JSON.parse(localStorage.getItem('vs.video.raw')!) as { fixedW: number }).fixedW;
    for (const [text, width] of [
      ['640,6', 641],
      ['abc', 641],
      ['641.2', 641],
    ] as const) {
      typeInto(box(), text);
      act(() => void box().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
      act(() => void box().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
      expect([box().value, stored()]).toEqual([String(width), width]);
    }
  });
});
