// A burst of Modbus RTU frames from a loopback peer into the TCP client link, shown in a real
// page: whatever the back end had to drop on the way to the page, the status bar and the
// templates panel end on the back end's totals, and the status bar and the table say how many
// frames were not shown; a page fed at a pace it keeps up with shows none skipped. The true
// totals are on screen while the page is still reading what the back end queued for it, and
// what the views show as current (legend values, the frame canvas's frame, the plot's newest
// point) is the stream's last frame, not one from before what was dropped.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import net from 'node:net';
import type { Page } from 'playwright-core';
import { BUS_FRAMES, BUS_PREVIEW, BUS_TOTALS, decodeFrameBatch, decodeTotals } from '../web/shell/ipc/busDecode';
import {
  dropFiles,
  frameBuffer,
  frameCanvasBytes,
  openAppPage,
  recordFrameCanvasTexts,
  type AppPage,
  pageInvoke,
  saveShot,
  until,
  watchMainChannel,
} from './support';

const FRAME = 25;

function crc16Modbus(b: Uint8Array, n: number): number {
  let crc = 0xffff;
  for (let i = 0; i < n; i++) {
    crc ^= b[i];
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

/**
 * Read answers 01 03 14, the frame's number (u32 little-endian: its bytes never form the
 * header), eight registers, the CRC; every hundredth frame's CRC is wrong.
 */
function burst(frames: number): Buffer {
  const out = Buffer.alloc(frames * FRAME);
  for (let i = 0; i < frames; i++) {
    const f = out.subarray(i * FRAME, (i + 1) * FRAME);
    f[0] = 0x01;
    f[1] = 0x03;
    f[2] = 0x14;
    f.writeUInt32LE(i, 3);
    for (let k = 7; k < 23; k++) f[k] = 0x20 + ((i * 7 + k) % 90);
    let crc = crc16Modbus(f, 23);
    if (i % 100 === 99) crc ^= 0x5a5a;
    f[23] = crc & 0xff;
    f[24] = crc >>> 8;
  }
  return out;
}

const TEMPLATE = {
  id: 'e2e-modbus',
  name: 'Modbus 读回应',
  color: '#d29922',
  enabled: true,
  boundary: { mode: 'fixedLength', headerBytes: [1, 3, 0x14], fixedLength: 25, maxLength: 64, discs: [] },
  checksum: { algo: 'crc16_modbus', coverageStart: 0, coverageEnd: -2, endian: 'little' },
  fields: [
    { id: 'no', name: '帧号', role: 'data', offset: 3, type: 'uint32', endian: 'little', color: '#e5534b' },
    ...Array.from({ length: 8 }, (_, k) => ({
      id: `reg${k}`,
      name: `寄存器${k}`,
      role: 'data',
      offset: 7 + 2 * k,
      type: 'uint16',
      endian: 'big',
      color: '#4e9cef',
    })),
  ],
};

interface Run {
  opened: AppPage;
  page: Page;
  peer: net.Socket;
  server: net.Server;
  /** rows of the frame batches that reached the page */
  got: Watch;
}

/** The frame number a burst's frame carries, from its bytes. */
const frameNo = (bytes: readonly number[]) => bytes[3] + bytes[4] * 0x100 + bytes[5] * 0x10000 + bytes[6] * 0x1000000;

interface Watch {
  rows: number;
  /** stream offset of the newest frame that reached the page */
  lastSeq: number;
  /** received bytes the newest in-order totals (not a preview) that reached the page count */
  inOrderRx: number;
  /** when a preview counting `previewRx` received bytes first reached the page */
  previewAt: Map<number, number>;
  rulesCall: number | null;
  rulesAnswered: boolean;
}

async function start(): Promise<Run> {
  const got: Watch = { rows: 0, lastSeq: -1, inOrderRx: 0, previewAt: new Map(), rulesCall: null, rulesAnswered: false };
  const opened = await openAppPage({
    args: [],
    viewport: { width: 1400, height: 900 },
    onPage: (p) => {
      void p.addInitScript(recordFrameCanvasTexts);
      watchMainChannel(p, {
        sent: (text) => {
          const m = JSON.parse(text) as { id?: number; cmd?: string };
          if (m.cmd === 'parser_set_rules' && text.includes('e2e-modbus')) got.rulesCall = m.id ?? null;
        },
        received: (payload) => {
          if (typeof payload === 'string') {
            if (got.rulesCall !== null && (JSON.parse(payload) as { id?: number }).id === got.rulesCall) got.rulesAnswered = true;
            return;
          }
          if (payload[0] !== BUS_FRAMES && payload[0] !== BUS_TOTALS && payload[0] !== BUS_PREVIEW) return;
          const buf = frameBuffer(payload);
          if (payload[0] === BUS_TOTALS) got.inOrderRx = Math.max(got.inOrderRx, decodeTotals(buf).rxBytes);
          else if (payload[0] === BUS_PREVIEW) {
            const rx = decodeTotals(buf).rxBytes;
            if (!got.previewAt.has(rx)) got.previewAt.set(rx, Date.now());
          } else {
            const rows = decodeFrameBatch(buf).rows;
            got.rows += rows.length;
            if (rows.length) got.lastSeq = rows[rows.length - 1].seq;
          }
        },
      });
    },
    ready: ['[data-testid="status-counters"]', '[data-testid="panel-table"]', '[data-testid="panel-templates"]'],
  });
  const page = opened.page;
  const envelope = JSON.stringify({ kind: 'velkor-templates', version: 1, data: { templates: [TEMPLATE] } });
  await dropFiles(page, [{ name: 'modbus.json', text: envelope }]);
  // the page pushes its rules 250 ms after the drop; the back end cuts with them once answered
  expect(
    await until(
      async () => got.rulesAnswered,
      (v) => v,
    ),
  ).toBe(true);
  await plotAgainstFrameNo(page);
  const server = net.createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const accepted = new Promise<net.Socket>((r) => server.once('connection', r));
  const port = (server.address() as net.AddressInfo).port;
  await pageInvoke(page, 'open_net', {
    config: { kind: 'tcp-client', remoteHost: '127.0.0.1', remotePort: port, localPort: 0, localHost: '0.0.0.0' },
  });
  const peer = await accepted;
  return { opened, page, peer, server, got };
}

/** Plots a register against the frame number, so that the plot's newest x is the newest point's frame number. */
async function plotAgainstFrameNo(page: Page): Promise<void> {
  for (const field of ['no', 'reg0']) await page.click(`[data-testid="tpl-legend-item"][data-field="${field}"] [data-testid="tpl-eye"]`);
  const over = (await (await page.waitForSelector('[data-testid="panel-plot2d"] .u-over')).boundingBox())!;
  await page.mouse.click(over.x + over.width / 2, over.y + over.height / 2, { button: 'right' });
  await page.click('[data-testid="plot-menu-x"]');
  await page.click('.ctx-flyout .ctx-item:has-text("·帧号")');
}

/** What the views show as current: the legend's frame number, the frame canvas's frame and the plot's newest point. */
const shownAsCurrent = async (page: Page) => ({
  legend: Number(await page.textContent('[data-testid="tpl-legend-item"][data-field="no"] [data-testid="tpl-value"]')),
  canvas: frameNo((await frameCanvasBytes(page)).map((b) => Number.parseInt(b, 16))),
  plot: Number((await page.getAttribute('[data-testid="plot-wrap"]', 'data-view'))?.split(',')[2] ?? NaN),
});

async function stop(run: Run | undefined): Promise<void> {
  if (!run) return;
  run.peer.destroy();
  run.server.close();
  await run.opened.close();
}

const counters = (page: Page) =>
  page.$eval('[data-testid="status-counters"]', (e) => ({
    frames: Number(e.getAttribute('data-frames')),
    errors: Number(e.getAttribute('data-errors')),
    rx: Number(e.getAttribute('data-rx')),
  }));
const skippedShown = (page: Page, testid: string, attr: string) =>
  page.evaluate(([id, a]) => Number(document.querySelector(`[data-testid="${id}"]`)?.getAttribute(a) ?? 0), [testid, attr] as const);
const templateCount = (page: Page) => page.$eval('[data-testid="tpl-count"]', (e) => e.textContent ?? '');

/** Notes in the page when the status bar first shows these frames and bytes (what a user sees, not when a poll got to it). */
const watchShownAt = (page: Page, frames: number, rx: number) =>
  page.evaluate(
    ([f, r]) => {
      const w = window as unknown as { __shownAt?: number };
      delete w.__shownAt;
      const el = document.querySelector('[data-testid="status-counters"]')!;
      const mo = new MutationObserver(() => {
        if (Number(el.getAttribute('data-frames')) === f && Number(el.getAttribute('data-rx')) === r) {
          w.__shownAt = Date.now();
          mo.disconnect();
        }
      });
      mo.observe(el, { attributes: true });
    },
    [frames, rx] as const,
  );
const shownAt = (page: Page) => page.evaluate(() => (window as unknown as { __shownAt?: number }).__shownAt ?? NaN);

/** Sends the stream in pieces, `pause` ms apart (0: all at once). */
async function send(peer: net.Socket, bytes: Buffer, piece: number, pause: number): Promise<void> {
  for (let at = 0; at < bytes.length; at += piece) {
    const ok = peer.write(bytes.subarray(at, at + piece));
    if (!ok) await new Promise((r) => peer.once('drain', r));
    if (pause) await new Promise((r) => setTimeout(r, pause));
  }
}

describe('a burst into a page that cannot keep up', () => {
  let run: Run | undefined;
  beforeAll(async () => {
    run = await start();
  }, 60_000);
  afterAll(() => stop(run));

  it('shows the true totals while it still reads the backlog, then says how many frames were not shown', async () => {
    const { page, peer, got } = run!;
    const frames = 200_000;
    const bytes = burst(frames);
    const tplTrue = `${frames - frames / 100} / 错${frames / 100}`;
    await watchShownAt(page, frames, bytes.length);
    await send(peer, bytes, bytes.length, 0);
    const burstEnd = Date.now();
    // status bar and templates panel: the back end's totals, before the page has read what they count
    const shownTrue = await until(
      async () => ({ ...(await counters(page)), tpl: await templateCount(page) }),
      (c) => c.frames === frames && c.rx === bytes.length && c.tpl === tplTrue,
      120_000,
    );
    const trueAt = Date.now();
    const inOrderRxThen = got.inOrderRx;
    const rowsThen = got.rows;
    await saveShot(page, 'slow-page-during');
    expect(shownTrue).toEqual({ frames, errors: frames / 100, rx: bytes.length, tpl: tplTrue });
    expect(inOrderRxThen).toBeLessThan(bytes.length);
    // once the backlog is read: the same figures, and the status bar and the table count what
    // the page did not get
    expect(
      await until(
        async () => got.inOrderRx,
        (n) => n === bytes.length,
        120_000,
      ),
    ).toBe(bytes.length);
    const readAt = Date.now();
    const missed = frames - got.rows;
    expect(
      await until(
        () => skippedShown(page, 'status-skipped', 'data-frames'),
        (n) => n === missed,
        20_000,
      ),
    ).toBe(missed);
    expect(
      await until(
        () => skippedShown(page, 'tbl-skipped', 'data-skipped'),
        (n) => n === missed,
        20_000,
      ),
    ).toBe(missed);
    expect(
      await until(
        () => skippedShown(page, 'fc-skipped', 'data-skipped'),
        (n) => n === missed,
        20_000,
      ),
    ).toBe(missed);
    expect(await counters(page)).toEqual({ frames, errors: frames / 100, rx: bytes.length });
    expect(await templateCount(page)).toBe(tplTrue);
    // what was dropped is older than what is shown as current: the stream's last frame reached
    // the page, and the views show the last valid one (the very last has a bad CRC)
    expect(got.lastSeq).toBe((frames - 1) * FRAME);
    const last = frames - 2;
    const current = await until(
      () => shownAsCurrent(page),
      (c) => c.legend === last && c.canvas === last && c.plot === last,
    );
    expect(current).toEqual({ legend: last, canvas: last, plot: last });
    await saveShot(page, 'slow-page-after');
    console.log(
      `slow page: ${got.rows} of ${frames} frames reached it, ${missed} shown as not shown; true totals on screen ` +
        `${trueAt - burstEnd} ms after the burst was sent (${rowsThen} frames read by then; the preview that counts ` +
        `all of it reached the page ${(got.previewAt.get(bytes.length) ?? NaN) - burstEnd} ms after; the status bar ` +
        `showed the true totals ${(await shownAt(page)) - burstEnd} ms after), ` +
        `the backlog read ${readAt - burstEnd} ms after it`,
    );
  }, 240_000);
});

describe('a page fed at a pace it keeps up with', () => {
  let run: Run | undefined;
  beforeAll(async () => {
    run = await start();
  }, 60_000);
  afterAll(() => stop(run));

  it('shows no skipped frames', async () => {
    const { page, peer, got } = run!;
    const frames = 20_000;
    const bytes = burst(frames);
    await watchShownAt(page, frames, bytes.length);
    await send(peer, bytes, 10 * FRAME * 20, 20);
    const burstEnd = Date.now();
    const end = await until(
      () => counters(page),
      (c) => c.frames === frames && c.rx === bytes.length,
      60_000,
    );
    const trueAt = Date.now();
    expect(end).toEqual({ frames, errors: frames / 100, rx: bytes.length });
    // the totals may be shown before the last frames are read: a preview goes ahead of them
    expect(
      await until(
        async () => got.rows,
        (n) => n === frames,
        60_000,
      ),
    ).toBe(frames);
    expect(await page.$('[data-testid="status-skipped"]')).toBeNull();
    expect(await page.$('[data-testid="tbl-skipped"]')).toBeNull();
    console.log(
      `paced page: ${got.rows} of ${frames} frames reached it; true totals on screen ${trueAt - burstEnd} ms after the ` +
        `last piece was sent (the status bar showed them ${(await shownAt(page)) - burstEnd} ms after)`,
    );
  }, 120_000);
});
