import { describe, expect, it } from 'vitest';
import { CARRY_LIMIT, MAX_JPEG_BYTES, VideoCounters, VideoCutter, findBytes, rawToRgba, type CutImage } from './videoCutter';
import { DEFAULT_VIDEO_CONFIG, normalizeVideoConfig, parseVideoHeader, type VideoConfig } from './videoConfig';

const bytes = (...v: number[]) => Uint8Array.of(...v);
const cat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
};
/** A JPEG-looking run of `size` bytes: markers at both ends, no marker inside. */
function jpeg(size: number, fill = 0x11): Uint8Array {
  const b = new Uint8Array(size).fill(fill);
  b.set([0xff, 0xd8, 0xff], 0);
  b.set([0xff, 0xd9], size - 2);
  return b;
}
const jpegCutter = () => new VideoCutter({ ...DEFAULT_VIDEO_CONFIG });
const rawCutter = (over: Partial<VideoConfig> = {}) => new VideoCutter({ ...DEFAULT_VIDEO_CONFIG, mode: 'raw', hOff: 2, ...over });
const jpegs = (imgs: CutImage[]) => imgs.map((i) => (i.kind === 'jpeg' ? [...i.bytes] : null));
function pushAll(c: VideoCutter, chunks: Uint8Array[]): CutImage[] {
  return chunks.flatMap((ch) => c.push(ch));
}

describe('header text and stored settings', () => {
  it.each([
    ['5A A5', [0x5a, 0xa5]],
    ['0x5A,0xA5', [0x5a, 0xa5]],
    ['5a, a5', [0x5a, 0xa5]],
    ['  EB 90 \t 0X01 ', [0xeb, 0x90, 0x01]],
    ['5AA5', []],
    ['5G', [0x05]],
    ['zz 0x', []],
    ['', []],
  ])('%j gives %j', (text, want) => {
    expect([...parseVideoHeader(text)]).toEqual(want);
  });

  it('settings read back with defaults, rounding and negatives as 0', () => {
    expect(normalizeVideoConfig('nonsense')).toEqual(DEFAULT_VIDEO_CONFIG);
    expect(normalizeVideoConfig({ mode: 'raw', head: 'EB 90', fixedW: 319.6, wOff: -3, fixedH: '240', pix: 'rgb565', be: 1 })).toEqual({
      mode: 'raw',
      head: 'EB 90',
      fixedW: 320,
      wOff: 0,
      fixedH: 0,
      hOff: 0,
      pix: 'rgb565',
      be: false,
    });
    expect(normalizeVideoConfig({ mode: 'mjpeg', pix: 'rgba' })).toMatchObject({ mode: 'jpeg', pix: 'gray8' });
  });

  it('findBytes takes a negative start as 0 and finds a pattern at the very end', () => {
    const d = bytes(1, 0xff, 0xd9, 3, 0xff, 0xd9);
    expect(findBytes(d, -5, bytes(0xff, 0xd9))).toBe(1);
    expect(findBytes(d, 2, bytes(0xff, 0xd9))).toBe(4);
    expect(findBytes(d, 5, bytes(0xff, 0xd9))).toBe(-1);
  });
});

describe('JPEG cutting', () => {
  it('finds an image split between two chunks at every position, with noise around it', () => {
    const img = jpeg(40);
    const stream = cat(bytes(0x00, 0xff, 0xd8, 0x00), img, bytes(0xff, 0x00));
    for (let at = 1; at < stream.length; at++) {
      const c = jpegCutter();
      const got = pushAll(c, [stream.subarray(0, at), stream.subarray(at)]);
      expect(jpegs(got), `split at ${at}`).toEqual([[...img]]);
    }
  });

  it('cuts two images of one chunk in order and reports their sizes', () => {
    const a = jpeg(10, 1);
    const b = jpeg(12, 2);
    const got = jpegCutter().push(cat(a, bytes(7, 7), b));
    expect(jpegs(got)).toEqual([[...a], [...b]]);
    expect(got.map((g) => g.size)).toEqual([10, 12]);
  });

  it('shows a JPEG of exactly 2 MiB and drops one a byte larger', () => {
    const c = jpegCutter();
    expect(c.push(jpeg(MAX_JPEG_BYTES)).map((g) => g.size)).toEqual([MAX_JPEG_BYTES]);
    expect(c.push(jpeg(MAX_JPEG_BYTES + 1))).toEqual([]);
    expect(c.dropped).toBe(1);
  });

  it('gives the same images however the stream is chunked', () => {
    let seed = 7;
    const rnd = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
    const parts: Uint8Array[] = [];
    for (let i = 0; i < 40; i++) parts.push(jpeg(100 + rnd(5000), i), new Uint8Array(rnd(50)));
    const stream = cat(...parts);
    const whole = jpegs(jpegCutter().push(stream));
    expect(whole).toHaveLength(40);
    for (const size of [1, 3, 97, 4096, 70_000]) {
      const c = jpegCutter();
      const chunks: Uint8Array[] = [];
      for (let o = 0; o < stream.length; o += size) chunks.push(stream.subarray(o, o + size));
      expect(jpegs(pushAll(c, chunks)), `chunks of ${size}`).toEqual(whole);
    }
  });

  it('a JPEG that never ends keeps the buffer bounded; its late end counts as dropped and cutting goes on', () => {
    const c = jpegCutter();
    c.push(bytes(0xff, 0xd8, 0xff));
    const filler = new Uint8Array(65_536).fill(0x22);
    let most = 0;
    for (let i = 0; i < 320; i++) {
      c.push(filler); // 20 MiB without an end marker
      most = Math.max(most, c.held);
    }
    expect(most).toBeLessThanOrEqual(MAX_JPEG_BYTES + filler.length + 2);
    expect(c.push(bytes(0xff, 0xd9))).toEqual([]);
    expect(c.dropped).toBe(1);
    const next = jpeg(30);
    expect(jpegs(c.push(next))).toEqual([[...next]]);
  });

  it('new settings discard a half-received image', () => {
    const c = jpegCutter();
    const img = jpeg(50);
    c.push(img.subarray(0, 20));
    c.reset();
    expect(c.push(img.subarray(20))).toEqual([]);
  });
});

describe('RAW cutting', () => {
  const frame = bytes(0x5a, 0xa5, 0x04, 0x00, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44);
  const gray = (img: CutImage) => (img.kind === 'raw' ? [img.width, img.height, [...img.rgba].filter((_, i) => i % 4 === 0)] : null);

  it('cuts a 4 × 2 gray frame whose sizes are its first pixels, whole or split after the header', () => {
    for (const chunks of [
      [frame],
      [frame.subarray(0, 2), frame.subarray(2)],
      [frame.subarray(0, 3), frame.subarray(3, 9), frame.subarray(9)],
    ]) {
      const got = pushAll(rawCutter(), chunks);
      expect(got.map(gray)).toEqual([[4, 2, [4, 0, 2, 0, 0x11, 0x22, 0x33, 0x44]]]);
      expect(got[0].size).toBe(10);
    }
  });

  it('rejects too large or empty sizes and resumes one byte after the header start', () => {
    // 5000 × 4000 big-endian, then a frame whose header starts inside the rejected one's bytes
    const c = rawCutter({ be: true });
    const big = bytes(0x5a, 0xa5, 0x13, 0x88, 0x0f, 0xa0);
    const ok = bytes(0x5a, 0xa5, 0x00, 0x01, 0x00, 0x01);
    expect(c.push(cat(big, ok)).map(gray)).toEqual([[1, 1, [0]]]);
    expect(c.dropped).toBe(1);
    const z = rawCutter({ fixedW: 3 });
    expect(z.push(bytes(0x5a, 0xa5, 0x00, 0x00, 0x00, 0x00))).toEqual([]);
    expect(z.dropped).toBe(1);
  });

  it.each([
    ['rgb565 big-endian', 'rgb565', true, [0xf8, 0x00], [255, 0, 0, 255]],
    ['rgb565 little-endian', 'rgb565', false, [0xf8, 0x00], [0, 28, 197, 255]],
    ['rgb888', 'rgb888', true, [1, 2, 3], [1, 2, 3, 255]],
    ['gray8', 'gray8', false, [9], [9, 9, 9, 255]],
  ] as const)('%s pixels', (_what, pix, be, src, rgba) => {
    expect([...rawToRgba(Uint8Array.from(src), 1, 1, pix, be)]).toEqual(rgba);
  });

  it('fixed sizes cut frames back to back', () => {
    const c = rawCutter({ fixedW: 2, fixedH: 1, pix: 'rgb888' });
    const got = c.push(bytes(0x5a, 0xa5, 1, 2, 3, 4, 5, 6, 0x5a, 0xa5, 7, 8, 9, 10, 11, 12));
    expect(got.map((g) => g.size)).toEqual([8, 8]);
  });

  it('a header text of no bytes cuts and keeps nothing; sizes that never arrive are given up at the cap', () => {
    const none = rawCutter({ head: '5AA5' });
    expect(none.push(frame)).toEqual([]);
    expect(none.held).toBe(0);

    const far = rawCutter({ wOff: 20_000_000 });
    const filler = new Uint8Array(1 << 20);
    far.push(bytes(0x5a, 0xa5));
    let most = 0;
    for (let i = 0; i < 12; i++) {
      far.push(filler);
      most = Math.max(most, far.held);
    }
    expect(most).toBeLessThanOrEqual(CARRY_LIMIT + filler.length);
    expect(far.dropped).toBe(1);
  });
});

describe('frame rate', () => {
  it('counts the images of the last 5 s', () => {
    const c = new VideoCounters();
    c.add(10, 1000);
    expect(c.fps(1000)).toBe(0.2);
    c.add(20, 2000);
    c.add(30, 3000);
    expect(c.fps(3000)).toBe(0.6);
    expect(c.bytes).toBe(30);
    expect(c.fps(8000)).toBe(0);
    expect(c.count).toBe(3);
  });
});
