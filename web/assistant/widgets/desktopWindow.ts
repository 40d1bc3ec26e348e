// A desktop widget window's own window: the shell's window operations, the
// queue that moves it step by step while keeping 24 px of it on its monitor,
// and click-through that turns itself off again after a minute.
import { windowOp } from '../../shell/ipc/nativeWindow';

/** Edge of a window that stays on its monitor, in logical pixels. */
export const KEEP_VISIBLE_PX = 24;
export const CLICK_THROUGH_MS = 60_000;
export const DEFAULT_INNER = { w: 280, h: 240 } as const;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Positions and sizes as the shell reports them: physical pixels and the scale factor. */
export interface PhysicalPoint {
  x: number;
  y: number;
  scaleFactor: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
  scaleFactor: number;
}
export interface Monitor {
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
}

/** The window operations a desktop widget page uses, all on its own window. */
export interface DesktopWindowOps {
  close(): Promise<void>;
  outerPosition(): Promise<PhysicalPoint>;
  innerSize(): Promise<PhysicalSize>;
  /** logical pixels */
  setPosition(x: number, y: number): Promise<void>;
  /** logical pixels */
  setSize(w: number, h: number): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  setIgnoreCursorEvents(on: boolean): Promise<void>;
  startDragging(): Promise<void>;
  /** the pointer on the screen */
  cursor(): Promise<PhysicalPoint>;
  /** the monitor that shows the window, else the primary one; null when neither is known */
  monitor(): Promise<Monitor | null>;
}

// the shell binds the window to this page only after the page has connected: each operation
// waits for that binding, else one made right after opening would find no window
const call = (name: string, args: Record<string, unknown> = {}) => windowOp<unknown>(`shell:window_${name}`, args);
const done = () => undefined;

function readNumber(v: unknown, fallback = 0): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function record(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
}

/** The page's window through the shell's window service. */
export const shellDesktopWindow: DesktopWindowOps = {
  close: () => call('close').then(done),
  outerPosition: async () => {
    const r = record(await call('outer_position'));
    return { x: readNumber(r.x), y: readNumber(r.y), scaleFactor: readNumber(r.scaleFactor, 1) };
  },
  innerSize: async () => {
    const r = record(await call('inner_size'));
    return { width: readNumber(r.width), height: readNumber(r.height), scaleFactor: readNumber(r.scaleFactor, 1) };
  },
  setPosition: (x, y) => call('set_position', { x, y }).then(done),
  setSize: (w, h) => call('set_size', { width: w, height: h }).then(done),
  setAlwaysOnTop: (on) => call('set_always_on_top', { value: on }).then(done),
  setIgnoreCursorEvents: (on) => call('set_ignore_cursor_events', { value: on }).then(done),
  startDragging: () => call('start_dragging').then(done),
  cursor: async () => {
    const r = record(await call('cursor_position'));
    return { x: readNumber(r.x), y: readNumber(r.y), scaleFactor: readNumber(r.scaleFactor, 1) };
  },
  monitor: async () => {
    const r = record(await call('current_monitor'));
    if (typeof r.width !== 'number' || typeof r.height !== 'number') return null;
    return {
      x: readNumber(r.x),
      y: readNumber(r.y),
      width: r.width,
      height: r.height,
      scaleFactor: readNumber(r.scaleFactor, 1),
    };
  },
};

/** A scale factor as a divisor: 0 (or none) counts as 1. */
export function scaleOf(s: number): number {
  return Number.isFinite(s) && s > 0 ? s : 1;
}

/** The window's top-left corner kept so that 24 px of a w-wide window stay inside the bounds. */
export function clampToMonitor(x: number, y: number, w: number, bounds: Rect | null): { x: number; y: number } {
  if (!bounds) return { x, y };
  const minX = bounds.x + KEEP_VISIBLE_PX - w;
  const maxX = bounds.x + bounds.w - KEEP_VISIBLE_PX;
  const maxY = bounds.y + bounds.h - KEEP_VISIBLE_PX;
  return { x: Math.min(Math.max(x, minX), maxX), y: Math.min(Math.max(y, bounds.y), maxY) };
}

export interface MoveQueue {
  /** one step by (dx, dy) from where the steps so far have put the window */
  step(dx: number, dy: number): Promise<void>;
  /** the window to (x, y), limited like a step; the base is forgotten first */
  moveTo(x: number, y: number): Promise<void>;
  /** the next step starts from the window's actual position */
  forgetBase(): void;
}

/**
 * Move steps run one after another. The first step after the base was
 * forgotten reads the window's position, size and monitor; later steps add
 * up from there without asking the shell again. A failing step forgets the base.
 */
export function createMoveQueue(ops: DesktopWindowOps): MoveQueue {
  let base: { x: number; y: number } | null = null;
  let offset = { x: 0, y: 0 };
  let bounds: Rect | null = null;
  let inner: { w: number; h: number } = { ...DEFAULT_INNER };
  let chain: Promise<void> = Promise.resolve();

  async function ensureBase(): Promise<{ x: number; y: number }> {
    if (base) return base;
    const pos = await ops.outerPosition();
    const s = scaleOf(pos.scaleFactor);
    const m = await ops.monitor();
    if (m) {
      const ms = scaleOf(m.scaleFactor);
      bounds = { x: m.x / ms, y: m.y / ms, w: m.width / ms, h: m.height / ms };
    }
    const size = await ops.innerSize();
    const ss = scaleOf(size.scaleFactor);
    inner = { w: size.width / ss, h: size.height / ss };
    offset = { x: 0, y: 0 };
    base = { x: pos.x / s, y: pos.y / s };
    return base;
  }

  function enqueue(run: () => Promise<void>): Promise<void> {
    const next = chain.then(run).catch(() => {
      base = null;
    });
    chain = next;
    return next;
  }

  async function goTo(from: { x: number; y: number }, x: number, y: number): Promise<void> {
    const target = clampToMonitor(x, y, inner.w, bounds);
    offset = { x: target.x - from.x, y: target.y - from.y };
    await ops.setPosition(target.x, target.y);
  }

  return {
    step: (dx, dy) =>
      enqueue(async () => {
        const b = await ensureBase();
        await goTo(b, b.x + offset.x + dx, b.y + offset.y + dy);
      }),
    moveTo(x, y) {
      base = null;
      return enqueue(async () => {
        const b = await ensureBase();
        await goTo(b, x, y);
        base = null;
      });
    },
    forgetBase() {
      base = null;
    },
  };
}

export interface ClickThrough {
  set(on: boolean): Promise<void>;
  isOn(): boolean;
  dispose(): void;
}

/** Click-through on or off; on, it is turned off again 60 s later. onChange hears every change. */
export function createClickThrough(ops: DesktopWindowOps, onChange: (on: boolean) => void): ClickThrough {
  let on = false;
  let restore: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (restore) clearTimeout(restore);
    restore = null;
  };
  const apply = (next: boolean) => {
    on = next;
    onChange(next);
  };
  return {
    async set(next) {
      await ops.setIgnoreCursorEvents(next);
      cancel();
      apply(next);
      if (!next) return;
      restore = setTimeout(() => {
        restore = null;
        ops.setIgnoreCursorEvents(false).then(
          () => apply(false),
          () => undefined,
        );
      }, CLICK_THROUGH_MS);
    },
    isOn: () => on,
    dispose: cancel,
  };
}
