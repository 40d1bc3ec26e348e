import { describe, expect, it } from 'vitest';
import { drawFrameCanvas, onPixel, type CanvasScene } from './frameCanvasDraw';
import { buildCanvasBlocks, fitLabel, layoutCanvas, LABEL_MIN_PX } from './frameCanvasModel';
import type { FieldDef, FrameTemplate } from '../templates/ruleModel';

// Ink extents as this Chromium measures them (at one device pixel a pixel). Fonts are hinted:
// at the alphabetic baseline every extent is a whole pixel, and not in proportion with the
// size ("txt" reaches 5 px up at 7 px but 7 px at 8 px); under "middle" the line lies a
// fraction above the alphabetic one. Sizes between those measured take the next smaller one.
const MEASURED: Record<string, Record<number, [number, number]>> = {
  digits: { 8: [7, 0], 10: [8, 0] },
  cjk: { 7: [7, 2], 8: [8, 2], 9.5: [9, 2] },
  descender: { 7: [4, 2], 8: [5, 2], 9.5: [5, 2] },
  ascender: { 7: [5, 0], 8: [7, 0], 9.5: [7, 0] },
};
// how far the alphabetic baseline lies below the middle one, by digit size
const MIDDLE_DROP: Record<number, number> = { 8: 2.078, 10: 2.594 };

function inkClass(text: string): string {
  if (/^[0-9A-F·-]+$/.test(text)) return 'digits';
  if (/[\u2e80-\u9fff]/.test(text)) return 'cjk';
  return /[gjpqy]/.test(text) ? 'descender' : 'ascender';
}

function measured(table: Record<number, [number, number]>, px: number, dpr: number): { ascent: number; descent: number } {
  const sizes = Object.keys(table)
    .map(Number)
    .sort((x, y) => x - y);
  const at = sizes.filter((v) => v <= px + 1e-9).pop() ?? sizes[0];
  const [up, down] = table[at];
  // scaled from the nearest size measured, then hinted onto the device pixels
  const k = px / at;
  return { ascent: Math.round(up * k * dpr) / dpr, descent: Math.round(down * k * dpr) / dpr };
}

function ink(text: string, px: number, baseline: string, dpr: number): { ascent: number; descent: number } {
  const e = measured(MEASURED[inkClass(text)], px, dpr);
  if (baseline !== 'middle') return e;
  const drop = MIDDLE_DROP[px] ?? 0.26 * px;
  return { ascent: e.ascent - drop, descent: e.descent + drop };
}

interface Drawn {
  text: string;
  align: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/**
 * A 2D context that paints nothing and keeps every text with the box its ink covers, drawn as
 * the canvas draws it: the alphabetic baseline on the nearest device pixel.
 */
function recordingContext(): { ctx: CanvasRenderingContext2D; texts: Drawn[] } {
  const texts: Drawn[] = [];
  const state = { font: '10px x', textBaseline: 'alphabetic', textAlign: 'left', wordSpacing: '0px' };
  let dpr = 1;
  const px = () => Number.parseFloat(state.font);
  const measure = (text: string) => {
    const e = ink(text, px(), state.textBaseline, dpr);
    const width = [...text].reduce((w, ch) => w + (/[\u2e80-\u9fff]/.test(ch) ? 1 : 0.6) * px(), 0);
    return { width, actualBoundingBoxAscent: e.ascent, actualBoundingBoxDescent: e.descent };
  };
  const ctx = new Proxy(state, {
    get(target, key) {
      if (key in target) return target[key as keyof typeof target];
      if (key === 'measureText') return measure;
      if (key === 'setTransform') return (a: number) => (dpr = a);
      if (key === 'fillText')
        return (text: string, x: number, y: number) => {
          const { width } = measure(text);
          const middle = state.textBaseline === 'middle';
          const alphabetic = Math.round((y + (middle ? (MIDDLE_DROP[px()] ?? 0.26 * px()) : 0)) * dpr) / dpr;
          const e = ink(text, px(), 'alphabetic', dpr);
          const left = state.textAlign === 'right' ? x - width : state.textAlign === 'center' ? x - width / 2 : x;
          texts.push({
            text,
            align: state.textAlign,
            left,
            right: left + width,
            top: alphabetic - e.ascent,
            bottom: alphabetic + e.descent,
          });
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

function draw(cell: number, dpr = 1, fields = TPL.fields) {
  const { ctx, texts } = recordingContext();
  const tpl = { ...TPL, fields };
  const blocks = buildCanvasBlocks(tpl, BYTES.length, { header: '帧头', footer: '帧尾', checksum: '校验' });
  const scene: CanvasScene = {
    w: 1200,
    h: 300,
    dpr,
    dark: true,
    colors: { bg: '#161a20', text: '#d7dde7', accent: '#4e9cef' },
    cell,
    tpl,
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
  // the byte texts are the ones centred in their cells; labels stand against a piece's edge
  const isBytes = (t: Drawn) => t.align === 'center';
  return { bytes: texts.filter(isBytes), labels: texts.filter((t) => !isBytes(t)) };
}

// Anti-aliased ink lights every device-pixel row it reaches into: two texts touch when one
// lights a row the other lights too, or they stand side by side less than half a pixel apart.
function touches(a: Drawn, b: Drawn, dpr: number): boolean {
  if (!(a.left < b.right && b.left < a.right)) return false;
  const rows = (t: Drawn) => [Math.floor(t.top * dpr + 1e-9), Math.ceil(t.bottom * dpr - 1e-9)];
  const [a0, a1] = rows(a);
  const [b0, b1] = rows(b);
  return a0 < b1 && b0 < a1;
}

// names of every shape: ascenders, descenders, CJK
const NAMED = [field('yaw', 'yaw', 2, 'int16'), field('txt', 'txt', 4, 'int16'), field('roll', 'roll', 6, 'float32')];

describe('frame canvas labels', () => {
  const sizes = [18, 20, 21, 22, 24, 26, 28, 30, 33, 36, 41, 48];
  it.each(sizes.flatMap((cell) => [1, 1.25, 1.5, 2].map((dpr) => [cell, dpr])))(
    'keep clear of the bytes at cell size %d, %d device pixels a pixel',
    (cell, dpr) => {
      for (const fields of [TPL.fields, NAMED]) {
        const { bytes, labels } = draw(cell, dpr, fields);
        expect(bytes.length).toBeGreaterThan(0);
        for (const label of labels)
          for (const b of bytes) expect(touches(label, b, dpr), `"${label.text}" against "${b.text}"`).toBe(false);
      }
    },
  );

  it('puts every text on a device pixel, where the canvas draws it anyway', () => {
    expect(onPixel(10.3, 1, 'near')).toBe(10);
    expect(onPixel(10.3, 1, 'down')).toBe(11);
    expect(onPixel(10.3, 1, 'up')).toBe(10);
    expect(onPixel(10.3, 2, 'down')).toBe(10.5);
    // a y already on a pixel stays, float noise aside
    expect(onPixel(0.1 * 3, 10, 'down')).toBeCloseTo(0.3, 9);
    expect(onPixel(0.1 * 3, 10, 'up')).toBeCloseTo(0.3, 9);
  });

  it.each([
    // the default size keeps the names, the value, the header and checksum labels and the drag count
    [28, ['帧头', '温度', '2B', 'AX', '12.5', 'Roll', '校验']],
    [48, ['帧头', '温度', '2B', 'AX', '12.5', 'Roll', '校验']],
    // small cells keep only what fits clear of the bytes: here a name without descenders
    [18, ['Roll']],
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
