import { describe, expect, it } from 'vitest';
import {
  displayDiameter,
  evalCondition,
  formatCardValue,
  ignoredKeyEvent,
  joystickPosition,
  keyDisplayName,
  normalizeKeyName,
  snapSliderValue,
} from './cardWidgetLogic';

describe('evalCondition', () => {
  it.each([
    ['gt', 5, '', undefined, false],
    ['gt', 5, '', 6, true],
    ['ge', 5, '', 5, true],
    ['lt', 5, '', '4', true],
    ['le', 5, '', 'abc', false],
    ['lt', 5, '', '', false],
    ['eq', 1, '', '1', false],
    ['eq', 1, '1', '1', true],
    ['eq', 1, '', 1, true],
    ['ne', 1, 'on', 'off', true],
    ['ne', 1, '', 1, false],
  ])('%s %s/%s with %s', (op, value, str, v, want) => {
    expect(evalCondition(op, value, str, v as number | string | undefined)).toBe(want);
  });
});

describe('slider values', () => {
  it.each([
    [7, '7'],
    [0.25, '0.25'],
    [1 / 3, '0.3333'],
    [1.23456, '1.2346'],
    [2.5, '2.5'],
  ])('shows %s as %s', (n, text) => expect(formatCardValue(n)).toBe(text));
  it.each([
    [10, 0, 10, 0.3, 9.9],
    [10.2, 0, 10, 0.3, 10],
    [0.1 + 0.2, 0, 1, 0.1, 0.3],
    [7, 0, 100, 5, 5],
    [-3, 0, 10, 1, 0],
  ])('snaps %s in %s..%s step %s to %s', (v, min, max, step, want) => {
    expect(snapSliderValue(v, min, max, step)).toBe(want);
  });
});

describe('keys', () => {
  it.each([
    [' ', 'Space'],
    ['ArrowUp', '↑'],
    ['ArrowRight', '→'],
    ['w', 'W'],
    ['Enter', 'Enter'],
    ['F1', 'F1'],
  ])('%j shows as %s', (k, shown) => expect(keyDisplayName(k)).toBe(shown));
  it('matches single keys regardless of case', () => {
    expect(normalizeKeyName('W')).toBe(normalizeKeyName('w'));
    expect(normalizeKeyName('Enter')).toBe('Enter');
  });
  it('leaves shortcuts, repeats and typing to the page', () => {
    const base = { repeat: false, target: document.body, ctrlKey: false, metaKey: false, altKey: false };
    expect(ignoredKeyEvent(base)).toBe(false);
    expect(ignoredKeyEvent({ ...base, ctrlKey: true })).toBe(true);
    expect(ignoredKeyEvent({ ...base, metaKey: true })).toBe(true);
    expect(ignoredKeyEvent({ ...base, altKey: true })).toBe(true);
    expect(ignoredKeyEvent({ ...base, repeat: true })).toBe(true);
    for (const tag of ['input', 'textarea', 'select']) {
      expect(ignoredKeyEvent({ ...base, target: document.createElement(tag) })).toBe(true);
    }
  });
});

describe('joystick', () => {
  it.each([
    [0, 0, 0, 0],
    [50, 0, 100, 0],
    [0, -50, 0, 100],
    [200, -200, 71, 71],
    [25, 25, 50, -50],
  ])('pointer %s,%s from the centre of a 100 px pad reports %s,%s', (dx, dy, x, y) => {
    const p = joystickPosition(dx, dy, 100, 100, 100);
    expect([p.x, p.y]).toEqual([x, y]);
    expect(Math.hypot(p.nx, p.ny)).toBeLessThanOrEqual(1 + 1e-9);
  });
});

describe('display size', () => {
  it.each([
    [60, 60, 22],
    [128, 128, 82],
    [400, 400, 110],
  ])('%s×%s gives %s', (w, h, d) => expect(displayDiameter(w, h)).toBe(d));
});
