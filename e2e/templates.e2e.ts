// The preset templates against the real executable with the demo source: the
// ANO V7 and WIT sets reach the parser through the template store (a dropped
// template file, as the import adds them), every frame's checksum verdict
// agrees with a check made here, the counters add up, and the rules come back
// after a reload.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { decodeFrameBatch, type FrameBatch, type FrameRow } from '../web/shell/ipc/busDecode';
import type { FrameTemplate } from '../web/views/templates/ruleModel';
import { dropFiles, frameBuffer, openAppPage, ruleInstalls, type AppPage, ROOT, until, watchMainChannel } from './support';

const BUS_FRAMES = 1;

// The rules the store pushes for each preset, as the front end's tests wrote them.
const PRESETS = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests/fixtures/presets.json'), 'utf8')) as {
  presets: { key: string; rules: { templates: FrameTemplate[] } }[];
};
const presetTemplates = (key: string) => PRESETS.presets.find((p) => p.key === key)!.rules.templates;
const APPLIED = [...presetTemplates('ano-v7'), ...presetTemplates('wit-imu')];

let opened: AppPage | undefined;
let page: Page;
const batches: FrameBatch[] = [];
const pageErrors: string[] = [];
const installs = ruleInstalls();

beforeAll(async () => {
  opened = await openAppPage({
    pageErrors,
    onPage: (p) =>
      watchMainChannel(p, {
        sent: installs.sent,
        received: (b) => {
          if (typeof b === 'string') return installs.received(b);
          if (b[0] !== BUS_FRAMES) return;
          batches.push(decodeFrameBatch(frameBuffer(b)));
        },
      }),
    ready: ['[data-testid="status-counters"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

const counters = () =>
  page.$eval('[data-testid="status-counters"]', (el) => {
    const m = /(\d+)\/\D*(\d+)$/.exec(el.textContent ?? '');
    return { frames: Number(el.getAttribute('data-frames')), errors: m ? Number(m[2]) : -1 };
  });

const storedRules = () =>
  page.evaluate(() => {
    const t = localStorage.getItem('vs.rules');
    return t ? (JSON.parse(t) as { templates: FrameTemplate[] }) : null;
  });

/** The check of ANO V7 (two running sums) or WIT (low byte of the sum) made here, not by the parser. */
function checksumHolds(row: FrameRow): boolean {
  const b = row.bytes!;
  if (row.tplName.startsWith('V7·')) {
    let a = 0;
    let s = 0;
    for (let i = 0; i < b.length - 2; i++) {
      a = (a + b[i]) & 0xff;
      s = (s + a) & 0xff;
    }
    return a === b[b.length - 2] && s === b[b.length - 1];
  }
  let sum = 0;
  for (let i = 0; i < b.length - 1; i++) sum = (sum + b[i]) & 0xff;
  return sum === b[b.length - 1];
}

/** The batches since the parser took the presets: the first one with a preset row, and all after it. */
function batchesWithPresets(from: number): FrameBatch[] {
  const list = batches.slice(from);
  const first = list.findIndex((b) => b.rows.some((r) => r.tplName.startsWith('V7·') || r.tplName.startsWith('WIT·')));
  return first < 0 ? [] : list.slice(first);
}

function expectSoundFrames(list: FrameBatch[]): void {
  const rows = list.flatMap((b) => b.rows);
  const names = new Set(rows.filter((r) => r.valid).map((r) => r.tplName));
  for (const n of ['V7·0x03欧拉姿态', 'V7·0x30GPS 定位', 'WIT·0x51加速度', 'WIT·0x52角速度', 'WIT·0x53角度']) expect(names).toContain(n);
  for (const r of rows) {
    expect(r.bytes, r.tplName).toBeDefined();
    expect({ tpl: r.tplName, valid: r.valid }).toEqual({ tpl: r.tplName, valid: checksumHolds(r) });
  }
  // each batch's counters grow by its own rows: nothing counted twice, nothing lost
  for (let i = 1; i < list.length; i++) {
    const [a, b] = [list[i - 1], list[i]];
    expect(b.total - a.total).toBe(b.rows.length);
    expect(b.errors - a.errors).toBe(b.rows.filter((r) => !r.valid).length);
  }
}

describe('preset templates in the real parser', () => {
  it('decodes the demo frames with the ANO V7 and WIT presets', async () => {
    const envelope = JSON.stringify({ kind: 'velkor-templates', version: 1, data: { templates: APPLIED } });
    const mark = batches.length;
    expect((await dropFiles(page, [{ name: 'presets.json', text: envelope }])).text).toBe(`已导入 ${APPLIED.length} 个协议模板（副本）`);

    const stored = await until(storedRules, (r) => (r?.templates.length ?? 0) === APPLIED.length);
    expect(stored!.templates.map((t) => t.name)).toEqual(APPLIED.map((t) => t.name));
    expect(stored!.templates.every((t) => t.presetKey === 'ano-v7' || t.presetKey === 'wit-imu')).toBe(true);

    await until(
      async () => batchesWithPresets(mark).length,
      (n) => n >= 40,
    );
    expectSoundFrames(batchesWithPresets(mark));
    const c = await until(counters, (v) => v.errors === batches.at(-1)!.errors);
    expect(c.frames).toBeGreaterThan(40);
    expect(c.errors).toBe(batches.at(-1)!.errors);
  });

  it('keeps the rules over a reload and pushes them again', async () => {
    const before = (await storedRules())!.templates.map((t) => t.id);
    const sent = installs.mark();
    installs.forgetAnswers();
    await page.reload();
    await page.waitForSelector('[data-testid="status-counters"]');
    const push = await until(
      async () => installs.takenSince(sent),
      (p) => p !== undefined,
    );
    expect(push!.ids).toEqual(before);
    // the parser restarts its counters on every install: count from the batches after this one
    const mark = batches.length;
    await until(
      async () => batchesWithPresets(mark).length,
      (n) => n >= 20,
    );
    expectSoundFrames(batchesWithPresets(mark));
    expect((await storedRules())!.templates.map((t) => t.id)).toEqual(before);
    expect((await until(counters, (v) => v.frames > 20)).frames).toBeGreaterThan(20);
    expect(pageErrors).toEqual([]);
  });
});
