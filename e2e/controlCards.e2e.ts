// Control cards on the page that is shown when the canvas opens, in the real
// page: a slider starts at its default and ▲ sends default + step, a joystick
// dragged to its edge sends its position, a right click on the pad moves and
// sends nothing; a page tab's × stands clear of its name and a page removed with
// its cards comes back from the notice's undo; a runaway script started from the
// quick bar is stopped from the quick bar; a slider shows the value it sends after a page switch,
// a reload and a number typed off its step.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppPage, type AppPage, saveShot, until, watchMainChannel } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];
/** The texts the page asked the back end to send, in order. */
const sent: string[] = [];

const SLIDER = {
  id: 'c-slide',
  name: 'slide',
  type: 'slider',
  x: 0,
  y: 0,
  w: 2,
  h: 1,
  min: 0,
  max: 100,
  step: 0.5,
  defaultValue: 50,
  template: 'CMD:%.2f!',
  sendTrigger: 'onRelease',
};
const JOYSTICK = { id: 'c-joy', name: 'joy', type: 'joystick', x: 3, y: 0, w: 3, h: 3, template: 'J:%x,%y!', range: 100, springBack: true };
// cards a script sets: each must show the value it then sends
const SET_CARDS = [
  { ...SLIDER, id: 'c-sl3', name: 'sl3', x: 0, y: 0, step: 1, template: 'S3:%.2f!' },
  { ...SLIDER, id: 'c-sl1', name: 'sl1', x: 2, y: 0, min: -10, max: 10, step: 1, defaultValue: 5, template: 'S1:%.2f!' },
  { ...SLIDER, id: 'c-sl4', name: 'sl4', x: 2, y: 4, step: 1, template: 'S4:%.2f!' },
  {
    id: 'c-kp',
    name: 'kp',
    type: 'keypad',
    x: 4,
    y: 0,
    w: 3,
    h: 3,
    templates: ['U!', 'D!', 'L!', 'R!'],
    releaseTemplates: ['', '', '', ''],
  },
  { id: 'c-km', name: 'km', type: 'keymon', x: 0, y: 2, w: 1, h: 1, key: 'k', template: 'K!', releaseTemplate: '' },
  { id: 'c-sw', name: 'sw', type: 'switch', x: 1, y: 2, w: 2, h: 1, positions: 3, state: 0, templates: ['W0!', 'W1!', 'W2!'] },
  {
    id: 'c-run',
    name: 'run',
    type: 'button',
    x: 0,
    y: 4,
    w: 2,
    h: 1,
    useScript: true,
    script:
      'setControl("sl3", 12.5); setControl("sl1", -2.5); setControl("sl4", 1000); setControl("kp", 3); setControl("km", 1); setControl("sw", 2);',
  },
];
const PAGES = [
  { id: 'p1', name: 'P1', cols: 8, rows: 6, cards: [SLIDER, JOYSTICK] },
  { id: 'p2', name: 'P2', cols: 8, rows: 6, cards: [] },
  { id: 'p3', name: 'P3', cols: 8, rows: 6, cards: SET_CARDS },
];
const LIBRARY = {
  groups: [
    {
      id: 'g',
      name: 'E2E',
      items: [{ id: 'spin', name: 'spin', template: '', sendMode: 'ascii', note: '', script: 'while (true) {}', scriptEnabled: true }],
    },
  ],
};

const card = (id: string) => page.locator(`[data-card-id="${id}"]`);
const cardIds = () => page.$$eval('[data-testid="control-card"]', (els) => els.map((e) => e.getAttribute('data-card-id') ?? ''));
const tabNames = () =>
  page.$$eval('[data-testid="control-tab"]', (els) => els.map((e) => e.querySelector(':scope > span')?.textContent ?? ''));
const tab = (name: string) => page.locator('[data-testid="control-tab"]', { hasText: name });
const activePageName = () => page.$eval('[data-testid="control-page"]', (el) => el.getAttribute('data-page-name'));
const knob = () =>
  card(JOYSTICK.id)
    .locator('.joystick-knob')
    .evaluate((el) => (el as HTMLElement).style.transform);
const sentSince = (mark: number) => sent.slice(mark);

beforeAll(async () => {
  opened = await openAppPage({
    viewport: { width: 1600, height: 1000 },
    pageErrors,
    onPage: (p) =>
      watchMainChannel(p, {
        sent: (text) => {
          const m = JSON.parse(text);
          if (m.cmd === 'send_data') sent.push(String(m.args?.text));
        },
      }),
    storage: { 'vs.controls': { activePageId: 'p1', pages: PAGES }, 'vs.commands': LIBRARY },
    ready: ['[data-testid="control-grid"]', `[data-card-id="${JOYSTICK.id}"]`],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

describe('cards on the page shown at start', () => {
  it('a slider starts at its default value and ▲ sends the default plus one step', async () => {
    expect(await card(SLIDER.id).locator('[data-testid="slider-value"]').textContent()).toBe('50');
    const mark = sent.length;
    await card(SLIDER.id).locator('.slider-nudge', { hasText: '▲' }).click();
    expect(
      await until(
        async () => sentSince(mark),
        (s) => s.length > 0,
        5_000,
      ),
    ).toEqual(['CMD:50.50!']);
  });

  it('a joystick dragged up and right past its edge sends its position, and 0,0 on release', async () => {
    const pad = (await card(JOYSTICK.id).locator('[data-testid="joystick-pad"]').boundingBox())!;
    const cx = pad.x + pad.width / 2;
    const cy = pad.y + pad.height / 2;
    const mark = sent.length;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + pad.width, cy - pad.height, { steps: 6 });
    await until(
      async () => sentSince(mark),
      (s) => s.includes('J:71,71!'),
      5_000,
    );
    await page.mouse.up();
    const got = await until(
      async () => sentSince(mark),
      (s) => s.at(-1) === 'J:0,0!' && s.includes('J:71,71!'),
      5_000,
    );
    expect(got).toContain('J:71,71!');
    expect(got.at(-1)).toBe('J:0,0!');
  });

  it('a right click on the joystick pad opens the menu and neither moves the stick nor sends', async () => {
    const pad = (await card(JOYSTICK.id).locator('[data-testid="joystick-pad"]').boundingBox())!;
    const still = await knob();
    const mark = sent.length;
    await page.mouse.click(pad.x + pad.width * 0.85, pad.y + pad.height * 0.2, { button: 'right' });
    await page.waitForSelector('[data-testid="control-menu"]');
    expect(await knob()).toBe(still);
    // the menu's send goes out first: nothing was sent before it
    await page.click('[data-testid="control-menu"] button:has-text("立即发送")');
    expect(
      await until(
        async () => sentSince(mark),
        (s) => s.length > 0,
        5_000,
      ),
    ).toEqual(['J:0,0!']);
    expect(pageErrors).toEqual([]);
  });
});

describe('cards set by a script', () => {
  it('show the values they send: a slider the exact value, a keypad its direction, a key monitor and a switch their press', async () => {
    await tab('P3').click();
    await page.waitForSelector('[data-card-id="c-run"]');
    const mark = sent.length;
    await card('c-run').locator('[data-testid="card-button"]').click();
    const got = await until(
      async () => sentSince(mark),
      (s) => s.length >= 6,
      5_000,
    );
    expect([...got].sort()).toEqual(['K!', 'R!', 'S1:-2.50!', 'S3:12.50!', 'S4:1000.00!', 'W2!']);
    const shown = async (id: string) => ({
      text: await card(id).locator('[data-testid="slider-value"]').textContent(),
      number: await card(id).locator('.slider-number').inputValue(),
    });
    expect(await shown('c-sl3')).toEqual({ text: '12.5', number: '12.5' });
    expect(await shown('c-sl1')).toEqual({ text: '-2.5', number: '-2.5' });
    expect(await shown('c-sl4')).toEqual({ text: '1000', number: '1000' });
    expect(await card('c-kp').locator('.key-badge').textContent()).toBe('D 右');
    expect(await card('c-km').locator('.key-badge').textContent()).toBe('K');
    expect(await card('c-sw').locator('.switch-seg.on').textContent()).toBe('3');
    await saveShot(page, 'cards-set-by-script');

    // the menu's send sends what the card shows
    const again = sent.length;
    await card('c-sl3').locator('[data-testid="slider-value"]').click({ button: 'right' });
    await page.click('[data-testid="control-menu"] button:has-text("立即发送")');
    expect(
      await until(
        async () => sentSince(again),
        (s) => s.length > 0,
        5_000,
      ),
    ).toEqual(['S3:12.50!']);
    expect(pageErrors).toEqual([]);
  });
});

describe('a slider shows what it sends', () => {
  const SET = [
    ['c-sl3', '12.5', 'S3:12.50!'],
    ['c-sl1', '-2.5', 'S1:-2.50!'],
    ['c-sl4', '1000', 'S4:1000.00!'],
  ] as const;
  const shown = async (id: string) => ({
    text: await card(id).locator('[data-testid="slider-value"]').textContent(),
    number: await card(id).locator('.slider-number').inputValue(),
  });
  /** What "立即发送" on the card sends. */
  const sendNow = async (id: string) => {
    const mark = sent.length;
    await card(id).locator('[data-testid="slider-value"]').click({ button: 'right' });
    await page.click('[data-testid="control-menu"] button:has-text("立即发送")');
    return (
      await until(
        async () => sentSince(mark),
        (s) => s.length > 0,
        5_000,
      )
    ).join(' ');
  };
  const shownAndSent = async () => {
    const out: Record<string, { text: string | null; number: string; sent: string }> = {};
    for (const [id] of SET) out[id] = { ...(await shown(id)), sent: await sendNow(id) };
    return out;
  };
  const expected = Object.fromEntries(SET.map(([id, v, text]) => [id, { text: v, number: v, sent: text }]));

  it('after a switch to another page and back, a value a script set is shown as it is sent', async () => {
    await tab('P2').click();
    await until(activePageName, (n) => n === 'P2');
    await tab('P3').click();
    await page.waitForSelector('[data-card-id="c-sl4"]');
    expect(await shownAndSent()).toEqual(expected);
    // the thumb sits at the nearest place of its range
    expect(await card('c-sl4').locator('[data-testid="slider-range"]').inputValue()).toBe('100');
    await saveShot(page, 'slider-values-after-page-switch');
  });

  it('after a reload, a value a script set is shown as it is sent', async () => {
    // the stored values are written a moment after the change
    await until(
      () =>
        page.evaluate(() => {
          const pages = JSON.parse(localStorage.getItem('vs.controls') ?? '{}').pages ?? [];
          return pages
            .flatMap((p: { cards: { id: string; defaultValue?: number }[] }) => p.cards)
            .find((c: { id: string }) => c.id === 'c-sl4')?.defaultValue;
        }),
      (v) => v === 1000,
      5_000,
    );
    await page.reload();
    await page.waitForSelector('[data-testid="control-grid"]');
    if ((await activePageName()) !== 'P3') await tab('P3').click();
    await page.waitForSelector('[data-card-id="c-sl4"]');
    expect(await shownAndSent()).toEqual(expected);
    await saveShot(page, 'slider-values-after-reload');
  });

  it('a number typed off the step and left with Tab shows the value the slider sends', async () => {
    const field = card('c-sl3').locator('.slider-number');
    await field.fill('42.5');
    await field.press('Tab');
    expect(await shown('c-sl3')).toEqual({ text: '43', number: '43' });
    expect(await sendNow('c-sl3')).toBe('S3:43.00!');
    await saveShot(page, 'slider-typed-value-left');
    expect(pageErrors).toEqual([]);
  });
});

describe('page tabs', () => {
  it('keep the × clear of a short name: a click on the tab selects it and removes nothing', async () => {
    const name = (await tab('P2').locator(':scope > span').boundingBox())!;
    const close = (await tab('P2').locator('.tab-close').boundingBox())!;
    const whole = (await tab('P2').boundingBox())!;
    expect(close.x - (name.x + name.width)).toBeGreaterThanOrEqual(4);
    // where a click aimed at the tab lands: its middle, on the name
    await tab('P2').click();
    expect(whole.x + whole.width / 2).toBeLessThan(name.x + name.width);
    expect(await until(activePageName, (n) => n === 'P2')).toBe('P2');
    expect(await tabNames()).toEqual(['P1', 'P2', 'P3']);
    await tab('P1').click();
    expect(await until(activePageName, (n) => n === 'P1')).toBe('P1');
    await saveShot(page, 'control-page-tabs');
  });

  it('a page removed with its cards comes back with them from the undo of its notice', async () => {
    const ids = await cardIds();
    await tab('P1').locator('.tab-close').click();
    const notice = page.locator('[data-testid="page-removed"]');
    await notice.waitFor();
    expect(await notice.textContent()).toBe('已删除控制页「P1」及其 2 张卡片撤销');
    expect(await tabNames()).toEqual(['P2', 'P3']);
    await saveShot(page, 'control-page-removed');
    await page.click('[data-testid="page-undo"]');
    await notice.waitFor({ state: 'detached' });
    expect(await tabNames()).toEqual(['P1', 'P2', 'P3']);
    expect(await activePageName()).toBe('P1');
    expect((await until(cardIds, (c) => c.length === ids.length)).sort()).toEqual([...ids].sort());
    // an empty page goes without a notice
    await tab('P2').locator('.tab-close').click();
    expect(await until(tabNames, (n) => n.length === 2)).toEqual(['P1', 'P3']);
    expect(await page.$('[data-testid="page-removed"]')).toBeNull();
    expect(pageErrors).toEqual([]);
  });
});

describe('quick bar scripts', () => {
  it('a runaway script started from a chip shows as running and is stopped from the bar', async () => {
    const consoleTab = page.locator('.dv-tab', { hasText: '控制台' }).first();
    await consoleTab.click();
    await page.waitForSelector('[data-testid="quick-bar"]');
    await page.locator('[data-testid="qk-chip"]', { hasText: 'spin' }).click();
    const running = page.locator('[data-testid="qk-running"]');
    await running.waitFor();
    expect(await running.textContent()).toContain('spin');
    await saveShot(page, 'quickbar-running');
    await page.click('[data-testid="qk-stop"]');
    await running.waitFor({ state: 'detached' });
    expect(await page.textContent('[data-testid="qk-error"]')).toBe('脚本已停止');
    expect(pageErrors).toEqual([]);
  });
});
