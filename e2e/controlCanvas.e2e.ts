// The control canvas in the real page against a serial peer on a socat
// pseudo-terminal pair: a button from the palette sends its command's bytes, a
// card moves after the drag threshold and grows from its corner, the key
// monitor answers its key but never Ctrl+K, the stop control ends a busy card
// script, a continuous slider sends throttled values in order, an LED follows a
// parsed demo value, a command dragged from the tree becomes a card, and a page
// goes out to a file and comes back as a new page with fresh ids.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { connectSerialPeer, DEMO_RULES, openAppPage, type AppPage, PtyPeer, saveShot, until } from './support';

let opened: AppPage | undefined;
let page: Page;
let dir: string;
let nextPath = '';
const alerts: string[] = [];
const pty = new PtyPeer();
const pageErrors: string[] = [];
const KEYMON = { id: 'c-key', name: 'kmon', type: 'keymon', x: 0, y: 0, w: 1, h: 1, key: 'k', template: 'KEY-K!' };
const SPIN = { id: 'c-spin', name: 'spin', type: 'button', x: 1, y: 0, w: 1, h: 1, useScript: true, script: 'while (true) {}' };
const SLIDE = {
  id: 'c-slide',
  name: 'slide',
  type: 'slider',
  x: 0,
  y: 4,
  w: 4,
  h: 1,
  min: 0,
  max: 100,
  step: 1,
  defaultValue: 0,
  template: 'S%d;',
  sendTrigger: 'continuous',
  minIntervalMs: 200,
};
const LED_ON = { id: 'c-led', name: 'roll', type: 'led', x: 4, y: 4, w: 1, h: 1, varName: 'ROL', op: 'ne', value: 999999 };
const LED_OFF = { id: 'c-led-off', name: 'none', type: 'led', x: 5, y: 4, w: 1, h: 1, varName: 'NOPE', op: 'ne', value: 999999 };
const FIXED = [KEYMON, SPIN, SLIDE, LED_ON, LED_OFF];

const card = (id: string) => page.locator(`[data-card-id="${id}"]`);
const cardIds = () => page.$$eval('[data-testid="control-card"]', (els) => els.map((e) => e.getAttribute('data-card-id') ?? ''));
const box = async (id: string) => (await card(id).boundingBox())!;

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-controls-'));
  opened = await openAppPage({
    // no file chooser: the page asks for paths, which the test answers
    env: { VELKOR_TEST_DIALOG_ANSWER: '::none' },
    viewport: { width: 2200, height: 1300 },
    pageErrors,
    onPage: (p) =>
      p.on('dialog', (d) => {
        if (d.type() === 'prompt') return void d.accept(nextPath);
        alerts.push(d.message());
        void d.accept();
      }),
    storage: {
      'vs.rules': DEMO_RULES,
      'vs.commands': {
        groups: [
          {
            id: 'g',
            name: 'E2E',
            items: [{ id: 'cmd1', name: 'pct', template: 'PCT %d!', sendMode: 'ascii', note: '', script: '', scriptEnabled: false }],
          },
        ],
      },
      'vs.controls': { activePageId: 'p', pages: [{ id: 'p', name: 'E2E', cols: 8, rows: 6, cards: FIXED }] },
    },
    ready: ['[data-testid="control-grid"]'],
  });
  page = opened.page;
  await pty.start();
  await connectSerialPeer(page, pty);
});

afterAll(async () => {
  pty.stop();
  await opened?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const received = () => pty.received.toString('latin1');

describe('control canvas', () => {
  let buttonId = '';

  it('adds a button from the palette whose mounted command reaches the peer', async () => {
    await page.click('[data-testid="toggle-sidebar"]');
    await page.click('[data-testid="sidebar-widgets"]');
    const before = await cardIds();
    await page.dragAndDrop('[data-testid="palette-button"]', '[data-testid="control-grid"]');
    await until(cardIds, (ids) => ids.length === before.length + 1);
    buttonId = (await cardIds()).find((id) => !before.includes(id))!;
    // a command dropped from the command tree becomes the button's template
    await page.evaluate((id) => {
      const dt = new DataTransfer();
      dt.setData('text/vs-cmd', JSON.stringify({ template: 'PING-1!', sendMode: 'ascii', script: '', scriptEnabled: false, name: 'ping' }));
      const el = document.querySelector(`[data-card-id="${id}"]`)!;
      el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, buttonId);
    // the controls are saved a moment after a change, after the page drew it
    await until(
      () => page.evaluate(() => localStorage.getItem('vs.controls') ?? ''),
      (t) => t.includes('PING-1!'),
    );
    await card(buttonId).locator('[data-testid="card-button"]').click();
    await until(
      async () => received(),
      (t) => t.includes('PING-1!'),
      5_000,
    );
    expect(received()).toBe('PING-1!');
  });

  it('sends a command from the tree as written, without %-formatting', async () => {
    await page.click('[data-testid="toggle-sidebar"]');
    await page.click('[data-testid="toggle-sidebar"]');
    const mark = received().length;
    await page.locator('[data-testid="tree-command"]', { hasText: 'pct' }).click();
    await until(
      async () => received().slice(mark),
      (t) => t.includes('PCT %d!'),
      5_000,
    );
    expect(received().slice(mark)).toBe('PCT %d!');
  });

  it('adds a slider from the palette, moves it only past the threshold and grows it from its corner', async () => {
    await page.click('[data-testid="sidebar-widgets"]');
    const before = await cardIds();
    await page.dragAndDrop('[data-testid="palette-slider"]', '[data-testid="control-grid"]');
    await until(cardIds, (ids) => ids.length === before.length + 1);
    const sliderId = (await cardIds()).find((id) => !before.includes(id))!;
    expect(await card(sliderId).getAttribute('data-card-type')).toBe('slider');
    await page.click('[data-testid="toggle-sidebar"]');
    await saveShot(page, 'control-canvas-before');
    const b0 = await box(sliderId);
    const grab = { x: b0.x + 12, y: b0.y + 8 };
    // a 2 px wiggle is a click
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x + 2, grab.y + 1);
    await page.mouse.up();
    expect(await box(sliderId)).toEqual(b0);
    // two rows down
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x + 10, grab.y + 60, { steps: 4 });
    await page.mouse.move(grab.x, grab.y + 136, { steps: 4 });
    await page.mouse.up();
    const b1 = await until(
      () => box(sliderId),
      (b) => b.y !== b0.y,
    );
    expect(b1.y - b0.y).toBeCloseTo(136, 0);
    expect(b1.x).toBeCloseTo(b0.x, 0);
    // one cell wider from the resize handle
    const h = (await card(sliderId).locator('[data-testid="card-resize"]').boundingBox())!;
    await page.mouse.move(h.x + 4, h.y + 4);
    await page.mouse.down();
    await page.mouse.move(h.x + 40, h.y + 4, { steps: 3 });
    await page.mouse.move(h.x + 72, h.y + 4, { steps: 3 });
    await page.mouse.up();
    const b2 = await until(
      () => box(sliderId),
      (b) => b.width !== b1.width,
    );
    expect(b2.width - b1.width).toBeCloseTo(68, 0);
    await saveShot(page, 'control-canvas');
  });

  it('stops a busy card script from the stop control', async () => {
    await card(SPIN.id).locator('[data-testid="card-button"]').click();
    await page.waitForSelector('[data-testid="stop-scripts"]');
    await page.click('[data-testid="stop-scripts"]');
    await until(
      () => page.$$('[data-testid="script-runs"]').then((l) => l.length),
      (n) => n === 0,
    );
    expect(await page.$eval('[data-testid="control-error"]', (el) => el.textContent)).toBe('脚本已停止');
    expect(pageErrors).toEqual([]);
  });
  it('answers the key monitor key but never Ctrl+K', async () => {
    await page.mouse.click(5, 5);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const mark = received().length;
    await page.keyboard.press('Control+k');
    await page.keyboard.press('k');
    await until(
      async () => received().slice(mark),
      (t) => t.includes('KEY-K!'),
      5_000,
    );
    // sends reach the peer in order: what Ctrl+K sent would stand before the key's own
    expect(received().slice(mark)).toBe('KEY-K!');
  });

  it('sends a continuous slider drag throttled, in order, ending on the last value', async () => {
    const range = card(SLIDE.id).locator('[data-testid="slider-range"]');
    await range.evaluate((el) => {
      (window as unknown as { __inputs: number }).__inputs = 0;
      el.addEventListener('input', () => (window as unknown as { __inputs: number }).__inputs++);
    });
    const r = (await range.boundingBox())!;
    const mark = received().length;
    await page.mouse.move(r.x + 2, r.y + r.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 40; i++) {
      await page.mouse.move(r.x + 2 + ((r.width - 4) * i) / 40, r.y + r.height / 2);
      // the gesture goes on past a send made while it lasts
      if (i === 20)
        await until(
          async () => received().length,
          (n) => n > mark,
          5_000,
        );
    }
    await page.mouse.up();
    const shown = await card(SLIDE.id).locator('[data-testid="slider-value"]').textContent();
    const values = () =>
      [
        ...received()
          .slice(mark)
          .matchAll(/S(\d+);/g),
      ].map((m) => Number(m[1]));
    const got = await until(
      async () => values(),
      (v) => v.at(-1) === Number(shown),
      5_000,
    );
    const inputs = await page.evaluate(() => (window as unknown as { __inputs: number }).__inputs);
    expect(got.at(-1)).toBe(Number(shown));
    expect(got.length).toBeGreaterThan(1);
    expect(got.length).toBeLessThan(inputs);
    for (let i = 1; i < got.length; i++) expect(got[i]).toBeGreaterThan(got[i - 1]);
    expect(received().slice(mark)).toBe(got.map((v) => `S${v};`).join(''));
  });

  it('lights an LED bound to a parsed demo value, and not one bound to a missing variable', async () => {
    const dot = (id: string) => card(id).locator('[data-testid="led-dot"]').getAttribute('data-on');
    // the first parsed frames can take long on a loaded machine
    expect(
      await until(
        () => dot(LED_ON.id),
        (v) => v === '1',
        45_000,
      ),
    ).toBe('1');
    expect(await dot(LED_OFF.id)).toBe('0');
  });

  it('turns a command dragged from the tree onto the canvas into a slider card with its template', async () => {
    await page.click('[data-testid="toggle-sidebar"]');
    await page.waitForSelector('[data-testid="command-tree"]');
    const before = await cardIds();
    const grid = (await page.locator('[data-testid="control-grid"]').boundingBox())!;
    await page.dragAndDrop('[data-testid="tree-command"]:has-text("pct")', '[data-testid="control-grid"]', {
      targetPosition: { x: grid.width - 12, y: grid.height - 12 },
    });
    await until(cardIds, (ids) => ids.length === before.length + 1);
    const id = (await cardIds()).find((x) => !before.includes(x))!;
    expect(await card(id).getAttribute('data-card-type')).toBe('slider');
    await card(id).click({ button: 'right', position: { x: 10, y: 6 } });
    await page.click('[data-testid="menu-settings"]');
    await page.waitForSelector('[data-testid="card-settings"]');
    expect(await page.inputValue('[data-testid="csd-template"]')).toBe('PCT %d!');
    await saveShot(page, 'control-card-settings');
    await page.click('[data-testid="csd-done"]');
    await page.waitForSelector('[data-testid="card-settings"]', { state: 'detached' });
    await page.click('[data-testid="toggle-sidebar"]');
  });

  it('exports the pages and imports the first as a new page with fresh ids', async () => {
    const originals = await cardIds();
    nextPath = path.join(dir, 'pages.json');
    await page.click('button[title="导出控制画布（JSON）"]');
    await until(
      async () => fs.existsSync(nextPath) && fs.readFileSync(nextPath, 'utf8').length > 0,
      (x) => x,
    );
    const file = JSON.parse(fs.readFileSync(nextPath, 'utf8'));
    expect(file).toMatchObject({ kind: 'velkor-controls', version: 1 });
    expect(file.data[0].cards.map((c: { id: string }) => c.id).sort()).toEqual([...originals].sort());
    const pages = () => page.$eval('[data-testid="control-pages"]', (el) => Number(el.getAttribute('data-pages')));
    const n = await pages();
    await page.click('button[title="导入控制画布为新页"]');
    await until(pages, (v) => v === n + 1);
    const imported = await until(cardIds, (ids) => ids.length === originals.length && !ids.some((id) => originals.includes(id)));
    expect(imported).toHaveLength(originals.length);
    expect(imported.filter((id) => originals.includes(id))).toEqual([]);
    expect(await page.$eval('[data-testid="control-page"]', (el) => el.getAttribute('data-page-name'))).toBe('E2E');
    // a file of another kind is refused with its message and adds nothing
    nextPath = path.join(dir, 'other.json');
    fs.writeFileSync(nextPath, JSON.stringify({ kind: 'velkor-commands', data: [] }));
    await page.click('button[title="导入控制画布为新页"]');
    await until(
      async () => alerts.length,
      (k) => k > 0,
    );
    expect(alerts).toEqual(['不是控制画布文件（kind 不匹配）']);
    expect(await pages()).toBe(n + 1);
    expect(pageErrors).toEqual([]);
  });

  it('reorders the command tree by dropping into a group and above a group', async () => {
    await page.click('[data-testid="toggle-sidebar"]');
    await page.click('[data-testid="tree-add-group"]');
    const groupNames = () => page.$$eval('[data-testid="tree-group"] .tree-name', (els) => els.map((e) => e.textContent ?? ''));
    await until(groupNames, (n) => n.length === 2);
    expect(await groupNames()).toEqual(['E2E', '分组2']);
    const row = (name: string) => page.locator('[data-testid="tree-group"]', { hasText: name });
    const middle = async (name: string) => {
      const b = (await row(name).boundingBox())!;
      return { x: b.width / 2, y: b.height / 2 };
    };
    // the middle third of a group row: into it
    await page.dragAndDrop('[data-testid="tree-command"]:has-text("pct")', '[data-testid="tree-group"]:has-text("分组2")', {
      targetPosition: await middle('分组2'),
    });
    const parentOfPct = () =>
      page.$eval('[data-testid="tree-command"]', (el) => el.closest('.tree-group')?.querySelector('.tree-name')?.textContent ?? '');
    expect(await until(parentOfPct, (n) => n === '分组2')).toBe('分组2');
    // the upper third of a group row: before it
    const b = (await row('E2E').boundingBox())!;
    await page.dragAndDrop('[data-testid="tree-group"]:has-text("分组2")', '[data-testid="tree-group"]:has-text("E2E")', {
      targetPosition: { x: b.width / 2, y: 2 },
    });
    expect(await until(groupNames, (n) => n[0] === '分组2')).toEqual(['分组2', 'E2E']);
    await saveShot(page, 'command-tree');
    expect(pageErrors).toEqual([]);
  });
});
