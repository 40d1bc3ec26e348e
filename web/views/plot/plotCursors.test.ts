import { beforeEach, describe, expect, it } from 'vitest';
import {
  MEASURE_POS_KEY,
  NO_CURSOR,
  amplitudeReadout,
  followLine,
  grabbedLine,
  loadMeasureBoxPos,
  movedBoxPos,
  placeCursor,
  readoutKey,
  readoutLift,
  removedLine,
  saveMeasureBoxPos,
  timeReadout,
  type LineDistance,
} from './plotCursors';
import { stackBands } from './plotMath';

const ch = (name: string, visible = true) => ({ name, color: '#112233', visible });
const d = (kind: 'x' | 'y', line: 'a' | 'b', dist: number): LineDistance => ({ kind, line, dist });

describe('placing, grabbing, removing', () => {
  it('places A, then B, then nothing', () => {
    const one = placeCursor(NO_CURSOR, 3);
    const two = placeCursor(one, 5);
    expect([one, two, placeCursor(two, 9)]).toEqual([
      { a: 3, b: null },
      { a: 3, b: 5 },
      { a: 3, b: 5 },
    ]);
    // with A removed, the next click places A again
    expect(placeCursor({ a: null, b: 5 }, 1)).toEqual({ a: 1, b: 5 });
  });

  it.each([
    ['nearest within 9 px', [d('x', 'a', 8), d('y', 'a', 3)], d('y', 'a', 3)],
    ['ties go to time A, time B, amplitude A, amplitude B', [d('x', 'b', 4), d('y', 'a', 4), d('x', 'a', 4)], d('x', 'b', 4)],
    ['nothing beyond 9 px', [d('x', 'a', 9.5)], null],
  ])('grabs the %s', (_name, lines, want) => {
    expect(grabbedLine(lines)).toEqual(want);
  });

  it.each([
    ['amplitude B before the nearer time A', [d('x', 'a', 1), d('y', 'b', 11)], d('y', 'b', 11)],
    ['time B before time A', [d('x', 'a', 0), d('x', 'b', 12)], d('x', 'b', 12)],
    ['nothing beyond 12 px', [d('x', 'a', 13)], null],
  ])('removes %s', (_name, lines, want) => {
    expect(removedLine(lines)).toEqual(want);
  });

  it('keeps a time line at its fraction of the range while following', () => {
    expect(followLine(8, [0, 10], [5, 15])).toBeCloseTo(13);
    expect(followLine(null, [0, 10], [5, 15])).toBeNull();
    expect(followLine(8, null, [5, 15])).toBe(8);
    expect(followLine(8, [3, 3], [5, 15])).toBe(8);
  });
});

describe('readouts', () => {
  const data = {
    x: [0, 1, 2, 3],
    cols: [
      [0, 10, 20, 30],
      [5, NaN, 5, 5],
    ],
  };

  it('reads every channel at A and B, hidden ones and gaps included', () => {
    const r = timeReadout({ a: 0.5, b: 2.5 }, [ch('p'), ch('q', false)], data)!;
    expect(r).toMatchObject({ mode: 'x', a: 0.5, b: 2.5, d: 2, focus: null });
    expect(r.rows[0]).toMatchObject({ name: 'p', v1: 5, v2: 25, dv: 20 });
    // q has no value on either side of 0.5
    expect(r.rows[1]).toMatchObject({ name: 'q', v1: null, v2: 5, dv: null });
    expect(timeReadout({ a: 1, b: null }, [ch('p')], data)).toMatchObject({ b: null, d: null, rows: [{ v2: null, dv: null }] });
    expect(timeReadout({ a: null, b: 2 }, [ch('p')], data)).toBeNull();
    // a channel added later without rows gets dashes
    expect(timeReadout({ a: 1, b: 2 }, [ch('p'), ch('q'), ch('new')], data)!.rows[2]).toMatchObject({ v1: null, v2: null });
  });

  it('names the only visible channel as the amplitude focus', () => {
    expect(amplitudeReadout({ a: 1, b: 4 }, [ch('p'), ch('q', false)], null)).toMatchObject({ a: 1, b: 4, d: 3, focus: { name: 'p' } });
    expect(amplitudeReadout({ a: 1, b: null }, [ch('p'), ch('q')], null)).toMatchObject({ d: null, focus: null });
    expect(amplitudeReadout(NO_CURSOR, [ch('p')], null)).toBeNull();
  });

  it('takes stacked amplitude values back to the own values of the band they lie in', () => {
    const cols = {
      x: [0, 1],
      cols: [
        [0, 10],
        [100, 300],
      ],
    };
    const st = stackBands(cols, [true, true]);
    const mapped = (ci: number, v: number) => st.maps[ci]!.a * v + st.maps[ci]!.b;
    // A on channel 0's value 4 (lower half), B on channel 1's value 250 (upper half)
    const r = amplitudeReadout({ a: mapped(0, 4), b: mapped(1, 250) }, [ch('p'), ch('q')], st)!;
    expect(r.a).toBeCloseTo(4);
    expect(r.b).toBeCloseTo(250);
    expect(r.d).toBeCloseTo(246);
    expect(r.focus?.name).toBe('p');
    // no bands: the value as it is, no focus
    expect(amplitudeReadout({ a: 0.3, b: null }, [ch('p')], { maps: [], bands: [] })).toMatchObject({ a: 0.3, focus: null });
  });

  it('changes its key only with the kinds, the values at 4 decimals or the row count', () => {
    const k = (x: number) => readoutKey({ x: true, y: false }, { a: x, b: null }, NO_CURSOR, 10);
    expect(k(1.00001)).toBe(k(1.00004));
    expect(k(1.0001)).not.toBe(k(1.0002));
    expect(readoutKey({ x: true, y: false }, NO_CURSOR, NO_CURSOR, 10)).not.toBe(
      readoutKey({ x: true, y: false }, NO_CURSOR, NO_CURSOR, 11),
    );
    expect(readoutKey({ x: true, y: true }, NO_CURSOR, NO_CURSOR, 1)).not.toBe(readoutKey({ x: true, y: false }, NO_CURSOR, NO_CURSOR, 1));
  });
});

describe('readout box places', () => {
  beforeEach(() => localStorage.clear());

  it('stores each box under its key and reads back only finite places, raised to 0', () => {
    saveMeasureBoxPos('x', { l: 30, b: 12 });
    saveMeasureBoxPos('y', { l: -5, b: 40 });
    expect(JSON.parse(localStorage.getItem(MEASURE_POS_KEY)!)).toEqual({ x: { l: 30, b: 12 }, y: { l: -5, b: 40 } });
    expect(loadMeasureBoxPos('x')).toEqual({ l: 30, b: 12 });
    expect(loadMeasureBoxPos('y')).toEqual({ l: 0, b: 40 });
    localStorage.setItem(MEASURE_POS_KEY, '{"x":{"l":"3","b":1},"y":{"l":1}}');
    expect([loadMeasureBoxPos('x'), loadMeasureBoxPos('y')]).toEqual([null, null]);
    localStorage.setItem(MEASURE_POS_KEY, 'not json');
    expect(loadMeasureBoxPos('x')).toBeNull();
    saveMeasureBoxPos('y', { l: 1, b: 2 });
    expect(loadMeasureBoxPos('y')).toEqual({ l: 1, b: 2 });
  });

  it('moves a box with the pointer (up raises it) and stops it 150 px before the right edge', () => {
    expect(movedBoxPos({ l: 10, b: 10 }, 20, -30, { w: 600, h: 300 })).toEqual({ l: 30, b: 40 });
    expect(movedBoxPos({ l: 10, b: 10 }, 9999, 9999, { w: 600, h: 300 })).toEqual({ l: 450, b: 0 });
    expect(movedBoxPos({ l: 10, b: 10 }, 9999, -9999, null)).toEqual({ l: 250, b: 240 });
  });

  // readouts 240 px wide in an area 300 px high; the time readout 38 px high
  const room = { top: 0, bottom: 300 };
  const at = (left: number, top: number, h = 38) => ({ left, right: left + 240, top, bottom: top + h });
  const bottomLeft = at(10, 252);
  it.each([
    ['apart side by side', bottomLeft, at(260, 252), 0],
    ['apart, one above the other', bottomLeft, at(100, 200), 0],
    ['touching edges', bottomLeft, at(250, 252), 0],
    // on the same place (a narrow area): lifted to end 4 px above the time readout
    ['on the same place', bottomLeft, at(40, 252), 252 - 4 - 290],
    ['partly over it', bottomLeft, at(100, 230), 252 - 4 - 268],
    // no room above a time readout at the top: moved below it
    ['under a time readout at the top', at(10, 10), at(40, 20), 48 + 4 - 20],
    // room on neither side of a tall one: the side with more room
    ['too tall, more room below', at(10, 100), at(10, 110, 200), 138 + 4 - 110],
    ['too tall, more room above', at(10, 160), at(10, 170, 200), 160 - 4 - 370],
  ])('moves the amplitude readout off the time readout: %s', (_, time, amplitude, lift) => {
    expect(readoutLift(time, amplitude, room, 4)).toBe(lift);
  });
});
