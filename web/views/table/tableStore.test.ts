import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { acceptChannel, frameBatch, frameRow, pushFrameBatch, settleChannel } from '../../tests/frameBatches';

type TS = typeof import('./tableStore');
type PP = typeof import('../../shell/common/panelPresence');
let ts: TS;
let pp: PP;
let heard: number;
let seq = 0;

async function load(stored?: string) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('vs.tableMax', stored);
  acceptChannel();
  pp = await import('../../shell/common/panelPresence');
  ts = await import('./tableStore');
  ts.initTableStore();
  await settleChannel();
  heard = 0;
  ts.subscribeTable(() => heard++);
}

const rows = (n: number): FrameRow[] => Array.from({ length: n }, () => frameRow({ tplId: 'a', seq: seq++ }));
const show = (visible = true) =>
  pp.setPanelPresence([
    { id: 'table', visible },
    { id: 'console', visible: !visible },
  ]);
const feed = (n: number) => pushFrameBatch(frameBatch(rows(n)));
const seqs = () => ts.getTableSnapshot().rows.map((r) => r.seq);

beforeEach(async () => {
  vi.useFakeTimers();
  seq = 0;
  await load();
});

afterEach(() => vi.useRealTimers());

describe('table store', () => {
  it.each([
    [undefined, 1000],
    ['50', 1000],
    ['abc', 1000],
    ['2000', 2000],
    ['250', 250],
    ['300rows', 300],
    ['99999999999', 50000],
  ])('reads the stored limit %s as %i', async (stored, limit) => {
    await load(stored);
    expect(ts.getTableSnapshot().maxRows).toBe(limit);
  });

  it('collects only while the panel exists and flushes every 150 ms in arrival order', () => {
    feed(3); // no table panel yet: lost for good
    show();
    vi.advanceTimersByTime(500);
    expect(ts.getTableSnapshot().rows).toEqual([]);
    feed(2);
    feed(2);
    vi.advanceTimersByTime(149);
    expect(heard).toBe(0);
    vi.advanceTimersByTime(1);
    expect(seqs()).toEqual([3, 4, 5, 6]);
    expect(heard).toBe(1);
    pp.setPanelPresence([]);
    feed(2);
    vi.advanceTimersByTime(500);
    expect(seqs()).toEqual([3, 4, 5, 6]); // closing stops collection, the rows stay
  });

  it('keeps collecting behind another tab and publishes when the table comes to the front', () => {
    show(false);
    feed(4);
    vi.advanceTimersByTime(150);
    expect(heard).toBe(0);
    const stale = ts.getTableSnapshot();
    expect(stale.rows).toEqual([]);
    show(true);
    expect(heard).toBe(1);
    expect(seqs()).toEqual([0, 1, 2, 3]);
    show(false);
    show(true);
    expect(heard).toBe(1); // nothing owed any more
  });

  it('caps at the limit and stays capped until cleared', () => {
    show();
    ts.setTableMaxRows(1000);
    feed(995);
    vi.advanceTimersByTime(150);
    expect(ts.getTableSnapshot().capped).toBe(false);
    const kept = ts.getTableSnapshot().rows;
    feed(10);
    vi.advanceTimersByTime(150);
    const s = ts.getTableSnapshot();
    expect(s.rows).toHaveLength(1000);
    expect(s.rows[0].seq).toBe(5);
    expect(s.capped).toBe(true);
    expect(kept).toHaveLength(995); // a kept array is never changed
    ts.setTableMaxRows(5000);
    expect(ts.getTableSnapshot()).toMatchObject({ maxRows: 5000, capped: true });
    expect(localStorage.getItem('vs.tableMax')).toBe('5000');
    ts.clearTable();
    expect(ts.getTableSnapshot()).toMatchObject({ rows: [], capped: false });
  });

  it('lowering the limit keeps the newest rows and caps at once', () => {
    show();
    feed(800);
    vi.advanceTimersByTime(150);
    heard = 0;
    ts.setTableMaxRows(500);
    const s = ts.getTableSnapshot();
    expect(s.rows).toHaveLength(500);
    expect(s.rows[0].seq).toBe(300);
    expect(s.capped).toBe(true);
    expect(heard).toBe(1);
  });

  it('pauses without stopping collection, and keeps the chosen limit in bounds', () => {
    show();
    ts.setTablePaused(true);
    expect(ts.getTableSnapshot().paused).toBe(true);
    feed(2);
    vi.advanceTimersByTime(150);
    expect(seqs()).toEqual([0, 1]);
    ts.setTableMaxRows(10);
    expect(ts.getTableSnapshot().maxRows).toBe(100);
    ts.setTableMaxRows(1e9);
    expect(ts.getTableSnapshot().maxRows).toBe(50000);
  });
});
