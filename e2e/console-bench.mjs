// The page under load: the demo source plus a loopback TCP flood of 2,000
// chunks/s for 10 s into the TCP client, with the console visible. Reports
// the page's frames per second and its long tasks (over 50 ms) from the
// browser's own timeline. BENCH_KIND=udp sends datagrams instead, which the
// back end hands on one by one, so the page sees every chunk.
// Run: node e2e/console-bench.mjs [executable]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import dgram from 'node:dgram';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';

const root = path.resolve(import.meta.dirname, '..');
const require = createRequire(path.join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const exe = process.argv[2] ?? process.env.VELKOR_EXE ?? path.join(root, 'build/velkor-rezu');
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const CHUNKS_PER_S = 2000;
const CHUNK = 64;
const UDP = process.env.BENCH_KIND === 'udp';

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-bench-'));
const proc = spawn(exe, ['--no-window', '--port', String(await freePort()), '--demo'], {
  stdio: ['ignore', 'pipe', 'inherit'],
  env: { ...process.env, HOME: profile, XDG_CONFIG_HOME: path.join(profile, 'config') },
});
const url = await new Promise((resolve) => readline.createInterface({ input: proc.stdout }).once('line', (l) => resolve(l.trim())));

let peer = null;
const server = net.createServer((s) => {
  peer = s;
  s.on('error', () => {});
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const tcpPort = server.address().port;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--enable-unsafe-swiftshader', '--use-angle=swiftshader'],
});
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
  await page.fill('[data-testid="remote-port"]', String(tcpPort));
}
await page.click('[data-testid="connect"]');
if (UDP) await new Promise((r) => setTimeout(r, 500));
else {
  await page.waitForFunction(() => document.querySelector('[data-testid="status-text"]')?.textContent?.startsWith('已连接'));
  while (!peer) await new Promise((r) => setTimeout(r, 20));
}

await page.evaluate(() => {
  const w = window;
  w.__bench = { frames: 0, long: [], start: performance.now() };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__bench.long.push(Math.round(e.duration));
  }).observe({ type: 'longtask', buffered: false });
  const tick = () => {
    w.__bench.frames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});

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
peer?.destroy();
udp?.close();
server.close();
proc.kill('SIGTERM');
fs.rmSync(profile, { recursive: true, force: true });

console.log(`flood (${UDP ? 'UDP datagrams' : 'TCP'}): ${sent} chunks of ${CHUNK} B in ${SECONDS} s (${(sent / SECONDS).toFixed(0)}/s) plus the demo`);
console.log(`page: ${r.fps.toFixed(1)} fps over ${r.seconds.toFixed(1)} s; long tasks > 50 ms: ${r.long.length}${r.long.length ? ` (${r.long.join(', ')} ms)` : ''}`);
console.log(`console nodes: ${r.nodes}; status bar: ${r.counters}`);
