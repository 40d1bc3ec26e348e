// Dense curves drawn as pixel columns. Where a curve has at least four rows per
// pixel column, a stroked canvas path of a few segments per column (which the
// chart draws then) costs tens of milliseconds to rasterize without a GPU. Its
// picture is, column by column, one run from the lowest to the highest point
// the line passes, as wide as the line: those runs are written straight into a
// pixel layer that is put on the chart once per draw, in series order.
import type uPlotType from 'uplot';

type PathBuilder = uPlotType.Series.PathBuilder;

/** Rows per pixel column from which a curve is drawn as columns (the chart thins its paths from there on too). */
export const DENSE_ROWS_PER_PIXEL = 4;

/**
 * Rows per pixel column below which a curve drawn as columns goes back to the
 * chart's stroke. The rows of a thinned window dip by a few percent for a
 * while after the columns are merged afresh: a dip below the first threshold
 * would swap the look of the curve for a moment and stroke thousands of rows
 * (which is what the columns are there to avoid).
 */
export const DENSE_LEAVE_ROWS_PER_PIXEL = 3;

/** Whether a curve with `rows` rows across `width` pixel columns is drawn as columns, given whether it was at its last draw. */
export function isDense(rows: number, width: number, wasDense: boolean): boolean {
  return rows >= width * (wasDense ? DENSE_LEAVE_ROWS_PER_PIXEL : DENSE_ROWS_PER_PIXEL);
}

/** Per plot-area column, the top and bottom (canvas pixels, lines' centres) of the run; NaN where the curve has none. */
export interface ColumnRuns {
  top: Float32Array;
  bottom: Float32Array;
}

/** A "#rrggbb" colour as the pixel word of an opaque RGBA pixel (little-endian), or null for other forms. */
export function colorWord(color: string): number | null {
  const m = /^#([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return ((0xff << 24) | ((n & 0xff) << 16) | (n & 0xff00) | ((n >> 16) & 0xff)) >>> 0;
}

/** How rows become pixels: column = round(xShift + (x − x0) × kx), row = round(yShift + (y1 − v) × ky). */
export interface PixelMap {
  x0: number;
  kx: number;
  xShift: number;
  y1: number;
  ky: number;
  yShift: number;
}

/**
 * The column runs of one curve: rows [i0, i1] of `xs` (rising) and `ys`
 * (null or undefined for a missing value, NaN for a break) through `map`,
 * columns counted from the plot area's left edge. The straight line between
 * two rows in different columns is shared out among the columns it crosses,
 * so the runs stay joined where rows are further apart than one column.
 */
export function columnRuns(
  xs: ArrayLike<number>,
  ys: ArrayLike<number | null | undefined>,
  i0: number,
  i1: number,
  map: PixelMap,
  runs: ColumnRuns,
): void {
  const { x0, kx, xShift, y1, ky, yShift } = map;
  const { top, bottom } = runs;
  const w = top.length;
  top.fill(NaN);
  bottom.fill(NaN);
  // no closures in here: this runs for every row drawn
  let col = NaN;
  let lo = 0;
  let hi = 0;
  let out = 0;
  for (let i = i0; i <= i1; i++) {
    const v = ys[i];
    if (v == null) continue;
    if (v !== v) {
      // NaN: frames were not shown here, so the curve is not joined across
      if (col >= 0 && col < w) {
        top[col] = lo;
        bottom[col] = hi;
      }
      col = NaN;
      continue;
    }
    const y = Math.round(yShift + (y1 - v) * ky);
    const c = Math.round(xShift + (xs[i] - x0) * kx);
    if (c === col) {
      if (y < lo) lo = y;
      else if (y > hi) hi = y;
      out = y;
      continue;
    }
    if (col === col) {
      // the line from the last point of the previous column to this point: each
      // column takes the part of it that lies within its width
      const step = (y - out) / (c - col);
      const first = out + 0.5 * step;
      if (col >= 0 && col < w) {
        top[col] = Math.min(lo, first);
        bottom[col] = Math.max(hi, first);
      }
      // only the columns inside the area: a row far outside it would mean a long walk
      const kEnd = Math.min(c - col, w - col);
      for (let k = Math.max(1, -col); k < kEnd; k++) {
        const a = out + (k - 0.5) * step;
        const b = a + step;
        top[col + k] = Math.min(a, b);
        bottom[col + k] = Math.max(a, b);
      }
      const last = y - 0.5 * step;
      lo = Math.min(last, y);
      hi = Math.max(last, y);
    } else {
      lo = hi = y;
    }
    col = c;
    out = y;
  }
  if (col >= 0 && col < w) {
    top[col] = lo;
    bottom[col] = hi;
  }
}

// per pixel column, the span painted (scratch of paintRuns)
let hullTop = new Float32Array(0);
let hullBottom = new Float32Array(0);

/** Writes `runs` into a layer of `width` × `height` pixels: each run `lineWidth` wide, its ends covering fractions of pixels. */
export function paintRuns(pixels: Uint32Array, width: number, height: number, runs: ColumnRuns, color: number, lineWidth: number): void {
  const { top, bottom } = runs;
  const half = lineWidth / 2;
  // the chart moves odd-width lines by half a pixel onto pixel centres
  const shift = (Math.round(lineWidth) % 2) / 2;
  const across = Math.max(1, Math.round(lineWidth));
  const rgb = color & 0xffffff;
  const blend = (at: number, cover: number) => {
    if (cover <= 0) return;
    if (cover >= 1) {
      pixels[at] = color;
      return;
    }
    const d = pixels[at];
    const da = (d >>> 24) / 255;
    if (da === 0) {
      pixels[at] = ((Math.round(cover * 255) << 24) | rgb) >>> 0;
      return;
    }
    const oa = cover + da * (1 - cover);
    const mix = (shiftBits: number) => {
      const s = (color >>> shiftBits) & 0xff;
      const t = (d >>> shiftBits) & 0xff;
      return Math.round((s * cover + t * da * (1 - cover)) / oa) & 0xff;
    };
    pixels[at] = ((Math.round(oa * 255) << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0)) >>> 0;
  };
  // a wide line's neighbouring runs overlap: each pixel column is painted once, over the
  // span of all runs that reach it (they join one another, so the span is their union)
  if (hullTop.length < width) {
    hullTop = new Float32Array(width);
    hullBottom = new Float32Array(width);
  }
  hullTop.fill(Infinity, 0, width);
  hullBottom.fill(-Infinity, 0, width);
  for (let c = 0; c < top.length; c++) {
    const t = top[c];
    if (t !== t) continue;
    const b = bottom[c];
    const from = Math.round(c + shift - half);
    const to = Math.min(width, from + across);
    for (let x = Math.max(0, from); x < to; x++) {
      if (t < hullTop[x]) hullTop[x] = t;
      if (b > hullBottom[x]) hullBottom[x] = b;
    }
  }
  for (let x = 0; x < width; x++) {
    const t = hullTop[x];
    if (t === Infinity) continue;
    const yTop = Math.max(0, t + shift - half);
    const yEnd = Math.min(height, hullBottom[x] + shift + half);
    if (yEnd <= yTop) continue;
    const full0 = Math.ceil(yTop);
    const full1 = Math.floor(yEnd);
    if (full1 < full0) {
      blend(Math.floor(yTop) * width + x, yEnd - yTop);
      continue;
    }
    if (full0 > yTop) blend((full0 - 1) * width + x, full0 - yTop);
    for (let y = full0; y < full1; y++) pixels[y * width + x] = color;
    if (yEnd > full1 && full1 < height) blend(full1 * width + x, yEnd - full1);
  }
}

interface SeriesLayer {
  runs: ColumnRuns;
  color: number;
  /** true while the chart's last path build for this series was dense */
  dense: boolean;
}

/**
 * One chart's dense layer. `wrap` turns a series' path builder into one that
 * records column runs instead where the series is dense; `draw` (a draw hook,
 * after the series) puts the layer on the chart.
 */
export interface DenseLayer {
  wrap(base: PathBuilder | undefined, color: string): PathBuilder | undefined;
  draw(u: uPlotType): void;
}

const NO_PATHS = { stroke: null, fill: null, clip: null, band: null, gaps: null, flags: 0 } as unknown as uPlotType.Series.Paths;

/** `pxRatio` gives the chart's canvas pixels per CSS pixel. */
export function createDenseLayer(pxRatio: () => number): DenseLayer {
  const series = new Map<number, SeriesLayer>();
  let canvas: HTMLCanvasElement | null = null;
  let ctx: CanvasRenderingContext2D | null = null;
  let image: ImageData | null = null;
  let painted = -1;
  let version = 0;
  let usable = true;

  const surface = (w: number, h: number): boolean => {
    if (!usable) return false;
    if (!canvas) {
      canvas = document.createElement('canvas');
      ctx = canvas.getContext('2d');
      if (!ctx) usable = false;
    }
    if (!ctx) return false;
    if (canvas.width !== w || canvas.height !== h || !image) {
      canvas.width = w;
      canvas.height = h;
      image = ctx.createImageData(w, h);
      painted = -1;
    }
    return true;
  };

  return {
    wrap(base, color) {
      const word = colorWord(color);
      if (!base || word === null) return base;
      return (u, si, i0, i1) => {
        const s = u.series[si];
        const { left, top, width, height } = u.bbox;
        const xs = u.scales.x;
        const ys = u.scales.y;
        const w = Math.round(width);
        const h = Math.round(height);
        let entry = series.get(si);
        const dense =
          isDense(i1 - i0, width, entry?.dense ?? false) &&
          (s.width ?? 1) > 0 &&
          xs.min != null &&
          xs.max != null &&
          xs.max > xs.min &&
          ys.min != null &&
          ys.max != null &&
          ys.max > ys.min &&
          surface(w, h);
        if (!dense) {
          if (entry?.dense) {
            entry.dense = false;
            version++;
          }
          return base(u, si, i0, i1);
        }
        if (!entry || entry.runs.top.length !== w) {
          entry = { runs: { top: new Float32Array(w), bottom: new Float32Array(w) }, color: word, dense: true };
          series.set(si, entry);
        }
        entry.color = word;
        entry.dense = true;
        const map: PixelMap = {
          x0: xs.min!,
          kx: width / (xs.max! - xs.min!),
          xShift: left - Math.round(left),
          y1: ys.max!,
          ky: height / (ys.max! - ys.min!),
          yShift: top - Math.round(top),
        };
        columnRuns(u.data[0], u.data[si], i0, i1, map, entry.runs);
        version++;
        return NO_PATHS;
      };
    },
    draw(u) {
      const shown = [...series.entries()].filter(([si, e]) => e.dense && u.series[si]?.show).sort((a, b) => a[0] - b[0]);
      if (!shown.length) return;
      const { left, top, width, height } = u.bbox;
      const w = Math.round(width);
      const h = Math.round(height);
      if (!surface(w, h) || !image || !ctx || !canvas) return;
      if (painted !== version) {
        const pixels = new Uint32Array(image.data.buffer);
        pixels.fill(0);
        for (const [si, e] of shown) paintRuns(pixels, w, h, e.runs, e.color, (u.series[si].width ?? 1) * pxRatio() || 1);
        ctx.putImageData(image, 0, 0);
        painted = version;
      }
      u.ctx.drawImage(canvas, Math.round(left), Math.round(top));
    },
  };
}
