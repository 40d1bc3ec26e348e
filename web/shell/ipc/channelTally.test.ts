import { describe, expect, it } from 'vitest';
import type { ChannelTotals } from './busDecode';
import { ChannelTally, NOT_AHEAD } from './channelTally';
import { frameBatch, frameRow } from '../../tests/frameBatches';

const totals = (p: Partial<ChannelTotals>): ChannelTotals => ({
  registration: 1,
  total: 0,
  errors: 0,
  dropped: 0,
  rxBytes: 0,
  txBytes: 0,
  templates: [],
  ...p,
});
const rows = (tplId: string, ok: number, err = 0) => [
  ...Array.from({ length: ok }, () => frameRow({ tplId })),
  ...Array.from({ length: err }, () => frameRow({ tplId, valid: false })),
];

describe('what the page missed on the channel', () => {
  it('is nothing while everything the totals count arrived', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    t.countFrames(frameBatch(rows('a', 3, 1)));
    t.countRx(100);
    expect(t.takeTotals(totals({ rxBytes: 100, templates: [{ id: 'a', ok: 3, err: 1 }] }))).toEqual({
      frames: 0,
      rxBytes: 0,
      txBytes: 0,
      templates: {},
    });
  });

  it('is what the totals count beyond what arrived, per template, and only what is new each time', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    t.countFrames(frameBatch(rows('a', 2)));
    t.countRx(40);
    t.countTx(3);
    const first = t.takeTotals(
      totals({
        rxBytes: 100,
        txBytes: 5,
        templates: [
          { id: 'a', ok: 5, err: 1 },
          { id: 'b', ok: 2, err: 0 },
        ],
      }),
    );
    expect(first).toEqual({ frames: 6, rxBytes: 60, txBytes: 2, templates: { a: { ok: 3, err: 1 }, b: { ok: 2, err: 0 } } });
    t.countFrames(frameBatch(rows('a', 1)));
    t.countRx(10);
    const second = t.takeTotals(
      totals({
        rxBytes: 120,
        txBytes: 5,
        templates: [
          { id: 'a', ok: 7, err: 1 },
          { id: 'b', ok: 2, err: 0 },
        ],
      }),
    );
    expect(second).toEqual({ frames: 1, rxBytes: 10, txBytes: 0, templates: { a: { ok: 1, err: 0 } } });
  });

  it('never takes back what it counted when totals lag one message behind', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    expect(t.takeTotals(totals({ templates: [{ id: 'a', ok: 4, err: 0 }] })).frames).toBe(4);
    // a message the totals do not count yet arrives first
    t.countFrames(frameBatch(rows('a', 2)));
    expect(t.takeTotals(totals({ templates: [{ id: 'a', ok: 4, err: 0 }] })).frames).toBe(0);
    expect(t.takeTotals(totals({ templates: [{ id: 'a', ok: 6, err: 0 }] })).frames).toBe(0);
  });

  it('starts again with a new registration', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    t.countFrames(frameBatch(rows('a', 5)));
    t.takeTotals(totals({ templates: [{ id: 'a', ok: 5, err: 0 }] }));
    expect(t.takeTotals(totals({ registration: 2 })).frames).toBe(0);
    t.countFrames(frameBatch(rows('a', 1)));
    expect(t.takeTotals(totals({ registration: 2, templates: [{ id: 'a', ok: 3, err: 0 }] }))).toMatchObject({
      frames: 2,
      templates: { a: { ok: 2, err: 0 } },
    });
  });
});

describe('how far the newest preview is ahead', () => {
  it('is what a preview counts beyond what arrived or in-order totals said was missed, until that catches up', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    expect(t.ahead()).toBe(NOT_AHEAD);
    t.countFrames(frameBatch(rows('a', 2)));
    t.countRx(50);
    expect(t.takePreview(totals({ total: 11, errors: 1, rxBytes: 200, txBytes: 4, templates: [{ id: 'a', ok: 10, err: 1 }] }))).toBe(true);
    expect(t.ahead()).toEqual({ rxBytes: 150, txBytes: 4, templates: { a: { ok: 8, err: 1 } } });
    // in-order totals behind the preview: what they say was missed no longer counts as ahead
    expect(t.takeTotals(totals({ rxBytes: 120, templates: [{ id: 'a', ok: 6, err: 0 }] })).frames).toBe(4);
    expect(t.ahead()).toEqual({ rxBytes: 80, txBytes: 4, templates: { a: { ok: 4, err: 1 } } });
    // the rest arrives: nothing is ahead, and from now on the in-order counters hold (the
    // parser's may be reset, say by a clear, and only the in-order ones follow that)
    t.countFrames(frameBatch(rows('a', 4, 1)));
    t.countRx(80);
    t.countTx(4);
    expect(t.ahead()).toBe(NOT_AHEAD);
    t.countFrames(frameBatch(rows('a', 1)));
    expect(t.ahead()).toBe(NOT_AHEAD);
  });

  it('is not lowered by what arrives beyond the preview, and an older preview never takes a figure back', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    t.takePreview(totals({ rxBytes: 100, templates: [{ id: 'a', ok: 3, err: 0 }] }));
    t.countRx(120);
    t.countFrames(frameBatch(rows('a', 1)));
    expect(t.ahead()).toMatchObject({ rxBytes: 0, templates: { a: { ok: 2, err: 0 } } });
  });

  it('ignores a preview of a registration whose first totals have not come', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    expect(t.takePreview(totals({ registration: 2, rxBytes: 100 }))).toBe(false);
    expect(t.ahead()).toBe(NOT_AHEAD);
  });

  it('counts what a preview was ahead as missed when a new registration starts (a reconnect lost it)', () => {
    const t = new ChannelTally();
    t.takeTotals(totals({}));
    t.countFrames(frameBatch(rows('a', 2)));
    t.countRx(50);
    t.takePreview(totals({ rxBytes: 75, templates: [{ id: 'a', ok: 3, err: 1 }] }));
    expect(t.takeTotals(totals({ registration: 2 }))).toEqual({
      frames: 2,
      rxBytes: 25,
      txBytes: 0,
      templates: { a: { ok: 1, err: 1 } },
    });
    expect(t.ahead()).toBe(NOT_AHEAD);
    // nothing of the registration before is counted again on the new one
    t.countFrames(frameBatch(rows('a', 1)));
    expect(t.takeTotals(totals({ registration: 2, templates: [{ id: 'a', ok: 1, err: 0 }] })).frames).toBe(0);
  });
});
