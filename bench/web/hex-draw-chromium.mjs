// The hex view's redraw in chromium: 60 visible rows with 200,000 frame spans
// held (two templates alternating, every byte inside a frame, some in fields),
// drawn on a real 2D canvas.
// Run: node bench/web/hex-draw-chromium.mjs [--against <git revision>]
// Timed twice: 300 redraws back to back, and 150 redraws one per animation
// frame as the panel draws (the page then also composites between them).
// With --against, the redraw of that revision (its hexDraw.ts and hexModel.ts)
// is timed too, alternating with the working tree's in the same page, so both
// see the same machine load; and both draw a few scenes (selection, search
// hits, the current hit, a located frame, the history label, at two pixel
// ratios) whose pixels are compared.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { launchChromium, root, webRequire } from './launch.mjs';

const { rolldown } = webRequire('rolldown');

const DRAW = path.join(root, 'web/views/hex/hexDraw.ts');
const MODEL = path.join(root, 'web/views/hex/hexModel.ts');
const at = process.argv.indexOf('--against');
const against = at > 0 ? process.argv[at + 1] : null;

const atRevision = (file) => execFileSync('git', ['show', `${against}:${path.relative(root, file)}`], { cwd: root, encoding: 'utf8' });

/** The redraw module as page code; `sources` replaces files' texts (other imports still resolve beside them). */
async function bundle(sources = new Map()) {
  const plugins = [{ name: 'files-at-revision', load: (id) => sources.get(path.resolve(id)) ?? null }];
  const b = await rolldown({ input: DRAW, platform: 'browser', plugins });
  const { output } = await b.generate({ format: 'esm' });
  return output[0].code;
}
const codes = [await bundle()];
if (against) codes.push(await bundle(new Map([DRAW, MODEL].map((f) => [f, atRevision(f)]))));

const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 900, height: 1300 } });
const result = await page.evaluate(async (codes) => {
  const mods = [];
  for (const code of codes) mods.push(await import(URL.createObjectURL(new Blob([code], { type: 'text/javascript' }))));
  const SPANS = 200_000;
  const LEN = 16;
  const total = SPANS * LEN;
  const spans = [];
  for (let i = 0; i < SPANS; i++) spans.push({ start: i * LEN, len: LEN, tplId: i % 2 ? 'b' : 'a', valid: i % 50 !== 7 });
  const reach = new Float64Array(SPANS);
  for (let i = 0; i < SPANS; i++) reach[i] = spans[i].start + LEN;
  const tpl = (id, color) => ({
    id,
    name: id,
    color,
    enabled: true,
    boundary: { mode: 'fixedLength', headerBytes: [0xaa] },
    fields: [{ id: id + 'f', name: 'x', role: 'data', offset: 4, type: 'float32', endian: 'little', color: '#3fb950' }],
  });
  const templates = new Map([
    ['a', tpl('a', '#4e9cef')],
    ['b', tpl('b', '#d29922')],
  ]);
  const h = 18 + 60 * 20;
  const w = 820;
  const cv = document.createElement('canvas');
  cv.width = w;
  cv.height = h;
  document.body.appendChild(cv);
  const ctx = cv.getContext('2d');
  const viewEnd = total / 2;
  const start = viewEnd - 960 - 1024;
  const bytes = new Uint8Array(960 + 2048).map((_, i) => (i * 37) & 0xff);
  const win = { start, total, bytes, spans, reach };
  const colors = { bg: '#0b0d10', fg: '#e6e9ee', dim: '#8b93a1', accent: '#4e9cef' };
  const scene = (k) => ({
    w,
    h,
    dpr: 1,
    colors,
    total,
    viewEnd: viewEnd - (k % 2) * 16,
    follow: true,
    win,
    templates,
    sel: { anchor: viewEnd - 100, focus: viewEnd - 60 },
    search: { hits: [viewEnd - 200, viewEnd - 180], len: 2, index: 0 },
    located: -1,
    historyLabel: '',
  });
  const timed = (m, k) => {
    const t0 = performance.now();
    m.drawHexView(ctx, scene(k));
    ctx.getImageData(0, 0, 1, 1); // wait for the canvas work
    return performance.now() - t0;
  };
  const back = mods.map(() => []);
  for (let k = 0; k < 300; k++) mods.forEach((m, v) => back[v].push(timed(m, k)));
  const framed = mods.map(() => []);
  for (let k = 0; k < 150; k++) {
    for (let v = 0; v < mods.length; v++) {
      await new Promise((resolve) =>
        requestAnimationFrame(() => {
          framed[v].push(timed(mods[v], k));
          resolve();
        }),
      );
    }
  }
  const figures = (t) => {
    t.sort((a, b) => a - b);
    const q = (p) => t[Math.floor((t.length - 1) * p)];
    return [q(0), q(0.5), q(0.9)];
  };

  // the same look: each revision draws each scene on a canvas of its own
  let largest = 0;
  let differing = 0;
  let scenes = 0;
  if (mods.length > 1) {
    const located = Math.floor((viewEnd - 400) / LEN) * LEN;
    const looks = [
      scene(0),
      {
        ...scene(1),
        follow: false,
        historyLabel: '↑ 历史模式',
        located,
        sel: { anchor: viewEnd - 30, focus: viewEnd - 300 },
        search: { hits: [viewEnd - 500, viewEnd - 499, viewEnd - 420, viewEnd - 250, viewEnd - 40], len: 3, index: 3 },
      },
      {
        ...scene(0),
        follow: false,
        viewEnd: viewEnd + 7,
        win: { ...win, start: viewEnd - 500, bytes: bytes.subarray(0, 520) },
        search: { hits: [viewEnd - 10], len: 4, index: 0 },
      },
    ];
    for (const dpr of [1, 1.5]) {
      for (const look of looks) {
        const pixels = mods.map((m) => {
          const c = document.createElement('canvas');
          c.width = Math.round(w * dpr);
          c.height = Math.round(h * dpr);
          const cx = c.getContext('2d', { willReadFrequently: true });
          m.drawHexView(cx, { ...look, dpr });
          return cx.getImageData(0, 0, c.width, c.height).data;
        });
        for (let i = 0; i < pixels[0].length; i++) {
          const d = Math.abs(pixels[0][i] - pixels[1][i]);
          if (d) differing++;
          largest = Math.max(largest, d);
        }
        scenes++;
      }
    }
  }
  return { back: back.map(figures), framed: framed.map(figures), largest, differing, scenes };
}, codes);
await browser.close();
const f = (r) => r.map((x) => x.toFixed(2)).join(' / ');
console.log(`hex view redraw, 60 rows with 200,000 spans, ms min / median / p90: ${f(result.back[0])}`);
if (against) console.log(`the same at ${against}: ${f(result.back[1])}`);
console.log(`one redraw per animation frame, ms min / median / p90: ${f(result.framed[0])}`);
if (against) {
  console.log(`the same at ${against}: ${f(result.framed[1])}`);
  console.log(
    `pixels against ${against} over ${result.scenes} scenes: largest channel difference ${result.largest}, ${result.differing} channels differ`,
  );
}
