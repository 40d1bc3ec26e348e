// The frame counts on screen against the real executable with the demo source: the status bar,
// the hex view's counters and the template list count the same frames from the same moment (the
// page's start, or the last 清空), so they still agree after a template is added (new rules start
// the parser's own counters afresh), and 清空 sets every one of them, and the frame canvas's
// archive, to 0 at once. Each count says in its tooltip what it counts and since when.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  applyPresetFromMenu,
  channelDrained,
  openAppPage,
  ruleInstalls,
  saveShot,
  until,
  watchRuleInstalls,
  type AppPage,
} from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];
const texts: string[] = [];
const installs = ruleInstalls();

beforeAll(async () => {
  opened = await openAppPage({
    pageErrors,
    onPage: (p) => watchRuleInstalls(p, installs, texts),
    ready: ['[data-testid="panel-templates"]', '[data-testid="status-counters"]', '[data-testid="fc-archive"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

const T = '[data-testid="panel-templates"]';

/** Every count on screen at one moment (the frame canvas's archive only while its tab shows). */
async function counts() {
  return page.evaluate((tpl) => {
    const status = document.querySelector('[data-testid="status-counters"]') as HTMLElement;
    let ok = 0;
    let err = 0;
    // as the list writes them: "611" or "611 / 错19"
    for (const el of document.querySelectorAll(`${tpl} [data-testid="tpl-group-row"] > [data-testid="tpl-count"]`)) {
      const m = /^(\d+)(?: \/ 错(\d+))?$/.exec(el.textContent ?? '');
      ok += Number(m?.[1] ?? NaN);
      err += Number(m?.[2] ?? 0);
    }
    const hex = document.querySelector('.hx-counters')?.textContent ?? '';
    const hexCounts = /帧 (\d+) · 错帧 (\d+)/.exec(hex);
    return {
      status: /帧 \d+\/错 \d+$/.exec(status.textContent ?? '')?.[0] ?? '',
      frames: Number(status.dataset.frames),
      errors: Number(status.dataset.errors),
      list: { frames: ok + err, errors: err },
      hex: hexCounts ? { frames: Number(hexCounts[1]), errors: Number(hexCounts[2]) } : null,
      archive: document.querySelector('[data-testid="fc-archive"]')?.textContent ?? '',
    };
  }, T);
}

async function applyPreset(key: string, templates: number): Promise<void> {
  expect(await applyPresetFromMenu(page, installs, key, templates), `rules with ${templates} templates taken`).toBeDefined();
}

/** Stops the demo from the panel's switch and waits until the page's channel carried all of it. */
async function stopDemo(): Promise<void> {
  await page.click(`${T} [data-testid="tpl-demo"]`);
  await page.waitForSelector(`${T} [data-testid="tpl-demo"]:not(.danger-btn)`);
  await channelDrained(page, texts);
}

/** Waits for the counts to stand still (the demo stopped, the last verdicts given). */
const stillCounts = async () => {
  let last = '';
  return until(
    async () => {
      const c = await counts();
      const now = JSON.stringify(c);
      const same = now === last;
      last = now;
      await page.waitForTimeout(400);
      return same ? c : null;
    },
    (c) => c !== null,
  );
};

describe('frame counts', () => {
  it('agree with each other after a template is added, and start again together on 清空', async () => {
    if (!(await page.$(`${T} [data-testid="tpl-demo"].danger-btn`))) await page.click(`${T} [data-testid="tpl-demo"]`);
    await applyPreset('ano-v7', 22);
    await applyPreset('wit-imu', 32);
    await applyPreset('csv-delim', 33);
    await until(counts, (c) => c.list.frames > 200, 30_000);
    await applyPreset('modbus-rtu', 35);
    await until(counts, (c) => c.list.frames > 400, 30_000);
    await stopDemo();
    const added = (await stillCounts())!;
    await saveShot(page, 'frame-counts-after-template-added');
    console.log(
      `after a template was added: status ${added.status}, list ${added.list.frames}/${added.list.errors}, canvas "${added.archive}"`,
    );
    // soft, as the rest: a run shows every disagreement at once
    expect.soft({ frames: added.frames, errors: added.errors }).toEqual(added.list);
    expect.soft(added.list.errors).toBeGreaterThan(0);
    expect.soft(added.status).toBe(`帧 ${added.list.frames}/错 ${added.list.errors}`);

    // the tooltips say what each count counts and since when
    const title = (sel: string) => page.getAttribute(sel, 'title');
    expect.soft(await title('[data-testid="status-counters"]')).toMatch(/本页自打开或上次「清空」起.*模板列表各行的计数加起来就是它/);
    expect.soft(await title(`${T} [data-testid="tpl-count"]`)).toMatch(/本页自打开或上次「清空」起/);
    expect.soft(await title('[data-testid="fc-archive"]')).toMatch(/帧画布存放的有效帧数.*自本面板打开或上次清空起/);
    const droppedTitle = await page.$$eval('[data-testid="fc-archive"] .fc-flt', (els) =>
      els.find((e) => e.textContent?.startsWith('滤'))?.getAttribute('title'),
    );
    expect.soft(droppedTitle).toMatch(/^滤：落在各模板自己的帧之外的字节数.*不是丢失或损坏的字节$/);

    await page.click('.dv-tab:has-text("Hex 数据流")');
    const hex = (await counts()).hex;
    expect.soft(hex).toEqual(added.list);
    expect.soft(await title('.hx-counters')).toBe(await title('[data-testid="status-counters"]'));
    await page.click('[data-testid="panel-hexview"] button[title="清空接收缓冲、帧归档与统计"]');
    await page.click('.dv-tab:has-text("帧画布")');
    const cleared = await until(counts, (c) => c.frames === 0 && c.list.frames === 0 && c.archive.startsWith('0 帧'), 5_000);
    await saveShot(page, 'frame-counts-after-clear');
    console.log(`after 清空: status ${cleared.status}, list ${cleared.list.frames}/${cleared.list.errors}, canvas "${cleared.archive}"`);
    expect.soft(cleared.status).toBe('帧 0/错 0');
    expect.soft(cleared.list).toEqual({ frames: 0, errors: 0 });
    expect.soft(cleared.archive).toMatch(/^0 帧 · 0 B$/);
    expect(pageErrors).toEqual([]);
  });
});
