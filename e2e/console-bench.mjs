// The page under load: the demo source plus a loopback TCP flood of 2,000
// chunks/s for 10 s into the TCP client, with the console visible. Reports
// the page's frames per second and its long tasks (over 50 ms) from the
// browser's own timeline. BENCH_KIND=udp sends datagrams instead, which the
// back end hands on one by one, so the page sees every chunk.
// Run: node e2e/console-bench.mjs [executable]
import dgram from 'node:dgram';
import { executable, freePort, launchChromium, startApp, tcpPeer, watchFrames } from '../bench/web/launch.mjs';

const exe = executable();
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const CHUNKS_PER_S = 2000;
const CHUNK = 64;
const UDP = process.env.BENCH_KIND === 'udp';

const { url, stop } = await startApp(exe, ['--demo']);
const link = await tcpPeer();
const browser = await launchChromium({ webgl: true });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
await page.goto(url);
await page.locator('.dv-tab', { hasText: '控制台' }).first().click();
await page.waitForSelector('[data-testid="console-view"]');
await page.click('[data-testid="iface-menu"]');
let udpPort = 0;
let udp = null;
if (UDP) {
  udpPort = await freePort();
  udp = dgram.createSocket('udp4');
  await new Promise((r) => udp.bind(0, '127.0.0.1', r));
  await page.click('[data-iface="udp"]');
  await page.fill('[data-testid="remote-port"]', String(udp.address().port));
  await page.fill('[data-testid="local-port"]', String(udpPort));
} else {
  await page.click('[data-iface="tcp-client"]');
  await page.fill('[data-testid="remote-port"]', String(link.port));
}
await page.click('[data-testid="connect"]');
let peer = null;
if (UDP) await new Promise((r) => setTimeout(r, 500));
else {
  await page.waitForFunction(() => document.querySelector('[data-testid="status-text"]')?.textContent?.startsWith('已连接'));
  peer = await link.accepted;
}

await page.evaluate(watchFrames);

// 2,000 chunks per second, written in 10 ms steps of 20 chunks each
const chunk = Buffer.alloc(CHUNK);
for (let i = 0; i < CHUNK; i++) chunk[i] = 0x20 + (i % 90);
let sent = 0;
const t0 = Date.now();
await new Promise((resolve) => {
  const timer = setInterval(() => {
    const due = Math.floor(((Date.now() - t0) / 1000) * CHUNKS_PER_S);
    while (sent < due) {
      if (UDP) udp.send(chunk, udpPort, '127.0.0.1');
      else peer.write(chunk);
      sent++;
    }
    if (Date.now() - t0 >= SECONDS * 1000) {
      clearInterval(timer);
      resolve();
    }
  }, 10);
});

const r = await page.evaluate(() => {
  const b = window.__bench;
  const s = (performance.now() - b.start) / 1000;
  return {
    fps: b.frames / s,
    seconds: s,
    long: b.long,
    nodes: document.querySelector('[data-testid="console-view"]').childNodes.length,
    counters: document.querySelector('[data-testid="status-counters"]').textContent,
  };
});
await browser.close();
udp?.close();
link.close();
await stop();

console.log(`flood (${UDP ? 'UDP datagrams' : 'TCP'}): ${sent} chunks of ${CHUNK} B in ${SECONDS} s (${(sent / SECONDS).toFixed(0)}/s) plus the demo`);
console.log(`page: ${r.fps.toFixed(1)} fps over ${r.seconds.toFixed(1)} s; long tasks > 50 ms: ${r.long.length}${r.long.length ? ` (${r.long.join(', ')} ms)` : ''}`);
console.log(`console nodes: ${r.nodes}; status bar: ${r.counters}`);
