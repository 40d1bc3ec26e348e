import { describe, expect, it } from 'vitest';
import { drawFrameCanvas, type CanvasScene } from './frameCanvasDraw';
import { buildCanvasBlocks, fitLabel, layoutCanvas, LABEL_MIN_PX } from './frameCanvasModel';
import type { FieldDef, FrameTemplate } from '../templates/ruleModel';

// Ink extents as this Chromium measures them: hex digits under the "middle" baseline reach
// 0.54 of the size above the line and 0.26 below; at the alphabetic baseline CJK labels
// 0.95 above and 0.21 below, Latin capitals 0.74 above.
function ink(text: string, px: number, baseline: string): { ascent: number; descent: number } {
  if (baseline === 'middle') return { ascent: 0.54 * px, descent: 0.26 * px };
  return /[\u2e80-\u9fff]/.test(text) ? { ascent: 0.95 * px, descent: 0.21 * px } : { ascent: 0.74 * px, descent: 0 };
}

interface Drawn {
  text: string;
  baseline: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** A 2D context that paints nothing and keeps every text with the box its ink covers. */
function recordingContext(): { ctx: CanvasRenderingContext2D; texts: Drawn[] } {
  const texts: Drawn[] = [];
  const state = { font: '10px x', textBaseline: 'alphabetic', textAlign: 'left', wordSpacing: '0px' };
  const px = () => Number.parseFloat(state.font);
  const measure = (text: string) => {
    const e = ink(text, px(), state.textBaseline);
    const width = [...text].reduce((w, ch) => w + (/[\u2e80-\u9fff]/.test(ch) ? 1 : 0.6) * px(), 0);
    return { width, actualBoundingBoxAscent: e.ascent, actualBoundingBoxDescent: e.descent };
  };
  const ctx = new Proxy(state, {
    get(target, key) {
      if (key in target) return target[key as keyof typeof target];
      if (key === 'measureText') return measure;
      if (key === 'fillText')
        return (text: string, x: number, y: number) => {
          const { width, actualBoundingBoxAscent: up, actualBoundingBoxDescent: down } = measure(text);
          const left = state.textAlign === 'right' ? x - width : state.textAlign === 'center' ? x - width / 2 : x;
          texts.push({ text, baseline: state.textBaseline, left, right: left + width, top: y - up, bottom: y + down });
        };
      return () => undefined;
    },
    set(target, key, value) {
      (target as Record<string | symbol, unknown>)[key] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
  return { ctx, texts };
}

const field = (id: string, name: string, offset: number, type: string): FieldDef => ({
  id,
  name,
  role: 'data',
  offset,
  type,
  endian: 'little',
  color: '#3fb950',
});

// header AA 55, a CJK-named and a Latin-named int16, a float32 with a value, CRC-16 at the end
const TPL: FrameTemplate = {
  id: 't',
  name: 'T',
  color: '#4e9cef',
  enabled: true,
  boundary: { mode: 'fixedLength', headerBytes: [0xaa, 0x55], fixedLength: 12, maxLength: 64 },
  checksum: { algo: 'crc16_modbus', coverageStart: 0, coverageEnd: -1, endian: 'little' },
  fields: [field('temp', '温度', 2, 'int16'), field('ax', 'AX', 4, 'int16'), field('roll', 'Roll', 6, 'float32')],
};
const BYTES = Uint8Array.from([0xaa, 0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);

function draw(cell: number) {
  const { ctx, texts } = recordingContext();
  const blocks = buildCanvasBlocks(TPL, BYTES.length, { header: '帧头', footer: '帧尾', checksum: '校验' });
  const scene: CanvasScene = {
    w: 1200,
    h: 300,
    dpr: 1,
    dark: true,
    colors: { bg: '#161a20', text: '#d7dde7', accent: '#4e9cef' },
    cell,
    tpl: TPL,
    n: BYTES.length,
    bytes: BYTES,
    layout: layoutCanvas(blocks, cell, 1200, 300),
    scroll: 0,
    selection: { lo: 2, hi: 3 },
    dragging: true,
    hoverOffset: null,
    thumbDragged: false,
    flashes: new Map(),
    now: 0,
    latest: { roll: { value: 12.5, text: null, valid: true } } as unknown as CanvasScene['latest'],
    footerLabel: '帧尾',
    checksumLabel: '校验',
    hasFooter: false,
  };
  drawFrameCanvas(ctx, scene);
  // the byte texts are the ones on the cells' middle line
  const isBytes = (t: Drawn) => t.baseline === 'middle';
  return { bytes: texts.filter(isBytes), labels: texts.filter((t) => !isBytes(t)) };
}

const overlaps = (a: Drawn, b: Drawn) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe('frame canvas labels', () => {
  it.each([18, 22, 28, 36, 48])('cover no byte at cell size %d', (cell) => {
    const { bytes, labels } = draw(cell);
    expect(bytes.length).toBeGreaterThan(0);
    for (const label of labels) for (const b of bytes) expect(overlaps(label, b), `"${label.text}" over "${b.text}"`).toBe(false);
  });

  it.each([
    // the default size keeps the names, the value, the header and checksum labels and the drag count
    [28, ['帧头', '温度', '2B', 'AX', '12.5', 'Roll', '校验']],
    [48, ['帧头', '温度', '2B', 'AX', '12.5', 'Roll', '校验']],
    // small cells have room for none of them
    [18, []],
  ])('at cell size %d show %j', (cell, want) => {
    expect(draw(cell).labels.map((l) => l.text)).toEqual(want);
  });
});

describe('fitLabel', () => {
  const band = { top: 20, bottom: 28 };
  it.each([
    // fits at its size: the ink stands on the band's bottom, or hangs from its top
    [{ ascent: 7, descent: 0 }, 9.5, 'bottom', { size: 9.5, baseline: 28 }],
    [{ ascent: 7, descent: 0 }, 9.5, 'top', { size: 9.5, baseline: 27 }],
    // too tall: made smaller until its ink fills the band
    [{ ascent: 8, descent: 1.5 }, 9.5, 'bottom', { size: 8, baseline: 28 - 1.5 * (8 / 9.5) }],
  ] as const)('%j at %d px against the %s', (extent, size, edge, want) => {
    const got = fitLabel(extent, size, band, edge)!;
    expect(got.size).toBe(want.size);
    expect(got.baseline).toBeCloseTo(want.baseline, 9);
    const k = got.size / size;
    expect(got.baseline - extent.ascent * k).toBeGreaterThanOrEqual(band.top - 1e-9);
    expect(got.baseline + extent.descent * k).toBeLessThanOrEqual(band.bottom + 1e-9);
  });

  it('leaves out what would be smaller than the least size, and what has no ink or no room', () => {
    expect(fitLabel({ ascent: 20, descent: 4 }, 9.5, band, 'bottom')).toBeNull();
    expect(fitLabel({ ascent: 8, descent: 0 }, LABEL_MIN_PX, band, 'bottom')).toEqual({ size: LABEL_MIN_PX, baseline: 28 });
    expect(fitLabel({ ascent: Number.NaN, descent: 0 }, 9.5, band, 'bottom')).toBeNull();
    expect(fitLabel({ ascent: 7, descent: 0 }, 9.5, { top: 10, bottom: 9 }, 'bottom')).toBeNull();
  });
});
