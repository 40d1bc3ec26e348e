// Decoding speed of the channel messages in chromium: a type-1 batch of
// 1,000 rows x 8 fields and a 16 KiB type-2 chunk. Run: node e2e/bench-decode.mjs
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const root = path.resolve(import.meta.dirname, '..');
const require = createRequire(path.join(root, 'web/package.json'));
const ts = require('typescript');
const { chromium } = require('playwright-core');

const src = fs.readFileSync(path.join(root, 'web/shell/busDecode.ts'), 'utf8');
const js = ts.transpileModule(src, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } }).outputText;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage();
const result = await page.evaluate(async (code) => {
  const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  const m = await import(url);
  const enc = new TextEncoder();
  const out = [];
  const w = {
    push(...b) { for (const x of b) out.push(x & 0xff); },
    u16(v) { this.push(v, v >>> 8); },
    u32(v) { this.push(v, v >>> 8, v >>> 16, v >>> 24); },
    u64(v) { this.u32(v % 4294967296); this.u32(Math.floor(v / 4294967296)); },
    f64(v) { const d = new DataView(new ArrayBuffer(8)); d.setFloat64(0, v, true); for (let i = 0; i < 8; i++) out.push(d.getUint8(i)); },
    text(s) { const b = enc.encode(s); this.u16(b.length); for (const x of b) out.push(x); },
  };
  // type 1: one template, 8 fields per row, 32 frame bytes per row
  const texts = ['tpl-1', '姿态帧', '#4e9cef'];
  for (let f = 0; f < 8; f++) texts.push(`f${f}`, `字段${f}`);
  w.push(1); w.u64(Date.now()); w.u64(123456); w.u64(7); w.u64(0);
  w.u16(texts.length); for (const t of texts) w.text(t);
  const rows = 1000;
  w.u32(rows);
  for (let r = 0; r < rows; r++) {
    w.u16(0); w.u16(1); w.u16(2); w.u64(Date.now()); w.u64(r * 32); w.u32(32); w.push(1); w.u16(0xffff);
    w.push(1); w.u32(32); for (let i = 0; i < 32; i++) out.push(i);
    w.u16(8);
    for (let f = 0; f < 8; f++) { w.u16(3 + 2 * f); w.u16(4 + 2 * f); w.f64(r + f); w.f64((r + f) * 0.1); w.push(0); }
  }
  const frames = new Uint8Array(out).buffer;
  // type 2: 16 KiB of received bytes
  const n = 16384;
  const rx = new Uint8Array(29 + n);
  const dv = new DataView(rx.buffer);
  rx[0] = 2; dv.setUint32(25, n, true);
  function bench(fn, buf, ms = 1500) {
    for (let i = 0; i < 50; i++) fn(buf);
    let count = 0;
    const t0 = performance.now();
    let t = t0;
    while (t - t0 < ms) { for (let i = 0; i < 20; i++) fn(buf); count += 20; t = performance.now(); }
    return count / ((t - t0) / 1000);
  }
  const f = bench(m.decodeFrameBatch, frames);
  const r = bench(m.decodeRxChunk, rx.buffer);
  return { framesMsgPerSec: f, framesBytes: frames.byteLength, rowsPerSec: f * rows, rxMsgPerSec: r, rxMBps: (r * n) / 1e6 };
}, js);
await browser.close();
console.log(`type-1, 1,000 rows x 8 fields (${result.framesBytes} B): ${result.framesMsgPerSec.toFixed(0)} msg/s = ${(result.rowsPerSec / 1e6).toFixed(2)} M rows/s`);
console.log(`type-2, 16 KiB: ${result.rxMsgPerSec.toFixed(0)} msg/s = ${result.rxMBps.toFixed(0)} MB/s`);
