// Decoding speed of the channel messages in chromium: a type-1 batch of
// 1,000 rows x 8 fields and a 16 KiB type-2 chunk. Run: node e2e/bench-decode.mjs
import { launchChromium, transpile } from '../bench/web/launch.mjs';

// The decoder, its layout and the tests' message writer, as modules the page can import.
const modules = {
  layout: transpile('web/shell/ipc/busLayout.ts'),
  decode: transpile('web/shell/ipc/busDecode.ts'),
  writer: transpile('web/tests/busWriter.ts'),
};

const browser = await launchChromium();
const page = await browser.newPage();
const result = await page.evaluate(async (code) => {
  const load = (js) => URL.createObjectURL(new Blob([js], { type: 'text/javascript' }));
  const layoutUrl = load(code.layout);
  const withLayout = (js) => js.replace(/from '(\.\/|\.\.\/shell\/ipc\/)busLayout'/g, `from '${layoutUrl}'`);
  const m = await import(load(withLayout(code.decode)));
  const w = await import(load(withLayout(code.writer)));
  // type 1: one template, 8 fields per row, 32 frame bytes per row
  const rows = 1000;
  const frameBytes = Array.from({ length: 32 }, (_, i) => i);
  const frames = w.framesMessage({
    emitTs: Date.now(), total: 123456, errors: 7, dropped: 0,
    rows: Array.from({ length: rows }, (_, r) => ({
      tplId: 'tpl-1', tplName: '姿态帧', color: '#4e9cef', tsMs: Date.now(), seq: r * 32, len: 32, valid: true,
      error: null, bytes: frameBytes,
      fields: Array.from({ length: 8 }, (_, f) => ({ id: `f${f}`, name: `字段${f}`, raw: r + f, value: (r + f) * 0.1, text: null })),
    })),
  });
  // type 2: 16 KiB of received bytes
  const n = 16384;
  const rx = w.rxMessage({ tsFirst: 0, tsLast: 0, emitTs: 0, bytes: new Uint8Array(n) });
  function bench(fn, buf, ms = 1500) {
    for (let i = 0; i < 50; i++) fn(buf);
    let count = 0;
    const t0 = performance.now();
    let t = t0;
    while (t - t0 < ms) { for (let i = 0; i < 20; i++) fn(buf); count += 20; t = performance.now(); }
    return count / ((t - t0) / 1000);
  }
  const f = bench(m.decodeFrameBatch, frames);
  const r = bench(m.decodeRxChunk, rx);
  return { framesMsgPerSec: f, framesBytes: frames.byteLength, rowsPerSec: f * rows, rxMsgPerSec: r, rxMBps: (r * n) / 1e6 };
}, modules);
await browser.close();
console.log(`type-1, 1,000 rows x 8 fields (${result.framesBytes} B): ${result.framesMsgPerSec.toFixed(0)} msg/s = ${(result.rowsPerSec / 1e6).toFixed(2)} M rows/s`);
console.log(`type-2, 16 KiB: ${result.rxMsgPerSec.toFixed(0)} msg/s = ${result.rxMBps.toFixed(0)} MB/s`);
