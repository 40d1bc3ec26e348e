// The frame canvas's redraw in chromium: a 4,096-byte fixed-length template with
// a header, 64 fields and a checksum at cell size 18, blocks and rows rebuilt and
// the visible rows painted on a real 2D canvas (as each repaint does).
// Run: node bench/web/frame-canvas-draw-chromium.mjs
import path from 'node:path';
import { launchChromium, root, webRequire } from './launch.mjs';

const { rolldown } = webRequire('rolldown');

const bundle = await rolldown({ input: path.join(root, 'bench/web/frameCanvasEntry.ts'), platform: 'browser' });
const { output } = await bundle.generate({ format: 'esm' });
const code = output[0].code;

const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
const result = await page.evaluate(async (code) => {
  const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  const m = await import(url);
  const N = 4096;
  const fields = [];
  for (let i = 0; i < 64; i++) {
    fields.push({
      id: 'f' + i,
      name: 'field' + i,
      role: 'data',
      offset: 4 + i * 60,
      type: i % 2 ? 'float32' : 'uint16',
      endian: 'little',
      color: ['#4e9cef', '#3fb950', '#d29922', '#bc8cff'][i % 4],
      locked: i % 7 === 0,
    });
  }
  const tpl = {
    id: 't',
    name: 'big',
    color: '#4e9cef',
    enabled: true,
    fields,
    boundary: { mode: 'fixedLength', headerBytes: [0xaa, 0x55], fixedLength: N },
    checksum: { algo: 'crc16_modbus', coverageStart: 0, coverageEnd: 0, endian: 'little' },
  };
  const bytes = new Uint8Array(N).map((_, i) => (i * 37) & 0xff);
  const latest = {};
  for (const f of fields) latest[f.id] = { value: 1.2345, text: null, ts: 0, seq: 0, valid: true };
  const w = 900;
  const h = 600;
  const cv = document.createElement('canvas');
  cv.width = w;
  cv.height = h;
  document.body.appendChild(cv);
  const ctx = cv.getContext('2d');
  const labels = { header: '帧头', footer: '帧尾', checksum: '校验' };
  const times = [];
  for (let k = 0; k < 200; k++) {
    const t0 = performance.now();
    const blocks = m.buildCanvasBlocks(tpl, N, labels);
    const layout = m.layoutCanvas(blocks, 18, w, h);
    m.drawFrameCanvas(ctx, {
      w,
      h,
      dpr: 1,
      dark: true,
      colors: { bg: '#161a20', text: '#d7dde7', accent: '#4e9cef' },
      cell: 18,
      tpl,
      n: N,
      bytes,
      layout,
      scroll: k % 20,
      selection: { lo: 100, hi: 140 },
      dragging: false,
      hoverOffset: 70,
      thumbDragged: false,
      flashes: new Map(),
      now: 0,
      latest,
      footerLabel: '帧尾',
      checksumLabel: '校验',
      hasFooter: false,
    });
    ctx.getImageData(0, 0, 1, 1); // wait for the canvas work
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.floor((times.length - 1) * p)];
  return [at(0), at(0.5), at(0.9)];
}, code);
await browser.close();
console.log(`frame canvas redraw, 4,096 bytes at cell size 18, ms min / median / p90: ${result.map((x) => x.toFixed(2)).join(' / ')}`);
