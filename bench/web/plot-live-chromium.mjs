// The 2D plot live in chromium: 8 channels fed at 1 kHz each (30 s held
// beforehand, so each refresh hands the chart its 16,000-row limit), the panel
// mounted on its own at 1400 × 800. Measures frames per second, long tasks
// (over 50 ms), the panel's refresh work and the chart's setData and draw times
// per refresh.
// Run: node bench/web/plot-live-chromium.mjs [seconds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, root, webRequire } from './launch.mjs';

const { rolldown } = webRequire('rolldown');

const SECONDS = Number(process.argv[2] ?? 10);
const CHANNELS = 8;
const RATE = 1000;

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-plot-bench-'));
const bundle = await rolldown({
  input: path.join(root, 'bench/web/plotLiveEntry.tsx'),
  platform: 'browser',
  // the entry sits outside web/: bare imports resolve from the front end's packages
  resolve: { modules: [path.join(root, 'web/node_modules'), 'node_modules'] },
  transform: { define: { 'process.env.NODE_ENV': '"production"' } },
  plugins: [
    {
      name: 'timed-uplot-and-css',
      resolveId(id, importer) {
        if (id === 'uplot' && !importer?.endsWith('uplotTimed.ts')) return path.join(root, 'bench/web/uplotTimed.ts');
        return null;
      },
      load(id) {
        if (!id.endsWith('.css')) return null;
        const css = fs.readFileSync(id, 'utf8');
        return {
          code: `const s = document.createElement('style'); s.textContent = ${JSON.stringify(css)}; document.head.append(s);`,
          moduleType: 'js',
        };
      },
    },
  ],
});
await bundle.write({ dir: out, format: 'esm', entryFileNames: 'entry.js' });

const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 1440, height: 860 } });
await page.route('http://bench.test/**', (route) => {
  const file = path.join(out, new URL(route.request().url()).pathname);
  if (!file.startsWith(out) || !fs.existsSync(file)) return route.fulfill({ status: 404 });
  const type = file.endsWith('.js') ? 'text/javascript' : 'text/html';
  return route.fulfill({ status: 200, contentType: type, body: fs.readFileSync(file) });
});
fs.writeFileSync(
  path.join(out, 'index.html'),
  '<!doctype html><html><body style="margin:0"><div id="host" style="width:1400px;height:800px"></div></body></html>',
);
// no back end here: the page's link to it stays connecting, so nothing reacts to a refusal
await page.addInitScript(() => {
  globalThis.WebSocket = class {
    constructor() {
      this.readyState = 0;
    }
    send() {}
    close() {}
  };
});
const errors = [];
page.on('pageerror', (e) => errors.push(String(e)));
await page.goto('http://bench.test/index.html');

const result = await page.evaluate(
  async ({ SECONDS, CHANNELS, RATE }) => {
    const m = await import('/entry.js');
    m.mountPlot(document.getElementById('host'));
    const ids = m.addChannels(CHANNELS);
    const wave = (i, t) => Math.sin(t / 180 + i) * (50 + 10 * i) + Math.sin(t / 7) * 3;
    // 30 s held before the measurement: the chart's window is full from the start
    let clock = Date.now() - 30_000;
    const feedTo = (now) => {
      for (; clock < now; clock += 1000 / RATE) for (let i = 0; i < CHANNELS; i++) m.appendPlotSample(ids[i], clock, wave(i, clock));
    };
    feedTo(Date.now());
    const feed = setInterval(() => feedTo(Date.now()), 10);
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    await sleep(3000); // the chart built and the first refreshes done
    const times = globalThis.__chartTimes;
    times.setData.length = 0;
    times.draw.length = 0;
    times.points.length = 0;
    const buildsBefore = times.builds;
    m.refreshTimes.length = 0;
    const long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) long.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
    let frames = 0;
    let gaps = 0;
    let last = performance.now();
    let worst = 0;
    const tick = (t) => {
      frames++;
      worst = Math.max(worst, t - last);
      if (t - last > 50) gaps++;
      last = t;
      if (running) requestAnimationFrame(tick);
    };
    let running = true;
    requestAnimationFrame(tick);
    const t0 = performance.now();
    await sleep(SECONDS * 1000);
    running = false;
    clearInterval(feed);
    const s = (performance.now() - t0) / 1000;
    const stats = (a) => {
      const v = a.slice().sort((x, y) => x - y);
      const at = (p) => v[Math.floor((v.length - 1) * p)] ?? NaN;
      return { n: v.length, min: at(0), med: at(0.5), p90: at(0.9), max: at(1) };
    };
    const view = document.querySelector('[data-testid="plot-wrap"]')?.getAttribute('data-view');
    const held = m.getPlotColumns().x.length;
    return {
      rebuilds: times.builds - buildsBefore,
      held,
      fps: frames / s,
      worstFrame: worst,
      framesOver50: gaps,
      long,
      refresh: stats(m.refreshTimes),
      setData: stats(times.setData),
      draw: stats(times.draw),
      points: stats(times.points),
      view,
    };
  },
  { SECONDS, CHANNELS, RATE },
);
await browser.close();
fs.rmSync(out, { recursive: true, force: true });
if (errors.length) console.log('page errors:', errors);
const f = (st) =>
  `min ${st.min.toFixed(2)} / median ${st.med.toFixed(2)} / p90 ${st.p90.toFixed(2)} / max ${st.max.toFixed(2)} ms (${st.n} refreshes)`;
console.log(
  `plot live, ${CHANNELS} channels × ${RATE} Hz, ${SECONDS} s: ${result.fps.toFixed(1)} fps, worst frame gap ${result.worstFrame.toFixed(0)} ms, ` +
    `${result.framesOver50} gaps > 50 ms; long tasks > 50 ms: ${result.long.length}${result.long.length ? ` (${result.long.join(', ')} ms)` : ''}`,
);
console.log(
  `rows handed per refresh: median ${result.points.med}, max ${result.points.max} (merged rows held: ${result.held}); charts rebuilt while measuring: ${result.rebuilds}`,
);
console.log(`refresh (window, thinning, setData, y range) per refresh: ${f(result.refresh)}`);
console.log(`setData per refresh: ${f(result.setData)}`);
console.log(`chart draw per refresh: ${f(result.draw)}`);
