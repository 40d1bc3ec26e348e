// The 3D attitude view in the program's own window (its own Chromium and launch flags, under
// an X server without a GPU) with the demo source: with the WIT preset applied and the attitude
// workspace open, choosing the angle template binds roll, pitch and yaw by name, the status
// line follows the decoded angles and the WebGL drawing shows a model that turns.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppWindow, type AppWindow, reloadWithStorage, until, saveShot } from './support';

let opened: AppWindow | undefined;
let page: Page;
const pageErrors: string[] = [];

const shot = (name: string) => saveShot(page, name);

beforeAll(async () => {
  opened = await openAppWindow({
    args: ['--demo'],
    pageErrors,
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

const V = '[data-testid="panel-view3d"]';
const hud = () => page.textContent(`${V} [data-testid="v3d-hud"]`).then((t) => t ?? '');
const angles = (t: string) => (t.match(/-?\d+\.\d/g) ?? []).map(Number);

/** How many distinct colours the drawing area shows, read from a screenshot of it. */
async function drawnColours(): Promise<{ colours: number; png: Buffer }> {
  const png = await page.locator(`${V} [data-testid="v3d-canvas"] canvas`).screenshot();
  const colours = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d')!;
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const seen = new Set<number>();
    for (let i = 0; i < d.length; i += 16) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return seen.size;
  }, png.toString('base64'));
  return { colours, png };
}

describe('3D attitude view', () => {
  it('binds the WIT angle fields by name and turns the model with the decoded frames', async () => {
    if (!(await page.$('[data-testid="tpl-demo"].danger-btn'))) await page.click('[data-testid="tpl-demo"]');
    await page.click('[data-testid="tpl-preset"]');
    await page.click('[data-testid="tpl-preset-menu"] [data-preset="wit-imu"]');
    await page.waitForSelector('[data-testid="tpl-preset-menu"]', { state: 'detached' });

    // the attitude workspace holds the 3D view
    await reloadWithStorage(
      page,
      () => {
        const s = JSON.parse(localStorage.getItem('vs.settings') ?? '{}');
        localStorage.setItem('vs.settings', JSON.stringify({ ...s, workspace: 'attitude' }));
        localStorage.removeItem('vs.layout.v2');
      },
      null,
    );
    await page.click('.dv-tab:has-text("3D 姿态")');
    await page.waitForSelector(`${V} [data-testid="v3d-canvas"] canvas`, { timeout: 30_000 });
    expect(await page.$(`${V} [data-testid="v3d-error"]`)).toBeNull();
    expect(await hud()).toBe('等待姿态数据…');

    const tplId = await page.$eval(
      `${V} [data-testid="v3d-template"]`,
      (el) => [...(el as HTMLSelectElement).options].find((o) => o.textContent?.includes('角度'))?.value ?? '',
    );
    expect(tplId).not.toBe('');
    await page.selectOption(`${V} [data-testid="v3d-template"]`, tplId);
    for (const k of ['roll', 'pitch', 'yaw']) {
      const title = await page.getAttribute(`${V} [data-testid="v3d-bind-${k}"]`, 'title');
      expect(title).toMatch(/角度 · /);
    }
    const cfg = await page.evaluate(() => JSON.parse(localStorage.getItem('vs.attitude') ?? '{}'));
    expect(cfg).toMatchObject({ templateId: tplId, mode: 'euler', order: 'ZYX', roll: { tplId }, pitch: { tplId }, yaw: { tplId } });

    const first = await until(hud, (t) => /^R -?\d+\.\d°  P -?\d+\.\d°  Y -?\d+\.\d°$/.test(t));
    expect(first).toMatch(/^R -?\d+\.\d°  P -?\d+\.\d°  Y -?\d+\.\d°$/);
    const later = await until(hud, (t) => t !== first && angles(t).length === 3, 10_000);
    expect(later).not.toBe(first);
    for (const a of angles(later)) expect(Math.abs(a)).toBeLessThanOrEqual(180);
    // the status line shows the same angles as the templates panel's live legend
    const legend = (name: string) =>
      page.$$eval(
        '[data-testid="tpl-legend-item"]',
        (els, n) => {
          const el = els.find((e) => e.textContent?.includes(n));
          return Number.parseFloat(el?.querySelector('[data-testid="tpl-value"]')?.textContent ?? 'NaN');
        },
        name,
      );
    const pair = await until(
      async () => [angles(await hud()), [await legend('横滚 Roll'), await legend('俯仰 Pitch'), await legend('航向 Yaw')]] as const,
      ([h, l]) => h.length === 3 && h.every((v, i) => Math.abs(v - l[i]) < 0.06),
      10_000,
    );
    // the status line rounds to one decimal, the legend to more: they may differ by half a step
    pair[0].forEach((v, i) => expect(Math.abs(v - pair[1][i])).toBeLessThan(0.06));

    const a = await drawnColours();
    expect(a.colours).toBeGreaterThan(20);
    // the rotors spin and the angles move: a later picture differs
    const b = await until(drawnColours, (d) => !d.png.equals(a.png), 10_000);
    expect(b.png.equals(a.png)).toBe(false);
    await shot('attitude-live');
  });

  it('switches to the cube and keeps the choice across a reload', async () => {
    await page.selectOption(`${V} [data-testid="v3d-model"]`, 'cube');
    await page.reload();
    await page.click('.dv-tab:has-text("3D 姿态")');
    await page.waitForSelector(`${V} [data-testid="v3d-canvas"] canvas`, { timeout: 30_000 });
    expect(await page.inputValue(`${V} [data-testid="v3d-model"]`)).toBe('cube');
    await until(hud, (t) => t.startsWith('R '));
    expect((await drawnColours()).colours).toBeGreaterThan(20);
    await shot('attitude-cube');
    expect(pageErrors).toEqual([]);
  });

  it('shows the detailed model from the embedded file', async () => {
    const head = await page.evaluate(async () => {
      const r = await fetch('/models/CesiumDrone.glb');
      const b = new DataView(await r.arrayBuffer());
      return { status: r.status, magic: b.getUint32(0, true), length: b.byteLength };
    });
    expect(head).toMatchObject({ status: 200, magic: 0x46546c67 });
    expect(head.length).toBeGreaterThan(10_000);
    const before = (await drawnColours()).png;
    await page.selectOption(`${V} [data-testid="v3d-model"]`, 'cesium');
    await page.waitForSelector(`${V} [data-testid="v3d-heading"]`);
    const after = await until(drawnColours, (d) => !d.png.equals(before) && d.colours > 20, 30_000);
    expect(after.colours).toBeGreaterThan(20);
    expect(await page.$(`${V} [data-testid="v3d-load-msg"]`)).toBeNull();
    await shot('attitude-detailed');
  });

  it('a stored custom model whose file is gone says so and shows the built-in quadcopter', async () => {
    await reloadWithStorage(
      page,
      () => {
        localStorage.setItem('vs.3d.custom', JSON.stringify({ name: 'gone.glb', path: '/nonexistent/velkor/gone.glb' }));
        localStorage.setItem('vs.3d.sel', 'custom');
      },
      null,
    );
    await page.click('.dv-tab:has-text("3D 姿态")');
    const msg = await until(
      () => page.textContent(`${V} [data-testid="v3d-load-msg"]`).catch(() => null),
      (t) => !!t,
      30_000,
    );
    expect(msg).toMatch(/^模型加载失败：.+（已回退内置四轴）$/);
    expect(await page.inputValue(`${V} [data-testid="v3d-model"]`)).toBe('custom');
    await page.waitForSelector(`${V} [data-testid="v3d-canvas"] canvas`);
    expect((await drawnColours()).colours).toBeGreaterThan(20);
    await shot('attitude-missing-custom');
    expect(pageErrors).toEqual([]);
  });
});
