// The demo source's damaged frames against the real executable: with the flight-controller and
// gyro presets every damaged frame the demo sends shows as an error row and in the status bar's
// count, and still so with the text preset beside them, whose frames take any bytes and so tell
// no frame from noise. The demo restarts from its first tick for each count, so both counts
// read the same stream.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { decodeFrameBatch, decodeRxChunk, type FrameBatch, type FrameRow } from '../web/shell/ipc/busDecode';
import { BUS_FRAMES, BUS_RX } from '../web/shell/ipc/busLayout';
import {
  applyPresetFromMenu,
  channelDrained,
  frameBuffer,
  openAppPage,
  pageInvoke,
  ruleInstalls,
  saveShot,
  until,
  watchMainChannel,
  type AppPage,
} from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];
const received: Uint8Array[] = []; // each received chunk's bytes
const batches: FrameBatch[] = [];
const texts: string[] = [];
const installs = ruleInstalls();

beforeAll(async () => {
  opened = await openAppPage({
    pageErrors,
    onPage: (p) =>
      watchMainChannel(p, {
        sent: installs.sent,
        received: (b) => {
          if (typeof b === 'string') {
            texts.push(b);
            installs.received(b);
          } else if (b[0] === BUS_RX) {
            received.push(decodeRxChunk(frameBuffer(b)).bytes);
          } else if (b[0] === BUS_FRAMES) {
            batches.push(decodeFrameBatch(frameBuffer(b)));
          }
        },
      }),
    ready: ['[data-testid="panel-templates"]', '[data-testid="status-counters"]'],
  });
  page = opened.page;
});

afterAll(() => opened?.close());

interface SentFrame {
  bytes: number[];
  damaged: boolean;
}

/**
 * The demo's binary frames in the received bytes (from a tick's start), walked by their fixed
 * structure: a 0xAA frame by its length byte (its two running sums checked here), a 0x55 frame
 * of 11 bytes (its sum checked here); a text line runs to 0A.
 */
function binaryFrames(chunks: Uint8Array[]): SentFrame[] {
  const s = chunks.flatMap((c) => Array.from(c));
  const out: SentFrame[] = [];
  let p = 0;
  while (p < s.length) {
    if (s[p] === 0xaa || s[p] === 0x55) {
      const len = s[p] === 0xaa ? s[p + 3] + 6 : 11;
      const f = s.slice(p, p + len);
      if (f.length < len) break;
      let a = 0;
      let b = 0;
      for (const x of f.slice(0, s[p] === 0xaa ? len - 2 : len - 1)) {
        a = (a + x) & 0xff;
        b = (b + a) & 0xff;
      }
      out.push({ bytes: f, damaged: s[p] === 0xaa ? a !== f[len - 2] || b !== f[len - 1] : a !== f[len - 1] });
      p += len;
    } else {
      while (p < s.length && s[p] !== 0x0a) p++;
      p++;
    }
  }
  return out;
}

const sameBytes = (r: FrameRow, f: SentFrame) =>
  r.bytes !== undefined && r.bytes.length === f.bytes.length && f.bytes.every((x, i) => r.bytes![i] === x);

const statusCounters = () => page.$eval('[data-testid="status-counters"]', (el) => /帧 \d+\/错 \d+$/.exec(el.textContent ?? '')?.[0] ?? '');

/** Stops the demo and waits until the page's channel carried all of it. */
async function stopDemoAndDrain(): Promise<void> {
  await pageInvoke(page, 'demo_stop');
  await channelDrained(page, texts);
}

async function applyPreset(key: string, templates: number): Promise<void> {
  expect(await applyPresetFromMenu(page, installs, key, templates), `rules with ${templates} templates taken`).toBeDefined();
}

/**
 * Runs the demo from its first tick until it has sent `damaged` damaged frames, then lets the
 * link go quiet: the damaged frames it sent, those shown as error rows, the rows since the
 * start, and the status bar's count.
 */
async function countDamaged(damaged: number) {
  // the hex view's 清空: the store and every count on the page start again
  await page.click('.dv-tab:has-text("Hex 数据流")');
  await page.click('[data-testid="panel-hexview"] button[title="清空接收缓冲、帧归档与统计"]');
  await until(statusCounters, (t) => t === '帧 0/错 0');
  const rxFrom = received.length;
  const batchFrom = batches.length;
  await pageInvoke(page, 'demo_start');
  await until(
    async () => binaryFrames(received.slice(rxFrom)).filter((f) => f.damaged).length,
    (n) => n >= damaged,
    60_000,
  );
  await stopDemoAndDrain();
  const sent = binaryFrames(received.slice(rxFrom)).filter((f) => f.damaged);
  const rows = () => batches.slice(batchFrom).flatMap((b) => b.rows);
  const shown = () => sent.filter((f) => rows().some((r) => !r.valid && sameBytes(r, f))).length;
  // a failed check's verdict comes at the latest once the link is quiet
  await until(
    async () => shown(),
    (n) => n === sent.length,
    5_000,
  );
  const last = batches.at(-1)!;
  const status = await until(statusCounters, (t) => t === `帧 ${last.total}/错 ${last.errors}`);
  expect(status, 'the status bar counts the frames since the clear').toBe(`帧 ${last.total}/错 ${last.errors}`);
  return { sent: sent.length, shown: shown(), rows: rows(), status, errors: last.errors };
}

describe('damaged demo frames in the real parser', () => {
  it('shows every damaged frame as an error with the flight-controller and gyro presets', async () => {
    await stopDemoAndDrain();
    await applyPreset('ano-v7', 22);
    await applyPreset('wit-imu', 32);
    const c = await countDamaged(7);
    console.log(`binary presets: ${c.status}, ${c.shown} of ${c.sent} damaged frames shown as errors`);
    expect(c.sent).toBe(7);
    expect(c.shown).toBe(c.sent);
    expect(c.errors).toBeGreaterThanOrEqual(c.sent);
  });

  it('still shows every damaged frame as an error with the text preset beside them', async () => {
    await applyPreset('csv-delim', 33);
    const c = await countDamaged(7);
    console.log(`with the text preset: ${c.status}, ${c.shown} of ${c.sent} damaged frames shown as errors`);
    // the text template takes part: its lines are rows
    expect(c.rows.some((r) => r.valid && r.tplName === '逗号分隔·自适应数值')).toBe(true);
    expect(c.sent).toBe(7);
    expect(c.shown).toBe(c.sent);
    expect(c.errors).toBeGreaterThanOrEqual(c.sent);
    await saveShot(page, 'damaged-frames-with-text-preset');
    expect(pageErrors).toEqual([]);
  });
});
