// A desktop widget window on a fake desktop, for the window pages' tests.
import type { DesktopWindowOps, Monitor } from '../assistant/widgets/desktopWindow';

/** A window on a fake desktop: physical pixels at a scale factor, one monitor. */
export function fakeWindow(opts: { x?: number; y?: number; scale?: number; monitor?: Monitor | null } = {}) {
  const scale = opts.scale ?? 1;
  const w = {
    x: (opts.x ?? 100) * scale,
    y: (opts.y ?? 100) * scale,
    width: 280 * scale,
    height: 240 * scale,
    onTop: true,
    ignoring: false,
    closed: false,
    reads: 0,
    failNextMove: false,
    moves: [] as [number, number][],
  };
  const monitor = opts.monitor === undefined ? { x: 0, y: 0, width: 1920 * scale, height: 1080 * scale, scaleFactor: scale } : opts.monitor;
  const ops: DesktopWindowOps = {
    close: async () => {
      w.closed = true;
    },
    outerPosition: async () => {
      w.reads++;
      return { x: w.x, y: w.y, scaleFactor: scale };
    },
    innerSize: async () => ({ width: w.width, height: w.height, scaleFactor: scale }),
    setPosition: async (x, y) => {
      if (w.failNextMove) {
        w.failNextMove = false;
        throw new Error('move failed');
      }
      w.moves.push([x, y]);
      w.x = x * scale;
      w.y = y * scale;
    },
    setSize: async (width, height) => {
      w.width = width * scale;
      w.height = height * scale;
    },
    setAlwaysOnTop: async (on) => {
      w.onTop = on;
    },
    setIgnoreCursorEvents: async (on) => {
      w.ignoring = on;
    },
    startDragging: async () => {},
    cursor: async () => ({ x: w.x + 10 * scale, y: w.y + 30 * scale, scaleFactor: scale }),
    monitor: async () => monitor,
  };
  return { w, ops };
}
