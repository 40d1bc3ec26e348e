// The hex view and the frame table against the real executable with the demo
// source and a length-field template: the view follows new bytes with bounded
// fetches, Ctrl+F finds a frame header and locates it, the selection menu
// defines a length field, the clear empties the store; the table fills, sorts,
// filters, and its CSV and XLSX files read back equal to the rows shown.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import type { FrameTemplate } from '../web/views/templates/ruleModel';
import { formatCellNumber } from '../web/views/table/tableModel';
import { DEMO_RULES, dropFiles, openAppPage, type AppPage, pageInvoke, ROOT, saveShot, until, watchMainChannel } from './support';

const XLSX = createRequire(path.join(ROOT, 'web/package.json'))('xlsx') as typeof import('xlsx');

let opened: AppPage | undefined;
let page: Page;
let dir: string;
let nextPath = '';
let tplId = '';
const pageErrors: string[] = [];
const fetches: { start: number; end: number }[] = [];

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-hex-'));
  opened = await openAppPage({
    env: { VELKOR_TEST_DIALOG_ANSWER: '::none' },
    viewport: { width: 1400, height: 900 },
    pageErrors,
    onPage: (p) => {
      // without a chooser the page asks for the path; the test answers it
      p.on('dialog', (d) => void d.accept(nextPath));
      watchMainChannel(p, {
        sent: (text) => {
          const m = JSON.parse(text);
          if (m.cmd === 'hex_fetch') fetches.push(m.args);
        },
      });
    },
    ready: ['[data-testid="status-counters"]', '[data-testid="panel-table"]'],
  });
  page = opened.page;
  const envelope = JSON.stringify({ kind: 'velkor-templates', version: 1, data: { templates: DEMO_RULES.templates } });
  await dropFiles(page, [{ name: 'e2e.json', text: envelope }]);
  tplId = (await until(storedTemplate, (t) => t !== undefined)).id;
  await page.click('.dv-tab:has-text("Hex 数据流")');
  await page.waitForSelector('[data-testid="hex-canvas"]');
});

afterAll(async () => {
  await opened?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const shot = (name: string) => saveShot(page, name);

const canvasBox = async () => (await (await page.$('[data-testid="hex-canvas"]'))!.boundingBox())!;
const rowsOf = (h: number) => Math.max(1, Math.floor((h - 18) / 20));
const storedTemplate = () =>
  page.evaluate(() => (JSON.parse(localStorage.getItem('vs.rules') ?? '{"templates":[]}') as { templates: FrameTemplate[] }).templates[0]);

describe('hex view', () => {
  it('follows new bytes and fetches only the window round the visible rows', async () => {
    const box = await canvasBox();
    const rows = rowsOf(box.height);
    const mark = fetches.length;
    await until(
      async () => fetches.length - mark,
      (n) => n >= 5,
    );
    const seen = fetches.slice(mark);
    expect(seen.at(-1)!.end).toBeGreaterThan(seen[0].end);
    for (const f of seen) expect(f.end - f.start).toBeLessThanOrEqual(rows * 16 + 2048);
    await shot('hex-follow');
  });

  it('clears the store', async () => {
    const before = (await pageInvoke(page, 'hex_fetch', { start: 0, end: 0 })) as { total: number };
    await page.click('[data-testid="panel-hexview"] button[title="清空接收缓冲、帧归档与统计"]');
    const after = await until(
      async () => ((await pageInvoke(page, 'hex_fetch', { start: 0, end: 0 })) as { total: number }).total,
      (t) => t < before.total,
    );
    expect(after).toBeLessThan(before.total);
    // frames parsed under the rules fill the fresh store
    await until(
      async () => ((await pageInvoke(page, 'hex_fetch', { start: 0, end: 4096 })) as { spans: { tplId: string; valid: boolean }[] }).spans,
      (spans) => spans.some((s) => s.tplId === tplId && s.valid),
    );
  });

  it('finds a frame header with Ctrl+F, locates it and defines a length field from the menu', async () => {
    // the demo's attitude frame starts AA <addr> 03 <len>; take one from the store
    const w = (await pageInvoke(page, 'hex_fetch', { start: 0, end: 4096 })) as {
      start: number;
      bytes: string;
      spans: { start: number; tplId: string; valid: boolean }[];
    };
    const bytes = Buffer.from(w.bytes, 'base64');
    const span = w.spans.find((s) => s.tplId === tplId && s.valid)!;
    expect(span).toBeDefined();
    const head = [...bytes.subarray(span.start - w.start, span.start - w.start + 4)];
    const text = head.map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');
    const hits = (await pageInvoke(page, 'hex_search', { pattern: head })) as { seq: number }[];
    const at = hits.findIndex((h) => h.seq === span.start);
    expect(at).toBeGreaterThanOrEqual(0);

    await page.click('[data-testid="hex-canvas"]', { position: { x: 300, y: 5 } });
    await page.keyboard.press('Control+f');
    const input = await page.waitForSelector('[data-testid="hex-search"] input');
    await input.fill(text);
    await input.press('Enter');
    await page.waitForSelector('[data-testid="hex-search"] .hx-hits');
    for (let i = 0; i < at; i++) await page.click('[data-testid="hex-search"] button[title="下一个"]');
    // more frames arrive meanwhile, so only the current index is fixed
    expect(await page.textContent('[data-testid="hex-search"] .hx-hits')).toMatch(new RegExp(`^${at + 1}/\\d+$`));
    expect(await page.isVisible('text=跟随最新 ↓')).toBe(true);
    await shot('hex-located');

    // the located frame sits half a page below the top of the view; on a busy machine the
    // view may not have drawn the located state yet, so select and ask for the menu again
    const openMenuAtLength = async () => {
      const box = await canvasBox();
      const rows = rowsOf(box.height);
      const total = ((await pageInvoke(page, 'hex_fetch', { start: 0, end: 0 })) as { total: number }).total;
      const viewEnd = Math.min(Math.max(span.start + Math.floor((rows * 16) / 2), 127), total - 1);
      const first = Math.max(0, viewEnd + 1 - rows * 16);
      const cell = (off: number) => ({
        x: box.x + 82 + 26 * ((off - first) % 16) + 8,
        y: box.y + 8 + 20 * Math.floor((off - first) / 16) + 10,
      });
      const len = cell(span.start + 3);
      await page.mouse.move(len.x, len.y);
      await page.mouse.down();
      await page.mouse.up();
      await page.mouse.click(len.x, len.y, { button: 'right' });
      return page.waitForSelector('[data-testid="hex-menu"]', { timeout: 3000 });
    };
    let menu = null;
    for (let attempt = 0; attempt < 5 && !menu; attempt++) {
      menu = await openMenuAtLength().catch(async () => {
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid="hex-menu"]', { state: 'detached' });
        return null;
      });
    }
    expect(menu).not.toBeNull();
    if (!menu) return;
    expect(await menu.textContent()).toContain(`选区 0x${(span.start + 3).toString(16)} ~ 0x${(span.start + 3).toString(16)} · 1 字节`);
    await page.hover('[data-testid="hex-menu"] .ctx-item:has-text("定义为字段")');
    await page.hover('[data-testid="hex-menu-tpl"]:has-text("E2E 姿态")');
    const item = await page.waitForSelector('.ctx-flyout .ctx-item:has-text("长度字段")');
    expect(await item.textContent()).toContain('偏移 3');
    await shot('hex-menu');
    await item.click();
    const t = await until(storedTemplate, (x) => x.fields.some((f) => f.role === 'length'));
    expect(t.fields.find((f) => f.role === 'length')).toMatchObject({ name: '长度', offset: 3, type: 'uint8', endian: 'little' });
    expect(await page.$('[data-testid="hex-menu"]')).toBeNull();
  });
});

const shownRows = () =>
  page.$$eval('[data-testid="panel-table"] .tbl-row', (els) =>
    els
      .map((r) => ({ i: Number((r as HTMLElement).dataset.row), cells: Array.from(r.children, (c) => c.textContent ?? '') }))
      .sort((a, b) => a.i - b.i),
  );
const rowCount = () =>
  page
    .$eval('[data-testid="panel-table"] .tbl-box', (el) => Math.round((parseFloat((el as HTMLElement).style.height) - 26) / 26))
    .catch(() => 0);
const headers = () => page.$$eval('[data-testid="panel-table"] .tbl-hlabel', (els) => els.map((e) => e.textContent ?? ''));

describe('frame table', () => {
  it('fills, sorts and filters', async () => {
    await until(rowCount, (n) => n >= 10);
    expect(await headers()).toEqual(['时间', '模板', 'E2E 姿态·功能码', 'E2E 姿态·ROL', 'E2E 姿态·长度', '状态']);
    await page.click('[data-testid="panel-table"] button[title="暂停刷新"]');
    await page.click('[data-testid="panel-table"] .tbl-hcell:has-text("时间")');
    await page.click('[data-testid="panel-table"] .tbl-hcell:has-text("时间")');
    const desc = await shownRows();
    const times = desc.map((r) => r.cells[0]);
    expect([...times].sort().reverse()).toEqual(times);
    await shot('table-sorted');
    await page.fill('[data-testid="panel-table"] .tbl-filter', '  zzz-none ');
    await page.waitForSelector('[data-testid="panel-table"] .empty-title');
    await page.fill('[data-testid="panel-table"] .tbl-filter', 'e2e');
    await page.waitForSelector('[data-testid="panel-table"] .tbl-row');
    await page.fill('[data-testid="panel-table"] .tbl-filter', '');
  });

  it('exports CSV and XLSX equal to the rows shown', async () => {
    const n = await rowCount();
    const shown = await shownRows();
    const fieldCount = (await headers()).length - 3;

    nextPath = path.join(dir, 'table.csv');
    await page.click('[data-testid="panel-table"] button[title="导出 CSV"]');
    await until(
      async () => fs.existsSync(nextPath),
      (x) => x,
    );
    const raw = fs.readFileSync(nextPath);
    expect([...raw.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const lines = raw.toString('utf8').slice(1).split('\r\n');
    expect(lines).toHaveLength(n + 1);
    expect(lines[0]).toBe('时间,模板,状态,E2E 姿态·功能码,E2E 姿态·ROL,E2E 姿态·长度');
    const csv = lines.map((l) => l.split(','));

    nextPath = path.join(dir, 'table.xlsx');
    await page.click('[data-testid="panel-table"] button[title="导出 Excel"]');
    await until(
      async () => fs.existsSync(nextPath) && fs.statSync(nextPath).size > 0,
      (x) => x,
    );
    const book = XLSX.read(fs.readFileSync(nextPath), { type: 'buffer' });
    expect(book.SheetNames).toEqual(['数据']);
    const xl = XLSX.utils.sheet_to_json<(string | number)[]>(book.Sheets['数据'], { header: 1, defval: '' });
    expect(xl.map((r) => r.map(String))).toEqual(csv);

    for (const r of shown) {
      const line = xl[r.i + 1];
      const screen = [r.cells[0], r.cells[1], ...r.cells.slice(2, 2 + fieldCount).map((c) => (c === '–' ? '' : c))];
      const file = [line[0], line[1], ...line.slice(3).map((v) => (typeof v === 'number' ? formatCellNumber(v) : v))];
      expect(file.map(String)).toEqual(screen);
      expect(r.cells.at(-1) === 'OK').toBe(line[2] === 'OK');
    }
    await page.click('[data-testid="panel-table"] button[title="继续刷新"]');
    expect(pageErrors).toEqual([]);
  });
});
