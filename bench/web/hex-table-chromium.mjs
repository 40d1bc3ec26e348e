// The hex view and the frame table in chromium against the real executable.
// 1. A 1 MB/s loopback TCP stream into the TCP client with the hex view
//    following it: the bytes its hex_fetch answers carry per second (they
//    should be the visible window plus the margin, not the stream).
// 2. A flood of short frames of one template until the table holds 50,000
//    rows, then the table paused and scrolled by the wheel for a few seconds:
//    frames per second and long tasks (over 50 ms) from the browser's timeline.
// Run: node bench/web/hex-table-chromium.mjs [executable]
import { executable, launchChromium, startApp, tcpPeer, watchFrames } from './launch.mjs';

const exe = executable();
const STREAM_SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const STREAM_BPS = 1_000_000;
const ROWS = 50_000;
const SCROLL_SECONDS = 5;

const step = (what) => process.stderr.write(`… ${what}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { url, stop } = await startApp(exe);
const link = await tcpPeer();
const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });

// hex_fetch calls and the size of their answers, as they cross the socket
const fetchIds = new Set();
const fetched = { calls: 0, wire: 0, bytes: 0, counting: false };
page.on('websocket', (ws) => {
  if (!ws.url().includes('/ipc?window=main')) return;
  ws.on('framesent', (f) => {
    if (typeof f.payload !== 'string') return;
    const m = JSON.parse(f.payload);
    if (m.cmd === 'hex_fetch') fetchIds.add(m.id);
  });
  ws.on('framereceived', (f) => {
    if (typeof f.payload !== 'string' || !fetched.counting) return;
    const m = JSON.parse(f.payload);
    if (!fetchIds.has(m.id)) return;
    fetchIds.delete(m.id);
    fetched.calls++;
    fetched.wire += f.payload.length;
    const b64 = m.ok?.bytes ?? '';
    fetched.bytes += Math.floor((b64.length * 3) / 4);
  });
});

step('page');
await page.goto(url);
await page.waitForSelector('[data-testid="status-counters"]');
await page.locator('.dv-tab', { hasText: '控制台' }).first().click();
await page.click('[data-testid="iface-menu"]');
await page.click('[data-iface="tcp-client"]');
await page.fill('[data-testid="remote-port"]', String(link.port));
await page.click('[data-testid="connect"]');
await page.waitForFunction(() => document.querySelector('[data-testid="status-text"]')?.textContent?.startsWith('已连接'));
const peer = await link.accepted;
await page.locator('.dv-tab', { hasText: 'Hex 数据流' }).first().click();
const box = await (await page.waitForSelector('[data-testid="hex-canvas"]')).boundingBox();
const rows = Math.max(1, Math.floor((box.height - 18) / 20));

/** Writes `bps` bytes a second in 10 ms steps for `seconds`, cycling `pattern`. */
async function flood(pattern, bps, seconds) {
  const step = Buffer.alloc(Math.ceil(bps / 100 / pattern.length) * pattern.length);
  for (let i = 0; i < step.length; i++) step[i] = pattern[i % pattern.length];
  const t0 = Date.now();
  let sent = 0;
  while (Date.now() - t0 < seconds * 1000) {
    const due = ((Date.now() - t0) / 1000) * bps;
    while (sent < due) {
      peer.write(step);
      sent += step.length;
    }
    await sleep(10);
  }
  return sent;
}

step('stream');
const text = Buffer.from(Array.from({ length: 90 }, (_, i) => 0x20 + i));
fetched.counting = true;
const t0 = Date.now();
const streamed = await flood(text, STREAM_BPS, STREAM_SECONDS);
const streamS = (Date.now() - t0) / 1000;
fetched.counting = false;
const windowBytes = rows * 16 + 2 * 1024;

// a template for frames AA 55 03 02 lo hi 00 00 (length 2 at byte 3, plus 6)
const template = {
  id: 'bench-att',
  name: '姿态',
  color: '#4e9cef',
  enabled: true,
  boundary: {
    mode: 'lengthField',
    headerBytes: [0xaa],
    lengthOffset: 3,
    lengthSize: 1,
    lengthEndian: 'little',
    lengthAdjust: 6,
    maxLength: 64,
  },
  fields: [
    { id: 'fn', name: '功能码', role: 'id', offset: 2, type: 'uint8', endian: 'little', color: '#f0883e', disc: [3] },
    { id: 'rol', name: 'ROL', role: 'data', offset: 4, type: 'int16', endian: 'little', color: '#3fb950', scale: 0.01 },
  ],
};
step('template');
await page.evaluate((tpl) => {
  const dt = new DataTransfer();
  const envelope = JSON.stringify({ kind: 'velkor-templates', version: 1, data: { templates: [tpl] } });
  dt.items.add(new File([envelope], 'bench.json', { type: 'application/json' }));
  const target = document.querySelector('.dv-content-container') ?? document.body;
  const fire = (type) => target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
  fire('dragenter');
  fire('dragover');
  window.__benchDrop = () => fire('drop');
}, template);
await page.waitForSelector('[data-testid="drop-mask"]');
await page.evaluate(() => window.__benchDrop());
await page.waitForSelector('[data-testid="drop-mask"]', { state: 'detached' });
await page.locator('.dv-tab', { hasText: '数据表格' }).first().click();
await page.waitForSelector('[data-testid="panel-table"] .tbl-limit');
await page.selectOption('[data-testid="panel-table"] .tbl-limit', String(ROWS));
const frames = [];
for (let i = 0; i < 997; i++) frames.push(0xaa, 0x55, 0x03, 0x02, i & 0xff, (i >> 8) & 0x7f, 0, 0);
const tableRows = () =>
  page.$eval('[data-testid="panel-table"] .tbl-box', (el) => Math.round((parseFloat(el.style.height) - 26) / 26)).catch(() => 0);
step('fill');
const f0 = Date.now();
while ((await tableRows()) < ROWS && Date.now() - f0 < 60_000) await flood(Buffer.from(frames), 160_000, 1);
const filled = await tableRows();
const fillS = (Date.now() - f0) / 1000;
await page.click('[data-testid="panel-table"] button[title="暂停刷新"]');
await sleep(500);

step('scroll');
const area = await (await page.$('[data-testid="panel-table"] .tbl-area')).boundingBox();
await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
await page.evaluate(watchFrames);
await page.evaluate(() => {
  // scroll the table from the top by whole screens on every frame
  const el = document.querySelector('[data-testid="panel-table"] .tbl-area');
  el.scrollTop = 0;
});
const s0 = Date.now();
let wheels = 0;
while (Date.now() - s0 < SCROLL_SECONDS * 1000) {
  await page.mouse.wheel(0, 600);
  wheels++;
}
const scroll = await page.evaluate(() => {
  const b = window.__bench;
  const s = (performance.now() - b.start) / 1000;
  const el = document.querySelector('[data-testid="panel-table"] .tbl-area');
  return { fps: b.frames / s, seconds: s, long: b.long, top: el.scrollTop, rowsBuilt: el.querySelectorAll('.tbl-row').length };
});

await browser.close();
link.close();
await stop();

console.log(
  `stream: ${streamed} B in ${streamS.toFixed(1)} s (${(streamed / streamS / 1e6).toFixed(2)} MB/s) into the TCP client, hex view following, ${rows} rows visible`,
);
console.log(
  `hex_fetch: ${(fetched.calls / streamS).toFixed(1)} calls/s, ${(fetched.bytes / streamS / 1e3).toFixed(1)} kB/s of bytes ` +
    `(${(fetched.wire / streamS / 1e3).toFixed(1)} kB/s on the wire); one window (visible rows ± 1,024 B) is ${windowBytes} B`,
);
console.log(`table: ${filled} rows after ${fillS.toFixed(1)} s of frames; paused and scrolled by ${wheels} wheel steps of 600 px`);
console.log(
  `table scroll: ${scroll.fps.toFixed(1)} fps over ${scroll.seconds.toFixed(1)} s, scrolled to ${Math.round(scroll.top)} px, ` +
    `${scroll.rowsBuilt} rows built; long tasks > 50 ms: ${scroll.long.length}${scroll.long.length ? ` (${scroll.long.join(', ')} ms)` : ''}`,
);
