import { describe, expect, it } from 'vitest';
import { drawHexView, type HexScene } from './hexDraw';
import { ASCII_X, BYTES_X, CELL_W, INVALID_TINT, orderSpans, TOP, ROW_H, type FrameSpan } from './hexModel';
import type { FrameTemplate } from '../templates/ruleModel';

const ZERO_W = 7.2;

interface Call {
  op: 'rect' | 'text';
  style: string;
  x: number;
  y: number;
  w?: number;
  text?: string;
  spacing?: number;
}

/** A 2D context that notes its fills; `spacing` false stands for a browser without letter spacing. */
function recorder(spacing: boolean) {
  const calls: Call[] = [];
  const state = { fillStyle: '', strokeStyle: '', lineWidth: 1, globalAlpha: 1, font: '', textBaseline: '', letterSpacing: '0px' };
  const ctx = {
    ...state,
    setTransform() {},
    beginPath() {},
    rect() {},
    roundRect() {},
    fill() {},
    strokeRect() {},
    measureText: (t: string) => ({ width: t.length * ZERO_W }),
    fillRect(x: number, y: number, w: number) {
      calls.push({ op: 'rect', style: ctx.fillStyle, x, y, w });
    },
    fillText(text: string, x: number, y: number) {
      calls.push({ op: 'text', style: ctx.fillStyle, x, y, text, spacing: parseFloat(ctx.letterSpacing) || 0 });
    },
  };
  if (!spacing) delete (ctx as Partial<typeof ctx>).letterSpacing;
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

/** Every character the texts in the byte columns put down, by row and x. */
function placedDigits(calls: Call[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const c of calls) {
    if (c.op !== 'text' || c.x < BYTES_X || c.x >= BYTES_X + 16 * CELL_W) continue;
    const row = Math.round((c.y - TOP - ROW_H / 2) / ROW_H);
    for (let i = 0; i < c.text!.length; i++) {
      if (c.text![i] === ' ' || c.text![i] === '\u00a0') continue;
      out.set(`${row}:${(c.x + i * (ZERO_W + c.spacing!)).toFixed(2)}`, c.text![i]);
    }
  }
  return out;
}

const colors = { bg: '#0b0d10', fg: '#e6e9ee', dim: '#8b93a1', accent: '#4e9cef' };
const tpl: FrameTemplate = {
  id: 'a',
  name: 'a',
  color: '#d29922',
  enabled: true,
  boundary: { mode: 'fixedLength', headerBytes: [1] },
  fields: [],
};

function scene(over: Partial<HexScene>): HexScene {
  return {
    w: 700,
    h: 18 + 4 * ROW_H,
    dpr: 1,
    colors,
    total: 64,
    oldest: 0,
    viewEnd: 63,
    follow: true,
    win: null,
    templates: new Map([['a', tpl]]),
    sel: null,
    search: null,
    located: -1,
    historyLabel: '↑ 历史模式',
    emptyNotice: '',
    ...over,
  };
}

function window(start: number, bytes: number[], spans: FrameSpan[] = []) {
  return { start, total: 64, bytes: Uint8Array.from(bytes), ...orderSpans(spans) };
}

describe('hex view redraw', () => {
  // with letter spacing the second digit sits a third of a cell on; without, a digit on
  it.each([
    [true, CELL_W / 3],
    [false, ZERO_W],
  ])('puts each byte pair on its own cell (letter spacing %s), leaving cells it does not hold empty', (spacing, second) => {
    const { ctx, calls } = recorder(spacing);
    // 4 rows from offset 0; the window starts at offset 19, three cells into row 1
    const bytes = Array.from({ length: 45 }, (_, i) => (0xa0 + i) & 0xff);
    drawHexView(ctx, scene({ win: window(19, bytes) }));
    const placed = placedDigits(calls);
    const want = new Map<string, string>();
    for (let off = 19; off < 64; off++) {
      const row = Math.floor(off / 16);
      const x = BYTES_X + CELL_W * (off % 16);
      const hex = bytes[off - 19].toString(16).toUpperCase().padStart(2, '0');
      want.set(`${row}:${x.toFixed(2)}`, hex[0]);
      want.set(`${row}:${(x + second).toFixed(2)}`, hex[1]);
    }
    expect(placed).toEqual(want);
  });

  it.each([
    // a window fetched before the newest bytes came: the rows after its last byte wait for them
    ['fetched before the newest bytes', window(0, new Array(40).fill(0x41)), ['00000000', '00000010', '00000020']],
    // the store let the first bytes go: rows of bytes it no longer holds are not drawn
    ['after the oldest bytes left', window(40, new Array(24).fill(0x41)), ['00000020', '00000030']],
    ['before the first window', null, []],
  ])('draws only rows it holds bytes of: %s', (_, win, offsets) => {
    const { ctx, calls } = recorder(true);
    drawHexView(ctx, scene({ win }));
    expect(calls.filter((c) => c.op === 'text' && c.x < BYTES_X).map((c) => c.text)).toEqual(offsets);
    // and no ASCII column beside a row that is not drawn
    expect(calls.filter((c) => c.op === 'text' && c.x > BYTES_X + 16 * CELL_W)).toHaveLength(offsets.length);
  });

  it('fills one rectangle per run of equal tint, and a later redraw keeps none of them', () => {
    const { ctx, calls } = recorder(true);
    // one-byte frames, every other one failed its checksum: 64 runs of one cell
    const spans = Array.from({ length: 64 }, (_, i) => ({ start: i, len: 1, tplId: 'a', valid: i % 2 === 0 }));
    drawHexView(ctx, scene({ win: window(0, new Array(64).fill(0x41), spans) }));
    const tintRects = (style: string) => calls.filter((c) => c.op === 'rect' && c.style === style);
    const red = tintRects(INVALID_TINT);
    expect(red).toHaveLength(32);
    expect(red.map((c) => c.x).slice(0, 8)).toEqual([1, 3, 5, 7, 9, 11, 13, 15].map((col) => BYTES_X + CELL_W * col - 2));
    expect(tintRects('rgba(210,153,34,0.08)')).toHaveLength(32);

    calls.length = 0;
    // a whole row selected: one run, and the spans drawn before are gone
    drawHexView(ctx, scene({ win: window(0, new Array(64).fill(0x41)), sel: { anchor: 31, focus: 16 } }));
    const tinted = calls.filter((c) => c.op === 'rect' && c.style.startsWith('rgba') && c.w! > 6);
    expect(tinted).toEqual([
      { op: 'rect', style: 'rgba(78,156,239,0.4)', x: BYTES_X - 2, y: TOP + ROW_H + 1, w: 2 * ZERO_W + 6 + 15 * CELL_W },
    ]);
  });
  // the ASCII column ends 16 characters after ASCII_X; the scrollbar starts 16 px from the right
  it.each([
    [700, false],
    [ASCII_X + 16 * ZERO_W + 12 + 6 * ZERO_W + 24, true],
    [1200, true],
  ])('writes the history label only beside the rows, never over them (width %d)', (w, shown) => {
    const { ctx, calls } = recorder(true);
    drawHexView(ctx, scene({ w, follow: false, win: window(0, new Array(64).fill(0x41)) }));
    const label = calls.filter((c) => c.op === 'text' && c.text === '↑ 历史模式');
    expect(label).toHaveLength(shown ? 1 : 0);
    for (const c of label) {
      expect(c.x).toBeGreaterThanOrEqual(ASCII_X + 16 * ZERO_W);
      expect(c.x + c.text!.length * ZERO_W).toBeLessThanOrEqual(w - 16);
    }
  });

  it('says what an empty view waits for in the text it is handed', () => {
    const { ctx, calls } = recorder(true);
    drawHexView(ctx, scene({ total: 0, emptyNotice: 'Waiting for data' }));
    expect(calls.filter((c) => c.op === 'text').map((c) => c.text)).toEqual(['Waiting for data']);
  });
});
