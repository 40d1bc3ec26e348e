import { describe, expect, it } from 'vitest';
import type { FrameRow } from '../shell/channelClient';
import { latestFromBatch, legendStatsOf } from './legendSources';

const row = (seq: number, valid: boolean, fields: [string, number, string | null][]): FrameRow =>
  ({
    tplId: 't',
    tplName: 'T',
    color: '#fff',
    tsMs: 100 + seq,
    seq,
    len: 4,
    valid,
    error: valid ? null : 'bad',
    fields: fields.map(([id, value, text]) => ({ id, name: id, raw: value, value, text })),
  }) as FrameRow;

describe('legend sources', () => {
  it('keeps the newest value of each field from valid rows only', () => {
    const a = latestFromBatch({}, { rows: [row(1, true, [['f', 1, null]]), row(2, true, [['f', 2, null], ['s', 0, 'hi']])] });
    const b = latestFromBatch(a, { rows: [row(3, false, [['f', 9, null]])] });
    expect(b.f).toEqual({ value: 2, text: null, ts: 102, seq: 2, valid: true });
    expect(b.s.text).toBe('hi');
    expect(latestFromBatch(b, { rows: [] })).toBe(b);
  });

  it('uses the statistics members when present, else per-template totals and its own values', () => {
    const own = { f: { value: 1, text: null, ts: 1, seq: 1, valid: true } };
    const base = { stats: { total: 0, errors: 0, dropped: 0 }, perTemplate: { t: 5 } };
    expect(legendStatsOf(base, own)).toEqual({ tplStats: { t: { ok: 5, err: 0 } }, latest: own });
    const full = { ...base, tplStats: { t: { ok: 4, err: 1 } }, latest: {} };
    expect(legendStatsOf(full, own)).toEqual({ tplStats: { t: { ok: 4, err: 1 } }, latest: {} });
  });
});
