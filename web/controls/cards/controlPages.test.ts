import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addCard,
  addControlPage,
  copyCard,
  CONTROLS_KEY,
  findCardById,
  getControls,
  hasCopiedCard,
  importControlPage,
  importControlPages,
  normalizeCard,
  normalizeGroupChildren,
  pasteCard,
  reloadControlsForTest,
  removeControlPage,
  restoreControlPage,
  resetControlsForTest,
  resolveOverlaps,
  scriptCardToButton,
  setActivePage,
  setPageCols,
  subscribeControls,
  updateCard,
  moveCard,
  deleteCard,
  activePage,
  newGroupChild,
  cardTypeLabel,
} from './controlPages';
import { needsReview } from '../scripts/scriptReview';

beforeEach(() => {
  localStorage.clear();
  resetControlsForTest();
});
afterEach(() => vi.useRealTimers());

const load = (value: unknown) => {
  localStorage.setItem(CONTROLS_KEY, typeof value === 'string' ? value : JSON.stringify(value));
  reloadControlsForTest();
  return getControls();
};
const storedPage = (cards: unknown[], extra: Record<string, unknown> = {}) => ({
  activePageId: 'p',
  pages: [{ id: 'p', name: 'P', cols: 8, rows: 8, cards, ...extra }],
});

describe('loading', () => {
  it.each([
    ['nothing', null, true],
    ['an empty page list', { activePageId: 'x', pages: [] }, true],
    ['text that is not JSON', '{"pages": [', false],
    ['a page without a card list', { pages: [{ id: 'p' }] }, false],
  ])('%s gives the default page', (_what, value, keyKept) => {
    const s = value === null ? (reloadControlsForTest(), getControls()) : load(value);
    expect(s.pages).toHaveLength(1);
    expect(s.pages[0]).toMatchObject({ name: '控制页 1', cols: 8, rows: 8, locked: false, cards: [] });
    expect(s.activePageId).toBe(s.pages[0].id);
    if (value !== null) expect(localStorage.getItem(CONTROLS_KEY) !== null).toBe(keyKept);
  });

  it.each([
    [0, 8],
    [1, 2],
    [30, 24],
    ['x', 8],
  ])('a page stored with cols %j loads with %d', (cols, want) => {
    expect(load(storedPage([], { cols })).pages[0].cols).toBe(want);
  });

  it('keeps the stored active id and unknown page keys, and packs the cards', () => {
    const s = load(
      storedPage(
        [
          { type: 'led', x: 0, y: 0 },
          { type: 'led', x: 0, y: 0 },
        ],
        { colour: 'red' },
      ),
    );
    expect(s.activePageId).toBe('p');
    expect(s.pages[0].colour).toBe('red');
    expect(s.pages[0].cards.map((c) => [c.x, c.y])).toEqual([
      [0, 0],
      [0, 1],
    ]);
  });

  it('loads a keypad stored as 2 × 3 as 3 × 3 and reads a legacy script card as a button', () => {
    const cards = load(
      storedPage([
        { type: 'keypad', w: 2, h: 3 },
        { type: 'script', code: 'log(1)', x: 5 },
      ]),
    ).pages[0].cards;
    expect(cards[0]).toMatchObject({ type: 'keypad', w: 3, h: 3 });
    expect(cards[1]).toMatchObject({ type: 'button', useScript: true, script: 'log(1)', template: '' });
  });
});

describe('normalizeCard', () => {
  it.each([
    [
      'an unknown type',
      { type: 'dial' },
      { type: 'slider', template: 'CMD:%.2f!', min: 0, max: 100, step: 1, defaultValue: 50, sendTrigger: 'onRelease', minIntervalMs: 50 },
    ],
    ['no name', {}, { name: '卡片' }],
    [
      'buzzer clamps',
      { type: 'buzzer', freq: 5, volume: 150, durationMs: 10, gapMs: 20000 },
      { freq: 20, volume: 100, durationMs: 30, gapMs: 10000 },
    ],
    ['switch positions "3"', { type: 'switch', positions: '3' }, { positions: 3, templates: ['SW:1!', 'SW:0!'], labels: ['开', '关'] }],
    ['switch positions 4', { type: 'switch', positions: 4 }, { positions: 2 }],
    ['w 0', { w: 0 }, { w: 1 }],
    ['w 100', { w: 100 }, { w: 64 }],
    ['w 2.6', { w: 2.6 }, { w: 3 }],
    ['x -3', { x: -3 }, { x: 0 }],
    ['x not a number', { x: 'left' }, { x: 0 }],
    ['joystick without springBack', { type: 'joystick' }, { springBack: true }],
    ['joystick with springBack false', { type: 'joystick', springBack: false }, { springBack: false }],
    [
      'keypad short arrays',
      { type: 'keypad', keys: ['i'], templates: ['A', null] },
      { keys: ['i', 's', 'a', 'd'], templates: ['A', 'KEY:D!', 'KEY:L!', 'KEY:R!'], releaseTemplates: ['', '', '', ''] },
    ],
    ['sendMode kept unchecked', { type: 'button', sendMode: 'weird' }, { sendMode: 'weird' }],
  ])('%s', (_what, raw, want) => {
    expect(normalizeCard(raw)).toMatchObject(want);
  });

  it('drops fields of other types, so changing the type converts the card', () => {
    const c = normalizeCard({ type: 'led', template: 'X', varName: 'v', name: 'n' });
    expect(c).not.toHaveProperty('template');
    expect(c.varName).toBe('v');
  });

  it('reads a legacy script card with no code', () => {
    expect(scriptCardToButton({ type: 'script' })).toMatchObject({ type: 'button', script: '', useScript: true });
  });
});

describe('group children', () => {
  const valid = (n: number) => Array.from({ length: n }, () => ({ kind: 'button' }));
  it.each([
    ['ten valid children keep eight', valid(10), 8],
    ['an unknown kind among the first eight counts', [{ kind: 'dial' }, ...valid(8)], 7],
    ['not a list', 'x', 0],
  ])('%s', (_what, list, n) => {
    expect(normalizeGroupChildren(list)).toHaveLength(n);
  });

  it.each([
    [0, 1],
    [0.0001, 0.001],
    [2, 2],
  ])('step %s becomes %s', (step, want) => {
    expect(normalizeGroupChildren([{ kind: 'slider', step }])[0].step).toBe(want);
  });

  it('gives new children their defaults and a new group card its two children', () => {
    expect(newGroupChild('switch')).toMatchObject({ label: '开关', templates: ['SW:0!', 'SW:1!'], min: 0, max: 100, step: 1, op: 'gt' });
    const id = addCard(activePage().id, 'group');
    expect(findCardById(id)!.card.children!.map((c) => [c.kind, c.label, c.template])).toEqual([
      ['slider', '滑条', 'CMD:%.2f!'],
      ['button', '按钮', 'CMD!'],
    ]);
  });

  it('labels follow the language', () => {
    expect(cardTypeLabel('keymon')).toBe('单键监控');
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    expect(cardTypeLabel('keymon')).toBe('Key Monitor');
  });
});

describe('pages', () => {
  it('adds pages, and removing the active one activates the first; the last page stays', () => {
    const first = activePage().id;
    addControlPage();
    const s = getControls();
    expect(s.pages[1]).toMatchObject({ name: '控制页 2', cols: 12, rows: 12 });
    expect(s.activePageId).toBe(s.pages[1].id);
    removeControlPage(s.pages[1].id);
    expect(getControls().activePageId).toBe(first);
    removeControlPage(first);
    expect(getControls().pages).toHaveLength(1);
  });

  it('puts a removed page back at its place with its cards and ids, once', () => {
    const first = activePage().id;
    addControlPage();
    addControlPage();
    const [, middle] = getControls().pages;
    const card = addCard(middle.id, 'button');
    setActivePage(middle.id);
    const removed = removeControlPage(middle.id)!;
    expect(getControls().pages.map((p) => p.id)).not.toContain(middle.id);
    expect(getControls().activePageId).toBe(first);
    restoreControlPage(removed);
    restoreControlPage(removed);
    const s = getControls();
    expect(s.pages.map((p) => p.id)).toEqual([first, middle.id, s.pages[2].id]);
    expect(s.activePageId).toBe(middle.id);
    expect(findCardById(card)).toEqual({ pageId: middle.id, card: expect.objectContaining({ type: 'button' }) });
    // the only page is never removed, so there is nothing to undo
    resetControlsForTest();
    expect(removeControlPage(activePage().id)).toBeNull();
  });

  it('refits cards when the columns shrink', () => {
    const p = activePage().id;
    const id = addCard(p, 'slider');
    moveCard(p, id, 6, 0);
    setPageCols(p, 3);
    expect(findCardById(id)!.card).toMatchObject({ x: 1, w: 2 });
  });

  it('imports a page with fresh ids, unlocked and active, names cut to 24', () => {
    const page = { id: 'old', name: 'x'.repeat(30), locked: true, cards: [{ id: 'c1', type: 'led', x: 2 }] };
    const a = importControlPage(page);
    const b = importControlPage(page);
    const s = getControls();
    const pa = s.pages.find((p) => p.id === a)!;
    const pb = s.pages.find((p) => p.id === b)!;
    expect(pa).toMatchObject({ name: 'x'.repeat(24), locked: false, cols: 8, rows: 8 });
    expect(s.activePageId).toBe(b);
    expect(pa.cards[0].id).not.toBe(pb.cards[0].id);
    expect(pa.cards[0].id).not.toBe('c1');
    expect(pa.cards[0].x).toBe(2);
  });

  it.each([
    [{ cols: 'abc' }, 2],
    [{}, 8],
    [{ cols: 99.6 }, 24],
  ])('imports %j with %d columns', (page, cols) => {
    const id = importControlPage(page);
    expect(getControls().pages.find((p) => p.id === id)!.cols).toBe(cols);
  });

  it('imports every page of a list, skips entries without a card list, and activates the first new page', () => {
    const before = getControls().pages.length;
    const got = importControlPages([
      { name: 'A', cards: [{ id: 'c1', type: 'led' }, { type: 'button' }] },
      { name: 'no cards' },
      null,
      { name: 'B', cards: [{ id: 'c1', type: 'led' }] },
    ]);
    const s = getControls();
    expect(got).toEqual({ ids: [s.pages[before].id, s.pages[before + 1].id], cards: 3, skipped: 2 });
    expect(s.pages.slice(before).map((p) => p.name)).toEqual(['A', 'B']);
    expect(s.activePageId).toBe(got.ids[0]);
    expect(s.pages[before].cards[0].id).not.toBe(s.pages[before + 1].cards[0].id);
    expect(importControlPages([{ name: 'none' }])).toEqual({ ids: [], cards: 0, skipped: 1 });
    expect(getControls().pages).toHaveLength(before + 2);
  });

  it('marks imported scripts for a question before their first run', () => {
    importControlPage({ cards: [{ type: 'button', useScript: true, script: 'send("A")' }] });
    expect(needsReview('send("A")')).toBe(true);
    expect(needsReview('send("B")')).toBe(false);
  });
});

describe('cards', () => {
  it('names new cards by the count on the page, so a name can repeat', () => {
    const p = activePage().id;
    const ids = [addCard(p), addCard(p), addCard(p)];
    deleteCard(p, ids[1]);
    const id = addCard(p);
    expect(findCardById(id)!.card.name).toBe('slider_3');
    expect(activePage().cards.filter((c) => c.name === 'slider_3')).toHaveLength(2);
  });

  it('returns an id but stores nothing for an unknown page', () => {
    const before = getControls();
    expect(typeof addCard('nope', 'button')).toBe('string');
    expect(getControls()).toBe(before);
  });

  it('normalizes and fits an updated card, converting its type', () => {
    const p = activePage().id;
    const id = addCard(p, 'button');
    updateCard(p, id, { type: 'joystick', w: 20, template: 'X' });
    expect(findCardById(id)!.card).toMatchObject({ id, type: 'joystick', w: 8, h: 8, template: 'X', springBack: true });
  });

  it('resolves overlaps after a drop, later cards giving way', () => {
    const p = activePage().id;
    const a = addCard(p, 'led');
    const b = addCard(p, 'led');
    moveCard(p, a, 3, 3);
    moveCard(p, b, 3, 3);
    resolveOverlaps(p);
    expect(findCardById(b)!.card).toMatchObject({ x: 2, y: 2 });
  });

  it('pastes a copy with a fresh id and name at the nearest free spot', () => {
    const p = activePage().id;
    expect(pasteCard(p, 0, 0)).toBeNull();
    const id = addCard(p, 'led');
    updateCard(p, id, { name: 'lamp' });
    copyCard(p, id);
    expect(hasCopiedCard()).toBe(true);
    const copy = pasteCard(p, 0, 0)!;
    expect(findCardById(copy)!.card).toMatchObject({ name: 'lamp_1', x: 0, y: 1 });
    expect(copy).not.toBe(id);
  });
});

describe('commit', () => {
  it('notifies at once and writes once, 250 ms after the last change', () => {
    vi.useFakeTimers();
    const heard = vi.fn();
    const off = subscribeControls(heard);
    const p = activePage().id;
    addCard(p);
    addCard(p);
    expect(heard).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(249);
    expect(localStorage.getItem(CONTROLS_KEY)).toBeNull();
    vi.advanceTimersByTime(1);
    expect(JSON.parse(localStorage.getItem(CONTROLS_KEY)!).pages[0].cards).toHaveLength(2);
    off();
  });
});
