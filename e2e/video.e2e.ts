// The video view against the real executable: JPEG images sent by a loopback TCP
// server, split across chunks and wrapped in noise, appear in the view, go into the
// strip, and the save button downloads the very bytes that were sent.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import net from 'node:net';
import type { Page } from 'playwright-core';
import { openAppPage, saveShot, until, type AppPage } from './support';

let opened: AppPage | undefined;
let page: Page;
let server: net.Server;
let peer: net.Socket | null = null;
const pageErrors: string[] = [];

const V = '[data-testid="panel-video"]';

beforeAll(async () => {
  server = net.createServer((s) => {
    peer = s;
    s.on('error', () => {});
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  // The workspace is stored before the page's first load. Changed in a page that is still
  // starting, it comes too late: that page builds its dock from the settings it read already
  // and stores that layout, which the next load restores, without the video panel.
  opened = await openAppPage({
    args: [],
    viewport: { width: 1300, height: 820 },
    pageErrors,
    storage: { 'vs.settings': { workspace: 'video' } },
    ready: [V],
  });
  page = opened.page;
});

afterAll(async () => {
  peer?.destroy();
  await new Promise((r) => server?.close(r));
  await opened?.close();
});

/** A real JPEG made by the browser's encoder: a coloured square with a number. */
async function makeJpeg(label: string, hue: number): Promise<Buffer> {
  const b64 = await page.evaluate(
    ([label, hue]) => {
      const c = document.createElement('canvas');
      c.width = 160;
      c.height = 120;
      const g = c.getContext('2d')!;
      g.fillStyle = `hsl(${hue} 70% 45%)`;
      g.fillRect(0, 0, 160, 120);
      g.fillStyle = '#fff';
      g.font = 'bold 48px sans-serif';
      g.fillText(label, 40, 80);
      return c.toDataURL('image/jpeg', 0.9).split(',')[1];
    },
    [label, hue] as const,
  );
  return Buffer.from(b64, 'base64');
}

const stat = () => page.textContent(`${V} [data-testid="video-stat"]`).then((t) => t ?? '');
const shownDecoded = () =>
  page
    .$eval(`${V} [data-testid="video-frame"]`, (el) => ({ src: (el as HTMLImageElement).src, w: (el as HTMLImageElement).naturalWidth }))
    .catch(() => null);

describe('video view', () => {
  it('connects to the loopback server', async () => {
    expect(await page.textContent(V)).toContain('等待图传数据');
    await page.click('[data-testid="iface-menu"]');
    await page.click('[data-iface="tcp-client"]');
    await page.waitForSelector('[data-testid="remote-port"]');
    await page.fill('[data-testid="remote-host"]', '127.0.0.1');
    await page.fill('[data-testid="remote-port"]', String((server.address() as net.AddressInfo).port));
    await page.click('[data-testid="connect"]');
    await until(
      async () => peer,
      (p) => p !== null,
    );
  });

  it('shows JPEG images sent in pieces and downloads the shown one as the same bytes', async () => {
    const images = [await makeJpeg('1', 10), await makeJpeg('2', 130), await makeJpeg('3', 250)];
    // noise, the first image split inside its start marker, the others in one write
    peer!.write(Buffer.concat([Buffer.from([0x00, 0x13, 0xff]), images[0].subarray(0, 1)]));
    await until(stat, (t) => t.length > 0);
    peer!.write(images[0].subarray(1, 200));
    peer!.write(Buffer.concat([images[0].subarray(200), Buffer.from([0x55, 0xaa])]));
    await until(stat, (t) => / 共 1 帧 /.test(t));
    peer!.write(Buffer.concat([images[1], Buffer.from([0x00]), images[2]]));
    const t = await until(stat, (s) => / 共 3 帧 /.test(s));
    expect(t).toMatch(new RegExp(`^\\d+\\.\\d FPS · 共 3 帧 · ${images[2].length} B$`));
    expect(await page.locator(`${V} .video-thumb-btn`).count()).toBe(3);
    const shown = await until(shownDecoded, (v) => v !== null && v.w === 160);
    expect(shown!.src).toMatch(/^blob:/);
    await saveShot(page, 'video-live');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`${V} [data-testid="video-save"]`)]);
    expect(download.suggestedFilename()).toMatch(/^frame_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.jpg$/);
    expect(fs.readFileSync((await download.path())!).equals(images[2])).toBe(true);

    // looking back at the first image and saving gives the first image's bytes
    await page.locator(`${V} .video-thumb-btn`).first().click();
    await page.waitForSelector(`${V} [data-testid="video-lookback"]`);
    const [older] = await Promise.all([page.waitForEvent('download'), page.click(`${V} [data-testid="video-save"]`)]);
    expect(fs.readFileSync((await older.path())!).equals(images[0])).toBe(true);
    await saveShot(page, 'video-lookback');
    expect(pageErrors).toEqual([]);
  });
});
