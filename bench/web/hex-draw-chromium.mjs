// The hex view's redraw in chromium: 60 visible rows with 200,000 frame spans
// held (two templates alternating, every byte inside a frame, some in fields),
// drawn on a real 2D canvas.
// Run: node bench/web/hex-draw-chromium.mjs [--against <git revision>]
// With --against, the redraw of that revision is timed too, alternating with
// the working tree's in the same page, so both see the same machine load.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { launchChromium, root, webRequire } from './launch.mjs';

const { rolldown } = webRequire('rolldown');

const DRAW = path.join(root, 'web/views/hexDraw.ts');
const at = process.argv.indexOf('--against');
const against = at > 0 ? process.argv[at + 1] : null;

/** The redraw module as page code; `source` replaces the file's text (its imports still resolve beside it). */
async function bundle(source) {
  const plugins = source === undefined ? [] : [{
    name: 'draw-at-revision',
    load: (id) => (path.resolve(id) === DRAW ? source : null),
  }];
  const b = await rolldown({ input: DRAW, platform: 'browser', plugins });
  const { output } = await b.generate({ format: 'esm' });
  return output[0].code;
}
const codes = [await bundle()];
if (against) codes.push(await bundle(execFileSync('git', ['show', `${against}:web/views/hexDraw.ts`], { cwd: root, encoding: 'utf8' })));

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
  const tpl = (id, color) => ({ id, name: id, color, enabled: true, boundary: { mode: 'fixedLength', headerBytes: [0xaa] },
    fields: [{ id: id + 'f', name: 'x', role: 'data', offset: 4, type: 'float32', endian: 'little', color: '#3fb950' }] });
  const templates = new Map([['a', tpl('a', '#4e9cef')], ['b', tpl('b', '#d29922')]]);
  const h = 18 + 60 * 20;
  const w = 820;
  const cv = document.createElement('canvas');
  cv.width = w; cv.height = h;
  document.body.appendChild(cv);
  const ctx = cv.getContext('2d');
  const viewEnd = total / 2;
  const start = viewEnd - 960 - 1024;
  const bytes = new Uint8Array(960 + 2048).map((_, i) => (i * 37) & 0xff);
  const win = { start, total, bytes, spans, reach };
  const scene = (k) => ({ w, h, dpr: 1, colors: { bg: '#0b0d10', fg: '#e6e9ee', dim: '#8b93a1', accent: '#4e9cef' }, total,
    viewEnd: viewEnd - (k % 2) * 16, follow: true, win, templates, sel: { anchor: viewEnd - 100, focus: viewEnd - 60 },
    search: { hits: [viewEnd - 200, viewEnd - 180], len: 2, index: 0 }, located: -1, historyLabel: '' });
  const times = mods.map(() => []);
  for (let k = 0; k < 300; k++) {
    mods.forEach((m, v) => {
      const t0 = performance.now();
      m.drawHexView(ctx, scene(k));
      ctx.getImageData(0, 0, 1, 1); // wait for the canvas work
      times[v].push(performance.now() - t0);
    });
  }
  return times.map((t) => {
    t.sort((a, b) => a - b);
    const at = (p) => t[Math.floor((t.length - 1) * p)];
    return [at(0), at(0.5), at(0.9)];
  });
}, codes);
await browser.close();
const f = (r) => r.map((x) => x.toFixed(2)).join(' / ');
console.log(`hex view redraw, 60 rows with 200,000 spans, ms min / median / p90: ${f(result[0])}`);
if (against) console.log(`the same at ${against}: ${f(result[1])}`);
