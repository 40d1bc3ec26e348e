// The video cutter's cost per received chunk: 4 KiB chunks while an 8 MiB image is pending
// (a full carry-over buffer), against the whole-buffer copy per chunk it replaces, and a
// 1 MB/s stream of 20 kB JPEG images cut in 4 KiB chunks.
// Run: cd web && npx vitest bench --run -c vitest.bench.config.ts videoCutter
import { bench, describe } from 'vitest';
import { VideoCutter } from '../../web/views/video/videoCutter';
import { DEFAULT_VIDEO_CONFIG } from '../../web/views/video/videoConfig';

const CHUNK = 4096;
const FULL = 8 * 1024 * 1024;
const chunk = new Uint8Array(CHUNK).fill(0x33);

// a RAW image of 4096 × 4096 RGB pixels (48 MiB), 8 MiB of it received: the runs below
// stay well under the 10,000 chunks that would complete it
const rawConfig = { ...DEFAULT_VIDEO_CONFIG, mode: 'raw' as const, fixedW: 4096, fixedH: 4096, pix: 'rgb888' as const };
const raw = new VideoCutter(rawConfig);
const header = Uint8Array.of(0x5a, 0xa5);
raw.push(header);
for (let i = 0; i < FULL / CHUNK - 2; i++) raw.push(chunk);

// the former way: a new buffer of old bytes plus the chunk, every chunk
let carry = new Uint8Array(FULL);

function jpegImage(size: number): Uint8Array {
  const b = new Uint8Array(size);
  for (let i = 0; i < size; i++) b[i] = (i * 31) & 0x7f;
  b.set([0xff, 0xd8, 0xff], 0);
  b.set([0xff, 0xd9], size - 2);
  return b;
}
const second = new Uint8Array(1_000_000);
const img = jpegImage(20_000);
for (let o = 0; o + img.length <= second.length; o += img.length) second.set(img, o);
const jpeg = new VideoCutter({ ...DEFAULT_VIDEO_CONFIG });

describe('one 4 KiB chunk with an 8 MiB image pending', () => {
  bench(
    'cutter push (grows, copies the chunk)',
    () => {
      raw.push(chunk);
    },
    { time: 100, iterations: 2000 },
  );
  bench(
    'whole-buffer copy per chunk',
    () => {
      const next = new Uint8Array(carry.length + CHUNK);
      next.set(carry, 0);
      next.set(chunk, carry.length);
      carry = next.subarray(CHUNK);
    },
    { time: 100, iterations: 50 },
  );
});

describe('1 MB/s of 20 kB JPEG images', () => {
  bench('one second of stream in 4 KiB chunks', () => {
    for (let o = 0; o < second.length; o += CHUNK) jpeg.push(second.subarray(o, o + CHUNK));
  });
});
