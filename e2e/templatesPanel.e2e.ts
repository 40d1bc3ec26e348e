// The templates panel and the properties editor against the real executable
// with the demo source: a preset applied from the panel shows live values in
// the legend, a scale edited in the properties panel changes the decoded
// value, a cluster goes out through the save dialog (answered by the test
// setting) and comes back in as copies, and the splitter survives a reload.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { dropFiles, openAppPage, type AppPage, reloadWithStorage, until, saveShot } from './support';

let opened: AppPage | undefined;
let page: Page;
let dir: string;
const pageErrors: string[] = [];
const exportPath = () => path.join(dir, 'cluster.json');

const shot = (name: string) => saveShot(page, name);

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-tplpanel-e2e-'));
  opened = await openAppPage({
    env: { VELKOR_TEST_DIALOG_ANSWER: exportPath() },
    pageErrors,
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
});

afterAll(async () => {
  await opened?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const P = '[data-testid="panel-templates"]';
const legendValues = () =>
  page.$$eval(`${P} [data-testid="tpl-legend-item"]`, (els) =>
    els.map((e) => [e.getAttribute('data-field'), e.querySelector('[data-testid="tpl-value"]')?.textContent ?? '']),
  );
const groupNames = () => page.$$eval(`${P} [data-testid="tpl-group-name"]`, (els) => els.map((e) => e.textContent));

describe('templates panel and properties editor', () => {
  it('starts empty and applies a preset from its menu; the legend shows live values', async () => {
    await shot('templates-empty');
    expect(await page.textContent(`${P} .empty-title`)).toBe('尚无协议模板');
    await page.click('[data-testid="tpl-new"]');
    await page.click('[data-testid="new-protocol"] [data-mode="cluster"]');
    await shot('new-protocol-cluster');
    await page.click('[data-testid="new-protocol"] .npd-foot .btn:not(.primary)');
    await page.waitForSelector('[data-testid="new-protocol"]', { state: 'detached' });
    if (!(await page.$('[data-testid="tpl-demo"].danger-btn'))) await page.click('[data-testid="tpl-demo"]');
    await page.click('[data-testid="tpl-preset"]');
    await page.waitForSelector('[data-testid="tpl-preset-menu"]');
    await shot('templates-preset-menu');
    await page.click('[data-testid="tpl-preset-menu"] [data-preset="wit-imu"]');
    await page.waitForSelector('[data-testid="tpl-preset-menu"]', { state: 'detached' });
    expect(await groupNames()).toEqual(['维特 WIT 陀螺仪 10 帧型']);
    const values = await until(legendValues, (v) => v.filter(([, text]) => text !== '--').length >= 3);
    expect(values.filter(([, text]) => text !== '--').length).toBeGreaterThanOrEqual(3);
    const counts = await until(
      () => page.textContent(`${P} [data-testid="tpl-count"]`),
      (t) => Number.parseInt(t ?? '0', 10) > 0,
    );
    expect(Number.parseInt(counts ?? '0', 10)).toBeGreaterThan(0);
    await page.click(`${P} [data-testid="tpl-chevron"]`);
    await shot('templates-live');
  });

  it('a scale and bias set in the properties panel change the decoded value', async () => {
    const [fieldId] = (await legendValues()).find(([, text]) => text !== '--')!;
    await page.click(`${P} [data-testid="tpl-legend-item"][data-field="${fieldId}"]`);
    await page.click(`${P} [data-testid="tpl-summary"] button`);
    await page.waitForSelector('[data-testid="prop-template"]');
    await shot('properties-template');
    await page.click(`${P} [data-testid="tpl-legend-item"][data-field="${fieldId}"]`);
    await page.waitForSelector('[data-testid="prop-field"]');
    await page.fill('[data-testid="prop-scale"]', '0');
    await page.press('[data-testid="prop-scale"]', 'Enter');
    await page.fill('[data-testid="prop-bias"]', '7,25');
    await page.press('[data-testid="prop-bias"]', 'Enter');
    const v = await until(
      () => page.textContent(`${P} [data-testid="tpl-legend-item"][data-field="${fieldId}"] [data-testid="tpl-value"]`),
      (t) => (t ?? '').startsWith('7.25'),
    );
    expect(v).toMatch(/^7\.25/);
    await shot('properties-field');
  });

  it('answers a placement refusal or question with either button and keeps what was confirmed', async () => {
    const ax = `${P} [data-testid="tpl-legend-item"]:has(.tpl-name:text-is("WIT·0x51加速度·AX"))`;
    const fieldId = await page.getAttribute(ax, 'data-field');
    const storedAx = () =>
      page.evaluate((id) => {
        const templates = JSON.parse(localStorage.getItem('vs.rules') ?? '{"templates":[]}').templates as {
          fields: { id: string; offset: number; type: string; size?: number | null }[];
        }[];
        return templates.flatMap((t) => t.fields).find((f) => f.id === id)!;
      }, fieldId);
    await page.click(ax);
    await page.waitForSelector('[data-testid="prop-field"]');
    const commit = async (box: 'offset' | 'type', value: string) => {
      if (box === 'type') await page.selectOption('[data-testid="prop-type"]', value);
      else {
        await page.fill('[data-testid="prop-offset"]', value);
        await page.press('[data-testid="prop-offset"]', 'Enter');
      }
      return (await page.waitForSelector('[data-testid="prop-confirm"]')).textContent();
    };
    // past the 11-byte frame it is refused; offset 3 and a 4-byte text run into AY
    const steps: [box: 'offset' | 'type', value: string, says: string, button: string][] = [
      ['offset', '40', '无法修改', 'prop-confirm-cancel'],
      ['offset', '3', '是否继续', 'prop-confirm-cancel'],
      ['type', 'ascii', '是否继续', 'prop-confirm-cancel'],
      ['type', 'ascii', '是否继续', 'prop-confirm-ok'],
    ];
    for (const [box, value, says, button] of steps) {
      expect(await commit(box, value)).toContain(says);
      if (button === 'prop-confirm-ok') await shot('properties-question');
      await page.click(`[data-testid="${button}"]`);
      await page.waitForSelector('[data-testid="prop-confirm"]', { state: 'detached' });
      expect(await page.$$('.crash-box')).toHaveLength(0);
      expect(await page.$('[data-testid="prop-field"]')).not.toBeNull();
      if (button === 'prop-confirm-cancel') expect(await storedAx()).toMatchObject({ offset: 2, type: 'int16' });
    }
    expect(await until(storedAx, (f) => f.type === 'ascii')).toMatchObject({ offset: 2, type: 'ascii', size: 4 });
    expect(await page.inputValue('[data-testid="prop-type"]')).toBe('ascii');
    await shot('properties-confirmed');
  });

  it('exports the cluster through the save dialog and imports it back as copies', async () => {
    await page.click(`${P} [data-testid="tpl-group-row"]`, { button: 'right' });
    await page.waitForSelector('[data-testid="tpl-menu"]');
    await shot('templates-cluster-menu');
    await page.click('[data-testid="tpl-menu"] button:has-text("导出此簇 JSON…")');
    const note = await page.waitForSelector('[data-testid="tpl-note"]');
    expect(await note.textContent()).toBe('已导出「维特 WIT 陀螺仪」（10 个帧型）');
    const env = JSON.parse(fs.readFileSync(exportPath(), 'utf8'));
    expect(env).toMatchObject({ kind: 'velkor-templates', version: 1 });
    expect(env.data.templates).toHaveLength(10);
    const { text } = await dropFiles(page, [{ name: 'cluster.json', text: JSON.stringify(env) }]);
    expect(text).toBe('已导入 10 个协议模板（副本）');
    expect(await groupNames()).toEqual(['维特 WIT 陀螺仪 20 帧型']);
    const names = await page.evaluate(() =>
      (JSON.parse(localStorage.getItem('vs.rules') ?? '{}').templates ?? []).map((t: { name: string }) => t.name),
    );
    expect(names.slice(10).every((n: string) => / \(2\)$/.test(n))).toBe(true);
  });

  it('keeps the splitter position across a reload', async () => {
    const sp = (await page.$(`${P} [data-testid="tpl-splitter"]`))!;
    const box = (await sp.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + 120, { steps: 5 });
    await page.mouse.up();
    const stored = await page.evaluate(() => localStorage.getItem('vs.tplSplitPct'));
    expect(Number(stored)).toBeGreaterThan(0.12);
    expect(Number(stored)).toBeLessThanOrEqual(0.85);
    const basis = () => page.$eval(`${P} [data-testid="tpl-list"]`, (el) => (el as HTMLElement).style.flexBasis);
    const before = await basis();
    await page.reload();
    await page.waitForSelector(`${P} [data-testid="tpl-list"]`);
    expect(await basis()).toBe(before);
    expect(await page.evaluate(() => localStorage.getItem('vs.tplSplitPct'))).toBe(stored);
    await shot('templates-after-reload');
  });

  it('shows its texts in English after a language switch', async () => {
    await reloadWithStorage(
      page,
      () => {
        const s = JSON.parse(localStorage.getItem('vs.settings') ?? '{}');
        localStorage.setItem('vs.settings', JSON.stringify({ ...s, locale: 'en' }));
      },
      null,
    );
    await page.waitForSelector(`${P} .tpl-title`);
    expect(await page.textContent(`${P} .tpl-title`)).toBe('Protocol Templates');
    expect(await groupNames()).toEqual(['维特 WIT 陀螺仪 20 types']);
    await page.click(`${P} [data-testid="tpl-summary"] button`);
    await page.waitForSelector('[data-testid="prop-template"]');
    await shot('templates-english');
    expect(pageErrors).toEqual([]);
  });
});
