// Cuts still images out of a received byte stream: JPEG runs from FF D8 FF to FF D9,
// or RAW frames of a fixed header followed by gray / RGB pixels. The carry-over buffer
// drops consumed bytes and grows when it must, so a chunk costs a copy of itself only.
// It stays bounded: a JPEG run past the size limit keeps no bytes while its end marker
// is still searched, and a RAW candidate whose sizes never arrive is given up at the cap.
import { BYTES_PER_PIXEL, parseVideoHeader, type PixelFormat, type VideoConfig } from './videoConfig';

export const MAX_JPEG_BYTES = 2_097_152;
export const MAX_RAW_PIXELS = 16_777_216;
export const CARRY_LIMIT = 8_388_608;
const JPEG_START = Uint8Array.of(0xff, 0xd8, 0xff);
const JPEG_END = Uint8Array.of(0xff, 0xd9);
const MIN_CAPACITY = 64 * 1024;

export type CutImage =
  { kind: 'jpeg'; bytes: Uint8Array; size: number } | { kind: 'raw'; width: number; height: number; rgba: Uint8ClampedArray; size: number };

/** The first index at or after `from` (negative counts as 0) where `pattern` occurs, or −1. */
export function findBytes(data: Uint8Array, from: number, pattern: Uint8Array): number {
  const n = pattern.length;
  if (n === 0) return -1;
  const first = pattern[0];
  const last = data.length - n;
  for (let i = data.indexOf(first, Math.max(0, from)); i !== -1 && i <= last; i = data.indexOf(first, i + 1)) {
    let k = 1;
    while (k < n && data[i + k] === pattern[k]) k++;
    if (k === n) return i;
  }
  return -1;
}

/** RAW pixels to RGBA, left to right and top to bottom, alpha 255. */
export function rawToRgba(src: Uint8Array, width: number, height: number, pix: PixelFormat, be: boolean): Uint8ClampedArray {
  const count = width * height;
  const out = new Uint8ClampedArray(count * 4);
  for (let p = 0, o = 0; p < count; p++, o += 4) {
    if (pix === 'gray8') {
      out[o] = out[o + 1] = out[o + 2] = src[p];
    } else if (pix === 'rgb888') {
      out[o] = src[p * 3];
      out[o + 1] = src[p * 3 + 1];
      out[o + 2] = src[p * 3 + 2];
    } else {
      const a = src[p * 2];
      const b = src[p * 2 + 1];
      const v = be ? (a << 8) | b : (b << 8) | a;
      out[o] = Math.round((((v >> 11) & 31) * 255) / 31);
      out[o + 1] = Math.round((((v >> 5) & 63) * 255) / 63);
      out[o + 2] = Math.round(((v & 31) * 255) / 31);
    }
    out[o + 3] = 255;
  }
  return out;
}

export class VideoCutter {
  private buf = new Uint8Array(MIN_CAPACITY);
  private len = 0;
  /** where the scan resumes */
  private scan = 0;
  /** start of a pending image, −1 with none */
  private start = -1;
  /** the pending JPEG is already too large to show: its bytes are not kept */
  private oversize = false;
  private header: Uint8Array;
  /** images rejected: JPEG runs above the limit, RAW frames of no or too large a size */
  dropped = 0;

  constructor(private cfg: VideoConfig) {
    this.header = parseVideoHeader(cfg.head);
  }

  /** Empties the buffer for new settings; the rejected count stays. */
  reset(cfg: VideoConfig = this.cfg): void {
    this.cfg = cfg;
    this.header = parseVideoHeader(cfg.head);
    this.len = 0;
    this.scan = 0;
    this.start = -1;
    this.oversize = false;
    if (this.buf.length > MIN_CAPACITY) this.buf = new Uint8Array(MIN_CAPACITY);
  }

  /** Bytes held now (for tests and benchmarks). */
  get held(): number {
    return this.len;
  }

  /** Takes one received chunk (not kept) and returns the images it completed, in order. */
  push(chunk: Uint8Array): CutImage[] {
    if (chunk.length === 0) return [];
    // a RAW header of no bytes cuts nothing, so nothing needs keeping
    if (this.cfg.mode === 'raw' && this.header.length === 0) return [];
    this.append(chunk);
    const out: CutImage[] = [];
    if (this.cfg.mode === 'jpeg') this.cutJpeg(out);
    else this.cutRaw(out);
    return out;
  }

  private keepFrom(): number {
    return this.start >= 0 && !this.oversize ? this.start : this.scan;
  }

  private append(chunk: Uint8Array): void {
    const keep = this.keepFrom();
    const live = this.len - keep;
    const need = live + chunk.length;
    if (this.len + chunk.length > this.buf.length || keep > this.buf.length / 2) {
      // drop consumed bytes; grow (or give back a large buffer) only when the live bytes ask for it
      let target = this.buf;
      if (need > this.buf.length) target = new Uint8Array(Math.max(need, Math.min(this.buf.length * 2, need + CARRY_LIMIT)));
      else if (this.buf.length > CARRY_LIMIT && need * 4 < this.buf.length) target = new Uint8Array(Math.max(MIN_CAPACITY, need * 2));
      target.set(this.buf.subarray(keep, this.len), 0);
      this.buf = target;
      this.len = live;
      this.scan -= keep;
      // an oversize JPEG's start is no longer held; it only marks the run as pending
      if (this.start >= 0) this.start = Math.max(0, this.start - keep);
    }
    this.buf.set(chunk, this.len);
    this.len += chunk.length;
  }

  private cutJpeg(out: CutImage[]): void {
    const data = this.buf.subarray(0, this.len);
    while (this.scan < this.len) {
      if (this.start < 0) {
        const i = findBytes(data, this.scan, JPEG_START);
        if (i < 0) {
          this.scan = Math.max(0, this.len - 2); // a start marker split between chunks is found next time
          return;
        }
        this.start = i;
        this.oversize = false;
        this.scan = i + 3;
      }
      const e = findBytes(data, this.scan, JPEG_END);
      if (e < 0) {
        // resume at the last byte: an end marker split between chunks is still found
        this.scan = Math.max(this.scan, this.len - 1);
        // the earliest possible end gives this run at least len + 1 − start bytes
        if (!this.oversize && this.len + 1 - this.start > MAX_JPEG_BYTES) this.oversize = true;
        return;
      }
      const size = e + 2 - this.start;
      if (this.oversize || size > MAX_JPEG_BYTES) this.dropped++;
      else out.push({ kind: 'jpeg', bytes: data.slice(this.start, e + 2), size });
      this.scan = e + 2;
      this.start = -1;
      this.oversize = false;
    }
  }

  private u16(at: number): number | null {
    if (at + 2 > this.len) return null;
    const a = this.buf[at];
    const b = this.buf[at + 1];
    return this.cfg.be ? (a << 8) | b : (b << 8) | a;
  }

  private cutRaw(out: CutImage[]): void {
    const head = this.header;
    const n = head.length;
    const bpp = BYTES_PER_PIXEL[this.cfg.pix];
    const data = this.buf.subarray(0, this.len);
    while (this.scan < this.len || this.start >= 0) {
      if (this.start < 0) {
        const i = findBytes(data, this.scan, head);
        if (i < 0) {
          this.scan = Math.max(0, this.len - n);
          return;
        }
        this.start = i;
        this.scan = i + n;
      }
      const body = this.start + n;
      const w = this.cfg.fixedW > 0 ? this.cfg.fixedW : this.u16(body + this.cfg.wOff);
      const h = this.cfg.fixedH > 0 ? this.cfg.fixedH : this.u16(body + this.cfg.hOff);
      if (w === null || h === null) {
        // sizes that never arrive must not hold the buffer: give the candidate up at the cap
        if (this.len - this.start <= CARRY_LIMIT) return;
        this.reject();
        continue;
      }
      if (w === 0 || h === 0 || w * h > MAX_RAW_PIXELS) {
        this.reject();
        continue;
      }
      const end = body + w * h * bpp;
      if (this.len < end) return;
      out.push({
        kind: 'raw',
        width: w,
        height: h,
        rgba: rawToRgba(data.subarray(body, end), w, h, this.cfg.pix, this.cfg.be),
        size: end - this.start,
      });
      this.scan = end;
      this.start = -1;
    }
  }

  /** Drops the pending RAW candidate; the header search resumes one byte after its first byte. */
  private reject(): void {
    this.dropped++;
    this.scan = this.start + 1;
    this.start = -1;
  }
}

export const RATE_WINDOW_MS = 5000;

/** Images cut, the newest one's size and the cut times of the rate window. */
export class VideoCounters {
  count = 0;
  bytes = 0;
  private times: number[] = [];

  add(size: number, now: number): void {
    this.count++;
    this.bytes = size;
    this.times.push(now);
  }

  /** Images per second over the last 5 s, one decimal. */
  fps(now: number): number {
    while (this.times.length && this.times[0] <= now - RATE_WINDOW_MS) this.times.shift();
    return Math.round((this.times.length / (RATE_WINDOW_MS / 1000)) * 10) / 10;
  }

  clear(): void {
    this.count = 0;
    this.bytes = 0;
    this.times = [];
  }
}
