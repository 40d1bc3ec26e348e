// The video view's stored cutting settings ("vs.video.raw", the whole config, JPEG mode
// included) and the RAW header text's reading.
import { readJson, writeJson } from '../../shell/storage';

export const VIDEO_CONFIG_KEY = 'vs.video.raw';
export const PIXEL_FORMATS = ['gray8', 'rgb565', 'rgb888'] as const;
export type PixelFormat = (typeof PIXEL_FORMATS)[number];
export const BYTES_PER_PIXEL: Record<PixelFormat, number> = { gray8: 1, rgb565: 2, rgb888: 3 };

export interface VideoConfig {
  mode: 'jpeg' | 'raw';
  /** RAW header as hex text */
  head: string;
  /** fixed width in pixels; 0 = read a u16 at `wOff` after the header */
  fixedW: number;
  wOff: number;
  fixedH: number;
  hOff: number;
  pix: PixelFormat;
  /** the u16 size fields and rgb565 pixels are big-endian */
  be: boolean;
}

export const DEFAULT_VIDEO_CONFIG: VideoConfig = {
  mode: 'jpeg',
  head: '5A A5',
  fixedW: 0,
  wOff: 0,
  fixedH: 0,
  hOff: 0,
  pix: 'gray8',
  be: false,
};

/** A settings number as stored: rounded, negatives (and non-numbers) as 0. */
export function settingNumber(v: unknown): number {
  const n = typeof v === 'number' ? v : Number.NaN;
  return Number.isFinite(n) && n > 0 ? Math.round(n) : 0;
}

export function normalizeVideoConfig(v: unknown): VideoConfig {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return { ...DEFAULT_VIDEO_CONFIG };
  const o = v as Record<string, unknown>;
  return {
    mode: o.mode === 'raw' ? 'raw' : 'jpeg',
    head: typeof o.head === 'string' ? o.head : DEFAULT_VIDEO_CONFIG.head,
    fixedW: settingNumber(o.fixedW),
    wOff: settingNumber(o.wOff),
    fixedH: settingNumber(o.fixedH),
    hOff: settingNumber(o.hOff),
    pix: (PIXEL_FORMATS as readonly unknown[]).includes(o.pix) ? (o.pix as PixelFormat) : 'gray8',
    be: o.be === true,
  };
}

export function loadVideoConfig(): VideoConfig {
  return normalizeVideoConfig(readJson<unknown>(VIDEO_CONFIG_KEY));
}

export function saveVideoConfig(cfg: VideoConfig): void {
  writeJson(VIDEO_CONFIG_KEY, cfg);
}

/**
 * The header bytes of a hex text: pieces split at white space and commas, an optional 0x,
 * then the leading hex digits; values above 255 (or pieces without digits) are skipped.
 */
export function parseVideoHeader(text: string): Uint8Array {
  const out: number[] = [];
  for (const piece of text.trim().split(/[\s,]+/)) {
    const digits = /^[0-9a-f]+/i.exec(piece.replace(/^0x/i, ''));
    if (!digits) continue;
    const v = Number.parseInt(digits[0], 16);
    if (v <= 255) out.push(v);
  }
  return Uint8Array.from(out);
}
