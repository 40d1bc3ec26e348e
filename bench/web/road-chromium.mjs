// The receive road into a real Chromium page: the real executable with the "ano-v7" and
// "wit-imu" presets installed through parser_set_rules, the loopback peer of road_bench
// sending demo traffic into the TCP client at a set rate, and a page of the program's own
// origin (not the program's page) that reads the channel and decodes every message with the page's decoder
// (web/shell/ipc/busDecode.ts). Per rate: rows decoded against the parser's counters, received
// bytes, channel bytes per received byte, frames per second, long tasks (over 50 ms) and the
// share of the run the page's main thread was busy (all tasks, and script alone; the rest is
// mostly the browser taking the WebSocket messages in).
// Run: node bench/web/road-chromium.mjs [executable]   ROAD_RATES="10,20,30,45,60" ROAD_SECONDS=4
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { executable, launchChromium, lines, root, startApp, transpile, watchFrames } from './launch.mjs';

const exe = executable();
const peerExe = path.join(path.dirname(exe), 'road_bench');
const RATES = (process.env.ROAD_RATES ?? '10,20,30,45,60').split(',').map(Number);
const SECONDS = Number(process.env.ROAD_SECONDS ?? 4);

const modules = { layout: transpile('web/shell/ipc/busLayout.ts'), decode: transpile('web/shell/ipc/busDecode.ts') };

const presets = JSON.parse(fs.readFileSync(path.join(root, 'tests/fixtures/presets.json'), 'utf8')).presets;
const rules = {
  templates: presets.filter((p) => p.key === 'ano-v7' || p.key === 'wit-imu').flatMap((p) => p.rules.templates),
};

const browser = await launchChromium();

async function runRate(rate) {
  const { url, stop } = await startApp(exe);
  const peer = spawn(peerExe, ['--peer', String(rate), String(SECONDS)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const peerLine = lines(peer.stdout);
  const peerPort = Number(await peerLine());

  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // the launch exchange sets the cookie and hands the main window's ticket to the program's
  // page, which keeps it in session storage; the measuring page is then a bare page of the same
  // origin (same tab, so the same session storage), so the program's own page neither pushes
  // its rules nor takes the channel over
  await page.goto(url);
  await page.waitForFunction(() => sessionStorage.getItem('velkor.windowTicket'));
  await page.goto(`${new URL(url).origin}/assets/road-bench`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const of = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { task: of('TaskDuration'), script: of('ScriptDuration') };
  };
  await page.evaluate(watchFrames);
  await page.evaluate(
    async ({ code, rules, peerPort }) => {
      const ticket = encodeURIComponent(sessionStorage.getItem('velkor.windowTicket') ?? '');
      const load = (js) => URL.createObjectURL(new Blob([js], { type: 'text/javascript' }));
      const layoutUrl = load(code.layout);
      const m = await import(load(code.decode.replace(/from '\.\/busLayout'/g, `from '${layoutUrl}'`)));
      const b = (window.__road = { rx: 0, rows: 0, total: 0, channel: 0, bad: 0, start: 0 });
      const ws = new WebSocket(`ws://${location.host}/ipc?window=main&ticket=${ticket}`);
      ws.binaryType = 'arraybuffer';
      let next = 1;
      const pending = new Map();
      const call = (cmd, args) =>
        new Promise((resolve, reject) => {
          const id = next++;
          pending.set(id, (msg) => ('err' in msg ? reject(new Error(String(msg.err))) : resolve(msg.ok)));
          ws.send(JSON.stringify({ id, cmd, args }));
        });
      ws.onmessage = (ev) => {
        if (typeof ev.data === 'string') {
          const msg = JSON.parse(ev.data);
          pending.get(msg.id)?.(msg);
          pending.delete(msg.id);
          return;
        }
        const buf = ev.data;
        b.channel += buf.byteLength;
        try {
          const kind = new Uint8Array(buf, 0, 1)[0];
          if (kind === m.BUS_RX) b.rx += m.decodeRxChunk(buf).bytes.length;
          else if (kind === m.BUS_FRAMES) {
            const batch = m.decodeFrameBatch(buf);
            b.rows += batch.rows.length;
            b.total = batch.total;
          }
        } catch {
          b.bad++;
        }
      };
      await new Promise((r) => (ws.onopen = r));
      await call('parser_set_rules', { rules });
      await call('ipc_subscribe', { channel: { __channel__: 1 } });
      b.start = performance.now();
      await call('open_net', {
        config: { kind: 'tcp-client', remoteHost: '127.0.0.1', remotePort: peerPort, localPort: 0 },
      });
    },
    { code: modules, rules, peerPort },
  );

  const busyBefore = await busy();
  const [, sentText, secsText] = (await peerLine()).split(' ');
  const sent = Number(sentText);
  // until the page decoded everything sent, or nothing moved for 3 s
  let last = -1;
  let moved = Date.now();
  let r;
  for (;;) {
    r = await page.evaluate(() => ({
      ...window.__road,
      frames: window.__bench.frames,
      long: window.__bench.long,
      watched: window.__bench.start,
      now: performance.now(),
    }));
    if (r.rx >= sent && r.rows === r.total) break;
    if (r.rx !== last) {
      last = r.rx;
      moved = Date.now();
    } else if (Date.now() - moved > 3000) break;
    await new Promise((res) => setTimeout(res, 50));
  }
  const busyAfter = await busy();
  const s = (r.now - r.start) / 1000;
  const share = (k) => `${Math.round(((busyAfter[k] - busyBefore[k]) / s) * 100)} %`;
  peer.stdin.end();
  await page.close();
  await stop();
  const lossless = r.rx === sent && r.rows === r.total && r.bad === 0;
  console.log(
    `${String(rate).padStart(4)} MB/s: sent ${(sent / 1e6).toFixed(1)} MB in ${Number(secsText).toFixed(1)} s | page rx ` +
      `${(r.rx / 1e6).toFixed(1)} MB, rows ${r.rows} of ${r.total} (${(r.rows / s / 1e6).toFixed(2)} M/s) | channel ` +
      `${r.rx ? (r.channel / r.rx).toFixed(2) : 0} B per received B | ${(r.frames / ((r.now - r.watched) / 1000)).toFixed(1)} fps, long tasks ` +
      `${r.long.length}${r.long.length ? ` (max ${Math.max(...r.long)} ms)` : ''} | main thread busy ${share('task')} ` +
      `(script ${share('script')}) | ${lossless ? 'lossless' : 'LOSS'}`,
  );
  return lossless;
}

let best = 0;
for (const rate of RATES) if (await runRate(rate)) best = Math.max(best, rate);
await browser.close();
console.log(`highest lossless rate tried: ${best} MB/s`);
