import { describe, expect, it } from 'vitest';
import { fitCardToGrid, findFreeCell, packCards, pastedName, ringSearch, settleCards } from './cardLayout';
import { normalizeCard, type Card } from './cardModel';
import { floatHexText, formatCardTemplate, formatJoystickTemplate } from './sendTemplates';

const card = (type: string, x: number, y: number, w = 1, h = 1, name = ''): Card => ({
  ...normalizeCard({ type, x, y, w, h, name }),
  w,
  h,
});
const at = (cards: Card[]) => cards.map((c) => [c.x, c.y, c.w, c.h]);

describe('fitCardToGrid', () => {
  it.each([
    ['a 4 × 4 joystick on 3 columns', card('joystick', 0, 0, 4, 4), 3, 8, [0, 0, 3, 3]],
    ['a 5 × 2 button on 3 columns', card('button', 0, 0, 5, 2), 3, 8, [0, 0, 3, 2]],
    ['a card at x 10 with w 2 on 8 columns', card('button', 10, 0, 2, 1), 8, 8, [6, 0, 2, 1]],
    ['a 2 × 3 keypad becomes square', card('keypad', 0, 0, 2, 3), 8, 8, [0, 0, 3, 3]],
    ['a 0-wide card on a grid of 0 columns', { ...card('led', 3, 3), w: 0 }, 0, 'x', [0, 0, 1, 1]],
  ])('%s', (_what, c, cols, rows, want) => {
    expect(at([fitCardToGrid(c, cols, rows as number)])[0]).toEqual(want);
  });
});

describe('packCards', () => {
  it('keeps the first of two cards on one cell and moves the second down', () => {
    const a = card('led', 0, 0, 1, 1, 'a');
    const b = card('led', 0, 0, 1, 1, 'b');
    const out = packCards([a, b], 8, 8);
    expect(out.map((c) => [c.name, c.x, c.y])).toEqual([
      ['a', 0, 0],
      ['b', 0, 1],
    ]);
  });

  it('wraps a card below the last row to the next band', () => {
    expect(at(packCards([card('led', 0, 7), card('led', 0, 7)], 8, 8))).toEqual([
      [0, 7, 1, 1],
      [1, 0, 1, 1],
    ]);
  });

  it('sorts by row then column', () => {
    const out = packCards([card('led', 3, 1, 1, 1, 'late'), card('led', 5, 0, 1, 1, 'early')], 8, 8);
    expect(out.map((c) => c.name)).toEqual(['early', 'late']);
  });

  it('gives up after 2 × rows probes on a full page', () => {
    const full = [];
    for (let y = 0; y < 2; y++) for (let x = 0; x < 2; x++) full.push(card('led', x, y));
    const out = packCards([...full, card('led', 1, 1, 1, 1, 'extra')], 2, 2);
    expect(out).toHaveLength(5);
    const extra = out.find((c) => c.name === 'extra')!;
    expect(out.filter((c) => c.x === extra.x && c.y === extra.y)).toHaveLength(2);
  });
});

describe('findFreeCell', () => {
  it('finds the first gap wide enough', () => {
    const page = { cols: 8, rows: 8, cards: [card('led', 0, 0), card('led', 3, 0)] };
    expect(findFreeCell(page, 2, 1)).toEqual({ x: 1, y: 0 });
  });
  it('answers the row below the grid when there is no room', () => {
    const page = { cols: 2, rows: 1, cards: [card('slider', 0, 0, 2, 1)] };
    expect(findFreeCell(page, 1, 1)).toEqual({ x: 0, y: 1 });
  });
});

describe('ring search and settling', () => {
  it('tries the first ring left column first, top first', () => {
    const blockers: Card[] = [card('led', 3, 3)];
    const tried: [number, number][] = [];
    // block each winner in turn to read the order of the first ring
    for (let i = 0; i < 8; i++) {
      const spot = ringSearch({ x: 3, y: 3, w: 1, h: 1 }, blockers, 8, 8)!;
      tried.push([spot.x, spot.y]);
      blockers.push(card('led', spot.x, spot.y));
    }
    expect(tried).toEqual([
      [2, 2],
      [2, 3],
      [2, 4],
      [3, 2],
      [3, 4],
      [4, 2],
      [4, 3],
      [4, 4],
    ]);
  });

  it('moves the later card of two, whichever was dragged', () => {
    const first = card('led', 3, 3, 1, 1, 'first');
    const dropped = card('led', 3, 3, 1, 1, 'dropped');
    expect(settleCards([first, dropped], 8, 8).cards.map((c) => [c.name, c.x, c.y])).toEqual([
      ['first', 3, 3],
      ['dropped', 2, 2],
    ]);
    const r = settleCards([dropped, first], 8, 8);
    expect(r.moved).toBe(true);
    expect(r.cards[1]).toMatchObject({ name: 'first', x: 2, y: 2 });
  });

  it('reports no move when nothing collides', () => {
    expect(settleCards([card('led', 0, 0), card('led', 1, 0)], 8, 8).moved).toBe(false);
  });
});

describe('pastedName', () => {
  it.each([
    ['plain', [], 'plain_1'],
    ['motor_3', ['motor_1', 'motor_3'], 'motor_2'],
    ['_12', ['_12'], '_12_1'],
  ])('%s with %j gives %s', (name, taken, want) => {
    expect(pastedName(name, taken)).toBe(want);
  });
});

describe('formatCardTemplate', () => {
  it.each([
    ['CMD:%.2f!', 12.345, 'ascii', 'CMD:12.35!'],
    ['%5.1f', 3.14159, 'ascii', '3.1'],
    ['%.15f', 1 / 3, 'ascii', '0.333333333333'],
    ['%f', 2, 'ascii', '2.000000'],
    ['SPD:%d!', 49.5, 'ascii', 'SPD:50!'],
    ['%d', -2.5, 'ascii', '-2'],
    ['%.0f', 2.5, 'ascii', '3'],
    ['%.0f', -2.5, 'ascii', '-3'],
    ['%.2f', 1.005, 'ascii', '1.00'],
    ['100%%', 1, 'ascii', '100%'],
    ['%%d', 7, 'ascii', '%7'],
    ['%.f %i %s %D', 1, 'ascii', '%.f %i %s %D'],
    ['%d %f', NaN, 'ascii', 'NaN NaN'],
    // a device reads digits, never an exponent, however large the value
    ['V:%d|%.2f|%f', 1e21, 'ascii', 'V:1000000000000000000000|1000000000000000000000.00|1000000000000000000000.000000'],
    ['V:%d|%.2f', -1e21, 'ascii', 'V:-1000000000000000000000|-1000000000000000000000.00'],
    // the exact binary value of 1e300, as printf writes it
    [
      '%d',
      1e300,
      'ascii',
      '1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160',
    ],
    [
      '%.1f',
      -1e300,
      'ascii',
      '-1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160.0',
    ],
    ['AA %% 0D', 1, 'hex', 'AA 00 00 80 3F 0D'],
    ['%d', 1, 'hex', '%d'],
  ])('%s with %s in %s gives %s', (t, v, mode, want) => {
    expect(formatCardTemplate(t, v, mode)).toBe(want);
  });

  it('writes floats as their four little-endian bytes', () => {
    expect(floatHexText(0.1)).toBe('CD CC CC 3D');
  });
});

describe('formatJoystickTemplate', () => {
  it.each([
    ['J:%x,%y!', 37, -100, 'ascii', 'J:37,-100!'],
    ['%x %y', 12.5, 0.125, 'ascii', '12.5 0.13'],
    ['%x', -0.001, 0, 'ascii', '0'],
    ['%x %y', 1, 0, 'hex', '00 00 80 3F 00 00 00 00'],
    ['%% %d %f %x', 5, 0, 'ascii', '%% %d %f 5'],
  ])('%s with %s, %s in %s gives %s', (t, x, y, mode, want) => {
    expect(formatJoystickTemplate(t, x, y, mode)).toBe(want);
  });
});
