// The attitude and video views in chromium against the real executable.
// 1. The 3D attitude view at device pixel ratio 2: main-thread ms per drawn frame (WebGL
//    clears counted as frames) and CPU share while in sight, then with its tab behind
//    another one (out of sight: nothing should be drawn, CPU near 0).
// 2. The video view alone in the layout, fed 1 MB/s of about 20 kB JPEG images over a
//    loopback TCP link: the page's main-thread CPU share with the view and with no view
//    open, the back end's CPU share, and images cut.
// Run: node bench/web/attitude-video-chromium.mjs [executable]
import fs from 'node:fs';
import { executable, launchChromium, startApp, tcpPeer } from './launch.mjs';

const exe = executable();
const SECONDS = Number(process.env.BENCH_SECONDS ?? 5);
const STREAM_BPS = 1_000_000;

const step = (what) => process.stderr.write(`… ${what}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ticks = () => 100; // USER_HZ on Linux
function procCpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / ticks();
}

const { proc, url, stop } = await startApp(exe);
const link = await tcpPeer();
const browser = await launchChromium({ webgl: true });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 2 });
// every render of three.js starts with one clear: count them as drawn frames
await page.addInitScript(() => {
  window.__clears = 0;
  for (const C of [WebGLRenderingContext, WebGL2RenderingContext]) {
    const clear = C.prototype.clear;
    C.prototype.clear = function (...a) {
      window.__clears++;
      return clear.apply(this, a);
    };
  }
});
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
async function taskSeconds() {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}
async function measure(seconds) {
  const t0 = await taskSeconds();
  const c0 = await page.evaluate(() => window.__clears);
  const b0 = procCpuSeconds(proc.pid);
  const w0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - w0) / 1000;
  const task = (await taskSeconds()) - t0;
  const frames = (await page.evaluate(() => window.__clears)) - c0;
  const backend = procCpuSeconds(proc.pid) - b0;
  return { wall, task, frames, backend };
}
const pct = (x, wall) => `${((x / wall) * 100).toFixed(1)} %`;

async function openWorkspace(ws) {
  await page.goto(url);
  await page.evaluate((ws) => {
    const s = JSON.parse(localStorage.getItem('vs.settings') ?? '{}');
    localStorage.setItem('vs.settings', JSON.stringify({ ...s, workspace: ws }));
    localStorage.removeItem('vs.layout.v2');
  }, ws);
  await page.reload();
}

const results = {};
step('attitude view in sight');
await openWorkspace('attitude');
await page.click('.dv-tab:has-text("3D 姿态")');
await page.waitForSelector('[data-testid="panel-view3d"] [data-testid="v3d-canvas"] canvas', { timeout: 60_000 });
await sleep(2000);
const canvasSize = await page.$eval('[data-testid="v3d-canvas"] canvas', (c) => `${c.width} × ${c.height}`);
const seen = await measure(SECONDS);
step('attitude view behind another tab');
await page.click('.dv-tab:has-text("控制台")');
await sleep(1000);
const hidden = await measure(SECONDS);
results.attitude = {
  canvas: canvasSize,
  framesPerSecond: (seen.frames / seen.wall).toFixed(1),
  msPerFrame: seen.frames ? ((seen.task * 1000) / seen.frames).toFixed(2) : 'n/a',
  cpuInSight: pct(seen.task, seen.wall),
  framesOutOfSight: hidden.frames,
  cpuOutOfSight: pct(hidden.task, hidden.wall),
};

step('video view, 1 MB/s of 20 kB JPEG images');
await openWorkspace('video');
await page.waitForSelector('[data-testid="panel-video"]');
// only the video view stays: the console and hex view would measure themselves
for (;;) {
  const other = page.locator('.dv-tab').filter({ hasNotText: '图传' }).first();
  if (!(await other.count())) break;
  await other.locator('.dv-default-tab-action').click();
}
await page.click('[data-testid="iface-menu"]');
await page.click('[data-iface="tcp-client"]');
await page.fill('[data-testid="remote-host"]', '127.0.0.1');
await page.fill('[data-testid="remote-port"]', String(link.port));
await page.click('[data-testid="connect"]');
const peer = await link.accepted;
// a noise picture compresses badly: its JPEG is near 20 kB
const jpeg = Buffer.from(
  await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 180;
    c.height = 135;
    const g = c.getContext('2d');
    const d = g.createImageData(c.width, c.height);
    for (let i = 0; i < d.data.length; i++) d.data[i] = i % 4 === 3 ? 255 : (Math.random() * 256) | 0;
    g.putImageData(d, 0, 0);
    return c.toDataURL('image/jpeg', 0.85).split(',')[1];
  }),
  'base64',
);
const perSecond = Math.round(STREAM_BPS / jpeg.length);
let sending = true;
void (async () => {
  const gap = 1000 / perSecond;
  let next = performance.now();
  while (sending) {
    peer.write(jpeg);
    next += gap;
    await sleep(Math.max(0, next - performance.now()));
  }
})();
await sleep(2000);
const stat0 = await page.textContent('[data-testid="video-stat"]');
if (process.env.BENCH_PROFILE) await cdp.send('Profiler.enable').then(() => cdp.send('Profiler.start'));
const video = await measure(SECONDS);
if (process.env.BENCH_PROFILE) {
  // the functions with the most own time, for finding what the view spends on
  const { profile: prof } = await cdp.send('Profiler.stop');
  const self = new Map();
  const dt = new Map();
  prof.samples.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (prof.timeDeltas[i] ?? 0)));
  for (const n of prof.nodes) {
    const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (dt.get(n.id) ?? 0));
  }
  for (const [k, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) step(`${(us / 1000).toFixed(0).padStart(6)} ms  ${k}`);
}
const stat1 = await page.textContent('[data-testid="video-stat"]');
// the same stream with the video view closed too: the page's share without any view
await page.click('.dv-tab:has-text("图传") .dv-default-tab-action');
await page.waitForSelector('[data-testid="panel-video"]', { state: 'detached' });
await sleep(1000);
const without = await measure(SECONDS);
sending = false;
results.video = {
  jpegBytes: jpeg.length,
  imagesPerSecondSent: perSecond,
  statusLine: stat1,
  pageCpu: pct(video.task, video.wall),
  pageCpuWithNoView: pct(without.task, without.wall),
  backendCpu: pct(video.backend, video.wall),
  imagesCut: Number(/共 (\d+) 帧/.exec(stat1)?.[1] ?? 0) - Number(/共 (\d+) 帧/.exec(stat0)?.[1] ?? 0),
};

console.log(JSON.stringify(results, null, 2));
await browser.close();
link.close();
await stop();
