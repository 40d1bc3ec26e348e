import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { acceptChannel, frameBatch, frameRow, numField, pushFrameBatch, settleChannel, textField } from '../../tests/frameBatches';
import { totalsMessage } from '../../tests/busWriter';
import { ipcMock } from '../../tests/ipcMock';
import { BUS_PREVIEW } from '../../shell/ipc/busLayout';
import type { ChannelTotals } from '../../shell/ipc/busDecode';

type FS = typeof import('./frameStats');
let fs: FS;
let heard: number;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  acceptChannel();
  fs = await import('./frameStats');
  fs.initFrameStats();
  fs.initFrameStats();
  await settleChannel();
  heard = 0;
  fs.subscribeFrameStats(() => heard++);
});

afterEach(() => vi.useRealTimers());

describe('frame statistics', () => {
  it('counts rows per template and their sums, whatever the parser counted since its last install', () => {
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a' }), frameRow({ tplId: 'b', valid: false })], { total: 40, errors: 3 }));
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a' })], { total: 0 })); // new rules restarted the parser's counters
    const s = fs.getFrameStats();
    expect(s.stats).toEqual({ total: 3, errors: 1 });
    expect(s.tplStats).toEqual({ a: { ok: 2, err: 0 }, b: { ok: 0, err: 1 } });
  });

  it('a clear of the store starts every count again at once, the newest field values stay', () => {
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a', fields: [numField('x', 3)] }), frameRow({ tplId: 'b', valid: false })]));
    vi.advanceTimersByTime(1000);
    const told = heard;
    fs.clearFrameCounts();
    expect(heard).toBe(told + 1);
    expect(fs.getFrameStats().stats).toEqual({ total: 0, errors: 0 });
    expect(fs.getFrameStats().tplStats).toEqual({});
    expect(fs.getFrameStats().latest.x.value).toBe(3);
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a' })], { total: 1 }));
    expect(fs.getFrameStats().stats).toEqual({ total: 1, errors: 0 });
    expect(fs.getFrameStats().tplStats).toEqual({ a: { ok: 1, err: 0 } });
  });

  it('keeps the newest value per field; invalid rows and empty batches leave latest alone', () => {
    pushFrameBatch(
      frameBatch([
        frameRow({ tplId: 'a', tsMs: 5, seq: 0, fields: [numField('x', 1), numField('y', 7), textField('s', 'hi')] }),
        frameRow({ tplId: 'a', tsMs: 5, seq: 8, fields: [numField('x', 2), numField('c#1', 3.5)] }),
      ]),
    );
    const before = fs.getFrameStats();
    expect(before.latest).toEqual({
      x: { value: 2, text: null, ts: 5, seq: 8, valid: true },
      y: { value: 7, text: null, ts: 5, seq: 0, valid: true },
      s: { value: 0, text: 'hi', ts: 5, seq: 0, valid: true },
      'c#1': { value: 3.5, text: null, ts: 5, seq: 8, valid: true },
    });
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a', valid: false, bytes: undefined })], { total: 9, errors: 4 }));
    const after = fs.getFrameStats();
    expect(after).not.toBe(before);
    expect(after.latest).toEqual(before.latest);
    expect(after.stats).toEqual({ total: 3, errors: 1 });
    expect(after.tplStats.a).toEqual({ ok: 2, err: 1 });
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a', tsMs: 9, fields: [numField('x', 4)] })]));
    expect(fs.getFrameStats().latest.y.ts).toBe(5); // a field newer rows no longer carry keeps its entry
    expect(before.latest.x.value).toBe(2); // the published snapshot is never altered

    const kept = fs.getFrameStats();
    pushFrameBatch({ rows: [], total: 99, errors: 99, dropped: 0, emitTs: 0 });
    expect(fs.getFrameStats()).toBe(kept);
  });

  it('shows the newest totals while what they count is on its way, then what arrived and was missed', () => {
    const sums = (p: Partial<ChannelTotals>): ChannelTotals => ({
      registration: 1,
      total: 0,
      errors: 0,
      dropped: 0,
      rxBytes: 0,
      txBytes: 0,
      templates: [],
      ...p,
    });
    ipcMock.push(totalsMessage(sums({})));
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a' })]));
    ipcMock.push(totalsMessage(sums({ total: 100, errors: 2, templates: [{ id: 'a', ok: 98, err: 2 }] }), BUS_PREVIEW));
    expect(fs.getFrameStats().stats).toEqual({ total: 100, errors: 2 });
    expect(fs.getFrameStats().tplStats).toEqual({ a: { ok: 98, err: 2 } });
    // behind it: frames arrive, in-order totals say what was dropped; the figures stay
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a' }), frameRow({ tplId: 'a', valid: false })], { total: 60, errors: 1 }));
    ipcMock.push(totalsMessage(sums({ total: 62, errors: 1, templates: [{ id: 'a', ok: 61, err: 1 }] })));
    expect(fs.getFrameStats().stats).toEqual({ total: 100, errors: 2 });
    expect(fs.getFrameStats().tplStats).toEqual({ a: { ok: 98, err: 2 } });
    ipcMock.push(totalsMessage(sums({ total: 100, errors: 2, templates: [{ id: 'a', ok: 98, err: 2 }] })));
    expect(fs.getFrameStats().tplStats).toEqual({ a: { ok: 98, err: 2 } });
    // caught up: what arrived and was missed holds again
    pushFrameBatch(frameBatch([frameRow({ tplId: 'a' })], { total: 0 }));
    expect(fs.getFrameStats().stats).toEqual({ total: 101, errors: 2 });
    expect(fs.getFrameStats().tplStats).toEqual({ a: { ok: 99, err: 2 } });
  });

  it('tells listeners at most every 200 ms, once more after the last batch of a wait', () => {
    const at: number[] = [];
    fs.subscribeFrameStats(() => at.push(Date.now() - t0));
    const t0 = Date.now();
    const feed = () => pushFrameBatch(frameBatch([frameRow({ tplId: 'a' })]));
    feed();
    vi.advanceTimersByTime(150);
    feed(); // inside the first wait: marks "again"
    vi.advanceTimersByTime(50);
    expect(at).toEqual([200]);
    vi.advanceTimersByTime(200);
    expect(at).toEqual([200, 400]); // the re-armed timer fires once more, then stops
    vi.advanceTimersByTime(1000);
    expect(at).toEqual([200, 400]);
    pushFrameBatch({ rows: [], total: 1, errors: 0, dropped: 0, emitTs: 0 });
    vi.advanceTimersByTime(1000);
    expect(at).toEqual([200, 400]);
    expect(heard).toBe(2);
  });
});
