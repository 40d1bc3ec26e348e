// The plot's fresh merge and per-refresh cache extension in chromium, the
// engine the page runs in. Run: node bench/web/plot-merge-chromium.mjs
import { launchChromium, transpile } from './launch.mjs';

const js = transpile('web/views/plot/plotColumns.ts');

const browser = await launchChromium();
const page = await browser.newPage();
const result = await page.evaluate(async (code) => {
  const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  const m = await import(url);
  const C = 8;
  const series = (n) =>
    Array.from({ length: C }, (_, i) => ({
      t: Array.from({ length: n }, (_, k) => k),
      v: Array.from({ length: n }, (_, k) => Math.sin(k / 50 + i) * 100),
    }));
  const pct = (a, p) => a.slice().sort((x, y) => x - y)[Math.floor((a.length - 1) * p)];
  // fresh merge and projection of 8 x 30,000 points (thinned to 80,000 rows)
  const full = series(30000);
  const fresh = [];
  const ahead = [];
  // the arrays of the merge three before are lent, as the store does, and
  // until there are three, a room written ahead by the refreshes in between
  const retired = [];
  let room = null;
  for (let i = 0; i < 30; i++) {
    const t0 = performance.now();
    const lend = retired.length > 2 ? retired.shift() : room;
    room = null;
    // with room up to the cache limit, as the store asks
    const st = m.mergePlotSeries(full, 40000, lend, (rows) => Math.min(100000, 2 * rows));
    const proj = m.withRoom(lend?.proj ?? new Float64Array(0), st.length, 0);
    m.projectRows({ kind: 'time', origin: 0 }, st.x, st.cols, proj, 0, st.length);
    fresh.push(performance.now() - t0);
    retired.push(Object.assign(st, { proj }));
    if (retired.length > 2) continue;
    room = m.mergeRoom(C, 100000);
    for (let done = false; !done;) {
      const t1 = performance.now();
      done = m.writeAhead(room, 8192);
      ahead.push(performance.now() - t1);
    }
  }
  // extension by one 120 ms refresh at 1 kHz per channel, from 2,000 points each
  const grow = series(2000);
  const state = m.mergePlotSeries(grow, 40000);
  m.reserveRows(state, 100000);
  const proj = new Float64Array(100000);
  m.projectRows({ kind: 'time', origin: 0 }, state.x, state.cols, proj, 0, state.length);
  state.next = grow.map((s) => s.t.length);
  let clock = 2000;
  const ext = [];
  for (let tick = 0; tick < 80; tick++) {
    for (let k = 0; k < 120; k++, clock++)
      for (let i = 0; i < C; i++) {
        grow[i].t.push(clock);
        grow[i].v.push(Math.sin(clock / 50 + i) * 100);
      }
    const t0 = performance.now();
    const from = state.length;
    m.mergeInto(grow, state);
    m.projectRows({ kind: 'time', origin: 0 }, state.x, state.cols, proj, from, state.length);
    ext.push(performance.now() - t0);
  }
  return {
    first: fresh.slice(0, 3),
    fresh: [pct(fresh, 0), pct(fresh, 0.5), pct(fresh, 0.9)],
    ext: [pct(ext, 0), pct(ext, 0.5), pct(ext, 0.9)],
    ahead: [pct(ahead, 0.5), pct(ahead, 1)],
    slices: ahead.length,
    rows: state.length,
  };
}, js);
await browser.close();
const f = (a) => a.map((x) => x.toFixed(2)).join(' / ');
console.log(
  `fresh merge 8 x 30,000 points, ms min / median / p90: ${f(result.fresh)}; the first three (no retired arrays yet, the 2nd and 3rd on rooms written ahead): ${f(result.first)}`,
);
console.log(`writing a room ahead, ms per 8,192-row slice median / max: ${f(result.ahead)} (${result.slices} slices)`);
console.log(`extension per 120 ms refresh at 8 x 1 kHz, ms min / median / p90: ${f(result.ext)} (cache ${result.rows} rows at the end)`);
