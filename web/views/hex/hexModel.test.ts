import { describe, expect, it } from 'vitest';
import {
  byteTint,
  clampViewEnd,
  defineFieldPlan,
  findHit,
  findSpan,
  firstOffset,
  hitTest,
  hitWalker,
  INVALID_TINT,
  learntOldest,
  NOT_IN_FRAME,
  orderSpans,
  parseSearchPattern,
  scrollGeometry,
  spanWalker,
  skipFetch,
  viewEndFromThumb,
  visibleRows,
  wantedWindow,
  type FrameSpan,
} from './hexModel';
import type { FrameTemplate } from '../templates/ruleModel';

const span = (start: number, len: number, tplId = 'a', valid = true): FrameSpan => ({ start, len, tplId, valid });

function tpl(id: string, header: number[], fields: FrameTemplate['fields'] = []): FrameTemplate {
  return { id, name: id, color: '#4e9cef', enabled: true, boundary: { mode: 'fixedLength', headerBytes: header }, fields };
}

describe('rows and bounds', () => {
  it('anchors rows at the bottom on the view end', () => {
    // 20 visible rows need 18 + 400 px
    const rows = visibleRows(418);
    expect(rows).toBe(20);
    const viewEnd = clampViewEnd(999, 1000);
    const first = firstOffset(viewEnd, rows);
    expect(first).toBe(680);
    expect(first + 16 * (rows - 1)).toBe(984);
    expect(visibleRows(10)).toBe(1);
  });

  it.each([
    // viewEnd, total, expected
    [50, 1000, 127],
    [5000, 1000, 999],
    [0, 40, 39],
    [0, 0, 15],
    [300.6, 1000, 301],
  ])('clamps view end %s with %s bytes to %s', (v, total, want) => {
    expect(clampViewEnd(v, total)).toBe(want);
  });

  it.each([
    // viewEnd, total, oldest, rows, expected: the top row starts at the oldest byte held
    [127, 40_000_000, 6_445_568, 20, 6_445_568 + 319],
    [0, 40_000_000, 6_445_568, 1, 6_445_568 + 15],
    [30_000_000, 40_000_000, 6_445_568, 20, 30_000_000],
    [127, 40_000_000, 0, 20, 127],
    // a store holding fewer bytes than the rows show stays at its end
    [0, 1000, 900, 20, 999],
  ])('clamps view end %s with %s bytes from %s on %s rows to %s', (v, total, oldest, rows, want) => {
    expect(clampViewEnd(v, total, oldest, rows)).toBe(want);
  });

  it.each([
    // known, asked, window start and total, learnt
    ['a window from past what was asked starts at the oldest byte', 0, 0, [6_445_568, 40_000_000], 6_445_568],
    ['a window from where it was asked says nothing new', 6_445_568, 20_000_000, [20_000_000, 40_000_000], 6_445_568],
    ['an empty window at the end says nothing new', 6_445_568, 50_000_000, [40_000_000, 40_000_000], 6_445_568],
    ['a window below the known oldest follows a clear', 6_445_568, 16, [16, 900], 16],
  ] as const)('%s', (_, known, asked, [start, total], want) => {
    expect(learntOldest(known, asked, { start, total })).toBe(want);
  });
});

describe('fetch window', () => {
  it('asks for the visible rows and 1024 bytes each side, cut at the total', () => {
    expect(wantedWindow(999, 20, 1000)).toEqual({ s: 0, e: 1000 });
    expect(wantedWindow(99_999, 20, 200_000)).toEqual({ s: 99_999 + 1 - 320 - 1024, e: 101_024 });
  });

  it.each([
    ['covered with the same total', { start: 0, total: 1000, length: 1000 }, { s: 10, e: 1000 }, 1000, false, true],
    ['total moved on', { start: 0, total: 1000, length: 1000 }, { s: 10, e: 1000 }, 1001, false, false],
    ['window starts later', { start: 20, total: 1000, length: 980 }, { s: 10, e: 1000 }, 1000, false, false],
    ['window ends early', { start: 0, total: 1000, length: 900 }, { s: 10, e: 1000 }, 1000, false, false],
    ['request in flight', null, { s: 0, e: 10 }, 10, true, true],
    ['empty range', null, { s: 0, e: 0 }, 0, false, true],
    ['nothing cached', null, { s: 0, e: 10 }, 10, false, false],
  ])('%s', (_n, cached, want, total, inFlight, skip) => {
    expect(skipFetch(cached, want, total, inFlight)).toBe(skip);
  });
});

describe('span look-up', () => {
  it('orders spans grouped by template and finds each byte', () => {
    // two templates alternating in one chunk arrive grouped by template
    const w = orderSpans([span(0, 4, 'a'), span(8, 4, 'a'), span(4, 4, 'b'), span(12, 4, 'b')]);
    expect(w.spans.map((s) => s.start)).toEqual([0, 4, 8, 12]);
    expect([0, 3, 4, 7, 9, 15].map((o) => findSpan(w, o)?.tplId)).toEqual(['a', 'a', 'b', 'b', 'a', 'b']);
    expect(findSpan(w, 16)).toBeNull();
    expect(findSpan(orderSpans([span(2, 2)]), 1)).toBeNull();
  });

  it('takes the later-starting span where spans overlap, also behind short ones', () => {
    // a headerless template covering 0..100 beside short framed ones
    const w = orderSpans([span(10, 4, 'b'), span(0, 100, 'long'), span(20, 4, 'b')]);
    expect(findSpan(w, 11)?.tplId).toBe('b');
    expect(findSpan(w, 15)?.tplId).toBe('long');
    expect(findSpan(w, 30)?.tplId).toBe('long');
    expect(findSpan(w, 100)).toBeNull();
  });

  it('keeps received order among equal starts; the later one is on top', () => {
    const w = orderSpans([span(0, 8, 'x'), span(0, 8, 'y')]);
    expect(w.spans.map((s) => s.tplId)).toEqual(['x', 'y']);
    expect(findSpan(w, 3)?.tplId).toBe('y');
  });

  it('finds search hits', () => {
    const hits = [4, 10, 11];
    expect([3, 4, 5, 6, 10, 11, 12, 13].map((o) => findHit(hits, 2, o))).toEqual([-1, 0, 0, -1, 1, 2, 2, -1]);
    expect(findHit([], 2, 0)).toBe(-1);
  });

  it('gives the same answers walking forward as looking up each byte', () => {
    const w = orderSpans([span(10, 4, 'b'), span(0, 100, 'long'), span(20, 4, 'b'), span(20, 2, 'c'), span(104, 3, 'd')]);
    const hits = [4, 10, 11, 50];
    for (const from of [0, 9, 21, 103]) {
      const spanAt = spanWalker(w, from);
      const hitAt = hitWalker(hits, 2, from);
      for (let off = from; off < 110; off++) {
        expect(spanAt(off), `span at ${off} from ${from}`).toBe(findSpan(w, off));
        expect(hitAt(off), `hit at ${off} from ${from}`).toBe(findHit(hits, 2, off));
      }
    }
  });
});

describe('hit testing and scrollbar', () => {
  it.each([
    // x, y, expected offset (first 100, 5 rows, 180 bytes)
    [78, 8, 100],
    [77, 8, null],
    [78 + 26 * 15 + 25, 27, 115],
    [78 + 26 * 16, 8, null],
    [90, 28, 116],
    [90, 7, null],
    [90, 8 + 20 * 5, null],
    [90, 8 + 20 * 4, 164],
    [78 + 26 * 15, 8 + 20 * 4, 179],
  ])('(%s, %s) hits %s', (x, y, want) => {
    expect(hitTest(x, y, 100, 5, 180)).toBe(want);
  });

  it('keeps the thumb within the track and maps it back to the view end', () => {
    const g = scrollGeometry(408, 20, 100_000, 99_999);
    expect(g.thumbH).toBe(24);
    expect(g.thumbTop).toBe(4 + g.trackH - g.thumbH);
    expect(viewEndFromThumb(g.thumbTop, 0, g)).toEqual({ viewEnd: 99_999, follow: true });
    expect(viewEndFromThumb(0, 0, g)).toEqual({ viewEnd: 319, follow: false });
    const small = scrollGeometry(408, 20, 100, 99);
    expect(small.thumbH).toBe(small.trackH);
  });

  it('spans the bytes the store still holds once it let the oldest go', () => {
    const oldest = 40_000_000 - 32 * 1024 * 1024;
    const g = scrollGeometry(408, 20, 40_000_000, oldest + 319, oldest);
    expect(g.thumbTop).toBe(4);
    expect(g.topEnd).toBe(oldest + 319);
    expect(viewEndFromThumb(0, 0, g)).toEqual({ viewEnd: oldest + 319, follow: false });
    expect(viewEndFromThumb(g.trackH, 0, g)).toEqual({ viewEnd: 40_000_000 - 1, follow: true });
  });
});

describe('search tokens', () => {
  it.each([
    ['AA 55', [0xaa, 0x55]],
    ['0xAA,0x55', [0xaa, 0x55]],
    ['  a ', [0x0a]],
    ['0Xff, ,1', [0xff, 1]],
    ['AA55', null],
    ['0x', null],
    ['', null],
    ['   ', null],
    ['GG', null],
  ])('%j reads as %j', (text, want) => {
    expect(parseSearchPattern(text)).toEqual(want);
  });
});

describe('defining a field from a selection', () => {
  const t = tpl('a', [0xaa, 0x55]);
  const s = span(100, 12, 'a');
  it.each([
    ['length', 1, 102, { role: 'length', type: 'uint8', name: '长度' }],
    ['length', 2, 104, { role: 'length', type: 'uint16' }],
    ['length', 3, 104, '长度字段最多 2 字节'],
    ['length', 1, 101, '选区与帧头重叠'],
    ['checksum', 1, 110, { role: 'checksum', type: 'uint8', name: '校验' }],
    ['checksum', 2, 110, { type: 'uint16' }],
    ['checksum', 3, 101, { type: 'uint8' }],
    ['checksum', 4, 108, { type: 'uint32' }],
    ['checksum', 5, 107, '校验字段最多 4 字节'],
    ['data', 1, 101, { role: 'data', type: 'uint8', name: '数据1', size: null }],
    ['data', 2, 102, { type: 'uint16' }],
    ['data', 3, 102, { type: 'ascii', size: 3 }],
    ['data', 4, 102, { type: 'float32' }],
    ['data', 8, 102, { type: 'float64' }],
  ] as const)('%s of %s byte(s) at %s', (kind, n, start, want) => {
    const plan = defineFieldPlan(t, kind, s, start, n);
    if (typeof want === 'string') expect(plan).toEqual({ ok: false, reason: want });
    else {
      expect(plan.ok).toBe(true);
      if (plan.ok) {
        expect(plan.field).toMatchObject({ ...want, offset: start - 100, endian: 'little' });
        expect(plan.rel).toBe(start - 100);
      }
    }
  });

  it('refuses outside a valid frame of the template', () => {
    expect(defineFieldPlan(t, 'data', null, 0, 1)).toEqual({ ok: false, reason: NOT_IN_FRAME });
    expect(defineFieldPlan(t, 'data', span(0, 4, 'a', false), 0, 1)).toEqual({ ok: false, reason: NOT_IN_FRAME });
    expect(defineFieldPlan(t, 'data', span(0, 4, 'b'), 0, 1)).toEqual({ ok: false, reason: NOT_IN_FRAME });
  });

  it('names data fields by count and colours them from the palette', () => {
    const withTwo = tpl(
      'a',
      [],
      [
        { id: '1', name: 'x', role: 'data', offset: 0, type: 'uint8', endian: 'little', color: '#000000' },
        { id: '2', name: 'y', role: 'data', offset: 1, type: 'uint8', endian: 'little', color: '#000000' },
      ],
    );
    const plan = defineFieldPlan(withTwo, 'data', s, 103, 1);
    expect(plan.ok && plan.field).toMatchObject({ name: '数据3', color: '#d29922' });
  });
});

describe('byte tint', () => {
  const t = tpl('a', [], [{ id: 'f', name: 'x', role: 'data', offset: 2, type: 'uint16', endian: 'little', color: '#3fb950' }]);
  const none = { span: null, tpl: null, inHit: false, located: false, selected: false, currentHit: false, accent: '#4e9cef' };
  it.each([
    ['no frame', {}, 0, null],
    ['invalid frame', { span: span(0, 8, 'a', false), tpl: t }, 3, INVALID_TINT],
    ['frame of a deleted template', { span: span(0, 8, 'gone') }, 0, null],
    ['frame', { span: span(0, 8), tpl: t }, 0, 'rgba(78,156,239,0.08)'],
    ['field', { span: span(0, 8), tpl: t }, 3, 'rgba(63,185,80,0.3)'],
    ['hit over field', { span: span(0, 8), tpl: t, inHit: true }, 3, 'rgba(78,156,239,0.16)'],
    ['located', { inHit: true, located: true }, 0, 'rgba(78,156,239,0.45)'],
    ['selected over located', { located: true, selected: true }, 0, 'rgba(78,156,239,0.4)'],
    ['current hit over all', { span: span(0, 8, 'a', false), selected: true, currentHit: true }, 0, 'rgba(78,156,239,0.5)'],
  ])('%s', (_n, extra, off, want) => {
    expect(byteTint(off, { ...none, ...extra })).toBe(want);
  });
});
