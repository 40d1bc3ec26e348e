import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';

// a stand-in chart that keeps its scales and data as uPlot does
const charts = vi.hoisted(() => [] as FakeChart[]);
interface FakeChart {
  scales: Record<string, { min?: number; max?: number }>;
  data: unknown[];
  destroyed: boolean;
}
vi.mock('uplot/dist/uPlot.min.css', () => ({}));
vi.mock('uplot', () => {
  class Fake {
    scales: Record<string, { min?: number; max?: number }> = { x: {}, y: {} };
    data: unknown[];
    destroyed = false;
    root = document.createElement('div');
    over = document.createElement('div');
    bbox = { left: 0, top: 0, width: 400, height: 200 };
    ctx = {};
    constructor(_opts: unknown, data: unknown[], host: HTMLElement) {
      this.data = data;
      this.root.appendChild(this.over);
      host.appendChild(this.root);
      charts.push(this);
    }
    static paths = { linear: () => null, spline: () => null, stepped: () => null };
    setData(d: unknown[]) {
      this.data = d;
    }
    setScale(k: string, r: { min: number; max: number }) {
      this.scales[k] = { ...r };
    }
    setSize() {}
    redraw() {}
    batch(f: () => void) {
      f();
    }
    posToVal(p: number) {
      return p;
    }
    valToPos(v: number) {
      return v;
    }
    destroy() {
      this.destroyed = true;
      this.root.remove();
    }
  }
  return { default: Fake };
});

type PS = typeof import('./plotStore');
let ps: PS;
let m: Mounted | null = null;
const settle = () => act(async () => {});

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  charts.length = 0;
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 400 });
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 240 });
  globalThis.ResizeObserver ??= class {
    observe() {}
    disconnect() {}
    unobserve() {}
  } as unknown as typeof ResizeObserver;
  ps = await import('./plotStore');
  const { PlotPanel } = await import('./PlotPanel');
  m = mount(<PlotPanel />);
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

function drop(payload: string | null) {
  const wrap = m!.host.querySelector('[data-testid="plot-wrap"]')!;
  const ev = new Event('drop', { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
  ev.dataTransfer = { getData: (t: string) => (t === 'text/vs-field' && payload !== null ? payload : '') };
  act(() => {
    wrap.dispatchEvent(ev);
  });
}

const field = (fieldId: string) => JSON.stringify({ tplId: 't1', fieldId, name: `F ${fieldId}`, type: 'float' });

describe('PlotPanel', () => {
  it('adds a dropped legend field once and ignores other drops', async () => {
    expect(m!.host.querySelector('[data-testid="plot-empty"]')).not.toBeNull();
    drop('not json');
    drop(null);
    expect(ps.getPlotSnapshot().channels).toHaveLength(0);
    drop(field('a'));
    drop(field('a'));
    drop(field('b'));
    await settle();
    const chans = ps.getPlotSnapshot().channels;
    expect(chans.map((c) => c.fieldId)).toEqual(['a', 'b']);
    expect(chans[0].color).not.toBe(chans[1].color);
    expect(m!.host.querySelectorAll('[data-testid="plot-chip"]')).toHaveLength(2);
    expect(charts.at(-1)?.destroyed).toBe(false);
  });

  it('follows the newest sample at 95 % of at least 10 s, and Auto stops following', async () => {
    vi.useFakeTimers();
    drop(field('a'));
    await settle();
    const id = ps.getPlotSnapshot().channels[0].id;
    for (let i = 0; i <= 40; i++) ps.appendPlotSample(id, 1000 + i * 100, Math.sin(i));
    await act(async () => {
      vi.advanceTimersByTime(130);
    });
    const u = charts.at(-1)!;
    const { min, max } = u.scales.x as { min: number; max: number };
    expect(max - min).toBeCloseTo(10);
    expect((4 - min) / (max - min)).toBeCloseTo(0.95);
    expect(u.scales.y.min).toBeLessThan(-0.9);
    // nothing new: the chart is left alone
    u.scales.x = { min: 0, max: 1 };
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    expect(u.scales.x).toEqual({ min: 0, max: 1 });
    act(() => (m!.host.querySelector('[data-testid="plot-auto"]') as HTMLButtonElement).click());
    expect(u.scales.x.min).toBeCloseTo(-0.08);
    expect(u.scales.x.max).toBeCloseTo(4.08);
    ps.appendPlotSample(id, 5100, 0);
    await act(async () => {
      vi.advanceTimersByTime(130);
    });
    expect(u.scales.x.max).toBeCloseTo(4.08);
    expect(m!.host.querySelector('[data-testid="plot-follow-chip"]')?.textContent).toContain('1');
  });

  it('places cursors by clicks, one line of each kind per click, and removes time A by a double-click', async () => {
    vi.useFakeTimers();
    drop(field('a'));
    await settle();
    const id = ps.getPlotSnapshot().channels[0].id;
    for (let i = 0; i <= 40; i++) ps.appendPlotSample(id, 1000 + i * 100, i % 10);
    await act(async () => {
      vi.advanceTimersByTime(130);
    });
    const u = charts.at(-1)! as FakeChart & { over: HTMLElement };
    u.over.getBoundingClientRect = () => ({
      left: 0,
      top: 0,
      width: 400,
      height: 200,
      right: 400,
      bottom: 200,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    act(() => ps.updatePlotSettings({ cursorX: true, cursorY: true }));
    await settle();
    expect(m!.host.querySelector('[data-testid="plot-cursor-hint"]')?.textContent).toContain('同点铺设');
    const x = u.scales.x as { min: number; max: number };
    const y = u.scales.y as { min: number; max: number };
    const click = (px: number, py: number) =>
      act(() => {
        u.over.dispatchEvent(new MouseEvent('mousedown', { button: 0, clientX: px, clientY: py, bubbles: true }));
        window.dispatchEvent(new MouseEvent('mouseup', { button: 0, clientX: px, clientY: py }));
      });
    click(100, 150);
    click(300, 50);
    click(200, 100); // both kinds have A and B: nothing changes
    await settle();
    const text = (tid: string) => m!.host.querySelector(`[data-testid="${tid}"]`)?.textContent ?? null;
    const xAt = (px: number) => x.min + (px / 400) * (x.max - x.min);
    const yAt = (py: number) => y.max - (py / 200) * (y.max - y.min);
    expect(text('plot-measure-x-d')).toBe(`Δt = ${(xAt(300) - xAt(100)).toFixed(3)} s`);
    expect(text('plot-measure-y-d')).toBe(`ΔV = ${(yAt(50) - yAt(150)).toFixed(3)}`);
    // the one visible channel is the amplitude focus
    expect(m!.host.querySelector('[data-testid="plot-measure-y"] .pm-focus')?.textContent).toContain('F a');
    expect(m!.host.querySelector('[data-testid="plot-cursor-hint"]')).toBeNull();
    // over a 400×200 plot the readouts start folded to one line, and unfold on request
    expect(m!.host.querySelector('[data-testid="plot-measure-x"]')?.getAttribute('data-open')).toBe('false');
    expect(m!.host.querySelector('[data-testid="plot-measure-x"] .plot-measure-grid')).toBeNull();
    act(() => (m!.host.querySelector('[data-testid="plot-measure-x-fold"]') as HTMLButtonElement).click());
    expect(m!.host.querySelector('[data-testid="plot-measure-x"] .plot-measure-grid')).not.toBeNull();
    // a double-click 5 px beside time A (and far from both amplitude lines) removes it and the time readout
    act(() => {
      u.over.dispatchEvent(new MouseEvent('dblclick', { clientX: 105, clientY: 100, bubbles: true }));
    });
    await settle();
    expect(m!.host.querySelector('[data-testid="plot-measure-x"]')).toBeNull();
    expect(m!.host.querySelector('[data-testid="plot-measure-y"]')).not.toBeNull();
    // switching amplitude cursors off clears them; back on, they wait for new clicks
    act(() => ps.updatePlotSettings({ cursorY: false }));
    act(() => ps.updatePlotSettings({ cursorY: true }));
    await settle();
    expect(m!.host.querySelector('[data-testid="plot-measure-y"]')).toBeNull();
    // the next click places time A again (B stayed) and amplitude A
    click(50, 100);
    await settle();
    expect(text('plot-measure-x-d')).toBe(`Δt = ${(xAt(300) - xAt(50)).toFixed(3)} s`);
    expect(text('plot-measure-y-a')).toBe(yAt(100).toFixed(3));
  });
});
