import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { acceptChannel, frameBatch, frameRow, numField, pushFrameBatch, settleChannel, textField } from '../../tests/frameBatches';
import { mergedRows, mergePlotSeries, type PlotColumns, type PlotSeries } from './plotColumns';

type PS = typeof import('./plotStore');
type PP = typeof import('../../shell/common/panelPresence');
let ps: PS;
let pp: PP;
let removals: (typeof import('../common/templateRemovals'))['templateRemovals'];
let heard: number;

async function load(stored?: string) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('vs.plotSettings', stored);
  acceptChannel();
  pp = await import('../../shell/common/panelPresence');
  ps = await import('./plotStore');
  removals = (await import('../common/templateRemovals')).templateRemovals;
  ps.initPlotStore();
  await settleChannel();
  heard = 0;
  ps.subscribePlot(() => heard++);
  pp.setPanelPresence([{ id: 'plot2d', visible: false }]);
}

beforeEach(() => load());
afterEach(() => vi.useRealTimers());

const add = (tplId: string, fieldId: string, name = `${tplId}·${fieldId}`) =>
  ps.addPlotChannel({ tplId, fieldId, name, color: ps.nextPlotColor() });
const idOf = (tplId: string, fieldId: string) => ps.getPlotSnapshot().channels.find((c) => c.tplId === tplId && c.fieldId === fieldId)!.id;
const stored = () => JSON.parse(localStorage.getItem('vs.plotSettings') ?? 'null');

describe('plot settings', () => {
  it.each([
    ['absent', undefined, {}],
    ['not JSON', '{oops', {}],
    ['a list', '[1]', {}],
    [
      'every key checked',
      JSON.stringify({
        yMode: 'zero',
        grid: false,
        xSource: 'index',
        plotMode: 'points',
        lineWidth: '3',
        lineStyle: 'smooth',
        stack: true,
        cursorX: true,
        cursorY: false,
        yAuto: true,
      }),
      {
        yMode: 'zero',
        grid: false,
        xSource: 'index',
        plotMode: 'points',
        lineWidth: 3,
        lineStyle: 'smooth',
        stack: true,
        cursorX: true,
        cursorY: false,
        yAuto: true,
      },
    ],
    ['bad values fall back', JSON.stringify({ yMode: 'ZERO', grid: 'yes', plotMode: 1, lineWidth: 4, lineStyle: 'dots', xSource: 7 }), {}],
    ['the older cursors key', JSON.stringify({ cursors: true }), { cursorX: true, cursorY: true }],
    ['a stored channel source never survives a restart', JSON.stringify({ xSource: 'ch:abc' }), {}],
  ])('%s', async (_name, text, expected) => {
    await load(text);
    expect(ps.getPlotSnapshot().settings).toEqual({ ...ps.DEFAULT_PLOT_SETTINGS, ...expected });
  });

  it('settings from other parts pass the same checks, notify and are written whole', () => {
    ps.updatePlotSettings({ lineWidth: 9 as never, yMode: 'zero', grid: 'no' as never });
    expect(ps.getPlotSnapshot().settings).toMatchObject({ lineWidth: 2, yMode: 'zero', grid: true });
    expect(stored()).toEqual(ps.getPlotSnapshot().settings);
    expect(heard).toBe(1);
  });
});

describe('plot channels', () => {
  it('adds one channel per template field and answers its state', () => {
    expect(add('t', 'a')).toBe(true);
    expect(add('t', 'a')).toBe(false);
    expect(ps.plotChannelState('t', 'a')).toBe('on');
    ps.togglePlotChannel(idOf('t', 'a'));
    expect(ps.plotChannelState('t', 'a')).toBe('hidden');
    expect(ps.plotChannelState('t', 'b')).toBe('off');
    expect(ps.getPlotSnapshot().channels[0].color).toBe('#4e9cef');
    expect(ps.nextPlotColor()).toBe('#3fb950');
    ps.clearPlotChannels();
    expect(ps.plotChannelState('t', 'a')).toBe('off');
  });

  it('solo shows only one channel, and on the only visible one shows all again', () => {
    add('t', 'a');
    add('t', 'b');
    add('t', 'c');
    ps.clearPlotDirty();
    ps.soloPlotChannel(idOf('t', 'b'));
    expect(ps.getPlotSnapshot().channels.map((c) => c.visible)).toEqual([false, true, false]);
    expect(ps.isPlotDirty()).toBe(true);
    ps.soloPlotChannel(idOf('t', 'b'));
    expect(ps.getPlotSnapshot().channels.map((c) => c.visible)).toEqual([true, true, true]);
  });

  it('removing the x channel turns the source back to time and saves it; unknown ids still notify', () => {
    add('t', 'a');
    ps.updatePlotSettings({ xSource: `ch:${idOf('t', 'a')}` });
    heard = 0;
    ps.togglePlotChannel('nope');
    expect(heard).toBe(1);
    ps.removePlotChannel(idOf('t', 'a'));
    expect(ps.getPlotSnapshot().settings.xSource).toBe('time');
    expect(stored().xSource).toBe('time');
  });

  it('the template store removes a template’s or a field’s channels through its removal channel', () => {
    add('t', 'a');
    add('t', 'b');
    add('u', 'a');
    removals.emit({ tplId: 't', fieldId: 'b' });
    expect(ps.getPlotSnapshot().channels.map((c) => `${c.tplId}.${c.fieldId}`)).toEqual(['t.a', 'u.a']);
    removals.emit({ tplId: 't', fieldId: null });
    expect(ps.getPlotSnapshot().channels.map((c) => `${c.tplId}.${c.fieldId}`)).toEqual(['u.a']);
  });

  it('deleting a template in the template store drops its channels here', async () => {
    add('t', 'a');
    add('u', 'a');
    (await import('../templates/templateUpdates')).deleteTemplate('t');
    expect(ps.getPlotSnapshot().channels.map((c) => `${c.tplId}.${c.fieldId}`)).toEqual(['u.a']);
  });
});

describe('feeding', () => {
  it('takes numeric fields of valid rows while the plot panel exists, without notifying', () => {
    add('t', 'a');
    add('t', 's');
    heard = 0;
    pushFrameBatch(
      frameBatch([
        frameRow({ tplId: 't', tsMs: 100, fields: [numField('a', 1), textField('s', 'x')] }),
        frameRow({ tplId: 't', tsMs: 100, valid: false }),
        frameRow({ tplId: 'other', tsMs: 100, fields: [numField('a', 9)] }),
        frameRow({ tplId: 't', tsMs: 100, fields: [numField('b', 9)] }),
      ]),
    );
    pp.setPanelPresence([]);
    pushFrameBatch(frameBatch([frameRow({ tplId: 't', tsMs: 200, fields: [numField('a', 2)] })]));
    expect(heard).toBe(0);
    expect(ps.isPlotDirty()).toBe(true);
    const { x, cols } = ps.getPlotColumns();
    expect([...x]).toEqual([0]);
    expect(cols.map((c) => [...c])).toEqual([[1], [NaN]]);
  });

  it('three channels of one chunk give rows 0.001 ms apart, channel after channel', () => {
    for (const f of ['a', 'b', 'c']) add('t', f);
    const rows = Array.from({ length: 10 }, (_, i) =>
      frameRow({ tplId: 't', tsMs: 5000, fields: [numField('a', i), numField('b', 10 + i), numField('c', 20 + i)] }),
    );
    ps.takePlotBatch(frameBatch(rows));
    ps.updatePlotSettings({ xSource: 'time' });
    const { x, cols } = ps.getPlotColumns();
    expect(x).toHaveLength(30);
    expect(x[29]).toBeCloseTo(0.029 / 1000, 12);
    expect(cols[0][9]).toBe(9);
    expect(cols[0][29]).toBe(9);
    expect([...cols[1].slice(9, 12)]).toEqual([NaN, 10, 11]);
    expect(cols[2][19]).toBeNaN();
    expect(cols[2][20]).toBe(20);
  });

  it('a csv field’s channel stands for the items that carry its numbers', () => {
    add('t', 'c', 'T·通道');
    const line = (ts: number, items: [number, number][]) =>
      frameRow({ tplId: 't', tsMs: ts, fields: [textField('c', 'line'), ...items.map(([n, v]) => numField(`c#${n}`, v, `通道${n}`))] });
    ps.takePlotBatch(
      frameBatch([
        line(1, [
          [1, 10],
          [2, 20],
        ]),
      ]),
    );
    expect(ps.getPlotSnapshot().channels.map((c) => [c.fieldId, c.name])).toEqual([
      ['c#1', 'T·通道1'],
      ['c#2', 'T·通道2'],
    ]);
    expect(ps.plotChannelState('t', 'c')).toBe('on');
    ps.removePlotChannel(idOf('t', 'c#2'));
    ps.takePlotBatch(
      frameBatch([
        line(2, [
          [1, 11],
          [2, 21],
          [3, 31],
        ]),
      ]),
    ); // a removed item stays away; a new one joins
    expect(ps.getPlotSnapshot().channels.map((c) => c.fieldId)).toEqual(['c#1', 'c#3']);
    expect(ps.addPlotChannel({ tplId: 't', fieldId: 'c', name: 'again', color: '#000000' })).toBe(false);
    ps.togglePlotField('t', 'c');
    expect(ps.plotChannelState('t', 'c')).toBe('hidden');
    expect(ps.getPlotColumns().cols.map((c) => [...c])).toEqual([
      [10, 11, 11],
      [NaN, NaN, 31],
    ]);
    removals.emit({ tplId: 't', fieldId: 'c' });
    expect(ps.getPlotSnapshot().channels).toEqual([]);
    expect(add('t', 'c')).toBe(true);
  });

  it('keeps at most 30,000 points per channel, halving on the 30,001st', () => {
    add('t', 'a');
    const id = idOf('t', 'a');
    for (let i = 0; i < 30000; i++) ps.appendPlotSample(id, i, i);
    expect(ps.getPlotColumns().x).toHaveLength(30000);
    ps.appendPlotSample(id, 30000, 30000);
    const { cols } = ps.getPlotColumns();
    expect(cols[0]).toHaveLength(15001);
    expect(cols[0][0]).toBe(15000);
  });

  it('a late channel has no values (NaN) for the rows before it; index counts from the oldest row', () => {
    add('t', 'a');
    for (let i = 0; i < 5; i++) ps.appendPlotSample(idOf('t', 'a'), i * 1000, i);
    add('t', 'b');
    ps.appendPlotSample(idOf('t', 'b'), 5000, 50);
    ps.updatePlotSettings({ xSource: 'index' });
    const { x, cols } = ps.getPlotColumns();
    expect([...x]).toEqual([0, 1, 2, 3, 4, 5]);
    expect([...cols[1]]).toEqual([NaN, NaN, NaN, NaN, NaN, 50]);
    expect(ps.getLatestPlotX()).toBe(5);
    expect(ps.countPlotPointsAfter(3)).toBe(2);
  });

  it('measures the rate over the last 5 s of sample times', () => {
    add('t', 'a');
    const id = idOf('t', 'a');
    expect(ps.plotChannelRate(id)).toBe(0);
    for (let i = 0; i <= 100; i++) ps.appendPlotSample(id, 10_000 + i * 100, i); // 10 Hz over 10 s
    expect(ps.plotChannelRate(id)).toBeCloseTo(10, 9);
    ps.appendPlotSample(id, 20_000, 0);
    expect(ps.plotChannelRate('nope')).toBe(0);
  });
});

describe('columns through the cache', () => {
  it('extends the cache while samples arrive and merges afresh when channels change', () => {
    add('t', 'a');
    const a = idOf('t', 'a');
    ps.appendPlotSample(a, 1000, 1);
    const first = ps.getPlotColumns();
    const merges = ps.plotMergeCount();
    ps.appendPlotSample(a, 2000, 2);
    const second = ps.getPlotColumns();
    expect((second.x as Float64Array).buffer).toBe((first.x as Float64Array).buffer);
    expect([...second.x]).toEqual([0, 1]);
    expect([...first.x]).toEqual([0]); // what was handed out before stays as it was
    ps.togglePlotChannel(a); // hiding keeps the cache
    expect(ps.getPlotColumns()).toBe(ps.getPlotColumns());
    expect(ps.plotMergeCount()).toBe(merges);
    add('t', 'b');
    const third = ps.getPlotColumns();
    expect(ps.plotMergeCount()).toBe(merges + 1);
    expect(third.cols.map((c) => [...c])).toEqual([
      [1, 2],
      [NaN, NaN],
    ]);
  });

  it('columns handed out stay as they were through the next two fresh merges', () => {
    add('t', 'a');
    for (let i = 0; i < 50; i++) ps.appendPlotSample(idOf('t', 'a'), i * 10, i);
    const copy = (c: PlotColumns) => ({ x: [...c.x], cols: c.cols.map((col) => [...col]) });
    const held: { cols: PlotColumns; was: ReturnType<typeof copy> }[] = [];
    for (const xSource of ['index', 'time', 'index', 'time']) {
      const cols = ps.getPlotColumns();
      held.push({ cols, was: copy(cols) });
      ps.updatePlotSettings({ xSource }); // a fresh merge at the next call
      ps.appendPlotSample(idOf('t', 'a'), 1000 + held.length, -1);
      ps.getPlotColumns();
      for (const h of held.slice(-2)) expect(copy(h.cols)).toEqual(h.was);
    }
  });

  it('fresh merges of a full cache give the rows of a merge on new arrays, and leave the last two handed out intact', () => {
    add('t', 'a');
    add('t', 'b');
    const ids = [idOf('t', 'a'), idOf('t', 'b')];
    const budget = 2000; // the cache holds up to 5,000 rows
    const fed: PlotSeries[] = ids.map(() => ({ t: [], v: [] }));
    const copy = (c: PlotColumns) => ({ x: [...c.x], cols: c.cols.map((col) => [...col]) });
    const held: { cols: PlotColumns; was: ReturnType<typeof copy> }[] = [];
    let clock = 0;
    for (let refresh = 0; refresh < 60; refresh++) {
      for (let k = 0; k < 100; k++, clock += 1) {
        ids.forEach((id, i) => {
          const v = Math.sin(clock / 30 + i) * 10 + (k % 7);
          ps.appendPlotSample(id, clock, v);
          fed[i].t.push(clock);
          fed[i].v.push(v);
        });
      }
      const merges = ps.plotMergeCount();
      const cols = ps.buildPlotColumns(budget);
      if (ps.plotMergeCount() === merges) continue;
      const plain = mergedRows(mergePlotSeries(fed, budget));
      expect(copy(cols)).toEqual({ x: [...plain.x].map((t) => t / 1000), cols: plain.cols.map((c) => [...c]) });
      for (const h of held.slice(-2)) expect(copy(h.cols)).toEqual(h.was);
      held.push({ cols, was: copy(cols) });
    }
    expect(held.length).toBeGreaterThan(4); // lent rooms and retired arrays both in use
  });

  it('projects onto another channel’s values, holding the last one', () => {
    add('t', 'a');
    add('t', 'b');
    ps.updatePlotSettings({ xSource: `ch:${idOf('t', 'b')}` });
    ps.appendPlotSample(idOf('t', 'a'), 1, 1);
    ps.appendPlotSample(idOf('t', 'b'), 2, 7);
    expect([...ps.getPlotColumns().x]).toEqual([0, 7]);
    ps.appendPlotSample(idOf('t', 'a'), 3, 2);
    expect([...ps.getPlotColumns().x]).toEqual([0, 7, 7]);
    expect(ps.getPlotWindow(100, 200, 1).x).toHaveLength(3); // a channel source is never cut
    expect(ps.countPlotPointsAfter(5)).toBe(2);
  });

  it('windows select by binary search with 5 % margins and thin only a partial selection', () => {
    add('t', 'a');
    add('t', 'b');
    for (let i = 0; i < 1000; i++) ps.appendPlotSample(idOf('t', i % 2 ? 'b' : 'a'), i * 10, Math.sin(i));
    ps.updatePlotSettings({ xSource: 'index' });
    expect(ps.getPlotWindow(0, 999, 50).x).toHaveLength(1000); // every row in range: whole, not thinned
    const w = ps.getPlotWindow(100, 199, 1000);
    expect(w.x[0]).toBe(96); // first x at or past 100 − 4.95
    expect(w.x[w.x.length - 1]).toBe(203);
    const thin = ps.getPlotWindow(100, 599, 60);
    expect(thin.x.length).toBeLessThanOrEqual(60);
    expect(thin.x[thin.x.length - 1]).toBe(623);
  });
});
