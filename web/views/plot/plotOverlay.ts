// What the plot draws over the chart after uPlot has drawn: the start and
// newest markers, the stacked bands' separators and labels, the measurement
// cursors and the box being zoomed. Everything goes on the chart's own canvas
// within its plot box, in canvas pixels (CSS pixels × device pixel ratio).
import type uPlotType from 'uplot';
import { pick } from '../../shell/i18n';
import type { PlotChannel, PlotColumns, PlotSettings } from './plotStore';
import { formatPlotValue, hexToRgba, type PlotBand, type Range } from './plotMath';
import { CURSOR_A_COLOR, CURSOR_B_COLOR, type MeasureCursor } from './plotCursors';

export interface OverlayState {
  drawn: PlotColumns;
  startX: number | null;
  newestX: number | null;
  bands: readonly PlotBand[];
  channels: readonly PlotChannel[];
  settings: PlotSettings;
  colors: { dim: string; soft: string; accent: string };
  box: { x0: number; y0: number; x1: number; y1: number } | null;
  cursors: { x: MeasureCursor; y: MeasureCursor };
}

function rangeOf(u: uPlotType, key: 'x' | 'y'): Range | null {
  const { min, max } = u.scales[key];
  return min == null || max == null ? null : [min, max];
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Label boxes of one pass: a new box moves 18 px down past those it would cover, at most three times. */
class LabelBoxes {
  private placed: Box[] = [];
  constructor(
    private ctx: CanvasRenderingContext2D,
    private dpr: number,
  ) {}

  /** Width of a label's box for `text`. */
  width(text: string): number {
    this.ctx.font = `bold ${11 * this.dpr}px "Segoe UI", sans-serif`;
    return this.ctx.measureText(text).width + 10 * this.dpr;
  }

  /** Keeps a label drawn elsewhere (an edge marker's) from being covered by the boxes after it. */
  reserve(box: Box): void {
    this.placed.push(box);
  }

  /** Draws the box with its left edge at bx, centred on by (before moving). */
  draw(bx: number, by: number, text: string, color: string): void {
    const { ctx, dpr } = this;
    const w = this.width(text);
    const h = 16 * dpr;
    for (let k = 0; k < 3; k++) {
      const hit = this.placed.some(
        (b) =>
          bx < b.x + b.w + 4 * dpr &&
          bx + w + 4 * dpr > b.x &&
          by - h / 2 < b.y + b.h / 2 + 2 * dpr &&
          by + h / 2 + 2 * dpr > b.y - b.h / 2,
      );
      if (!hit) break;
      by += 18 * dpr;
    }
    this.placed.push({ x: bx, y: by, w, h });
    ctx.fillStyle = color;
    ctx.fillRect(bx, by - h / 2, w, h);
    ctx.fillStyle = '#fff';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, bx + 5 * dpr, by);
  }
}

function triangle(ctx: CanvasRenderingContext2D, pts: readonly number[], color: string): void {
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.moveTo(pts[0], pts[1]);
  ctx.lineTo(pts[2], pts[3]);
  ctx.lineTo(pts[4], pts[5]);
  ctx.closePath();
  ctx.fill();
}

export function drawOverlay(u: uPlotType, s: OverlayState): void {
  const { ctx, bbox } = u;
  const dpr = devicePixelRatio || 1;
  const { dim, soft, accent } = s.colors;
  const left = bbox.left;
  const top = bbox.top;
  const right = bbox.left + bbox.width;
  const bottom = bbox.top + bbox.height;
  const xr = rangeOf(u, 'x');
  const yr = rangeOf(u, 'y');
  const labels = new LabelBoxes(ctx, dpr);
  ctx.save();
  // uPlot leaves its axis texts' alignment on the context: without this, labels
  // were written leftwards out of their boxes and read as one overlapping smear
  ctx.textAlign = 'left';

  /** A vertical marker, or an arrow at the edge it lies beyond. */
  const vMarker = (value: number | null, color: string, dashed: boolean, label: string) => {
    if (value === null || !Number.isFinite(value) || !xr || !(xr[1] > xr[0])) return;
    const f = (value - xr[0]) / (xr[1] - xr[0]);
    if (f < -0.02 || f > 1.02) {
      const edge = f < 0 ? left : right;
      const In = (f < 0 ? 1 : -1) * dpr;
      triangle(ctx, [edge, top + 15 * dpr, edge + 8 * In, top + 8 * dpr, edge + 8 * In, top + 22 * dpr], hexToRgba(color, 0.9));
      ctx.font = `bold ${10 * dpr}px "Segoe UI", sans-serif`;
      ctx.fillStyle = color;
      ctx.textBaseline = 'alphabetic';
      ctx.textAlign = f < 0 ? 'left' : 'right';
      ctx.fillText(label, edge + 11 * In, top + 19 * dpr);
      ctx.textAlign = 'left';
      // the text stands 11 px in from the edge on a 19 px baseline: its box, centred on 15 px
      const tw = ctx.measureText(label).width;
      labels.reserve({ x: f < 0 ? edge + 11 * dpr : edge - 11 * dpr - tw, y: top + 15 * dpr, w: tw, h: 12 * dpr });
      return;
    }
    const px = Math.round(u.valToPos(value, 'x', true));
    ctx.beginPath();
    ctx.strokeStyle = color;
    ctx.lineWidth = (dashed ? 1 : 2) * dpr;
    ctx.setLineDash(dashed ? [5 * dpr, 4 * dpr] : []);
    ctx.moveTo(px, top);
    ctx.lineTo(px, bottom);
    ctx.stroke();
    ctx.setLineDash([]);
    if (!dashed) {
      triangle(ctx, [px - 5 * dpr, top, px + 5 * dpr, top, px, top + 7 * dpr], color);
      triangle(ctx, [px - 5 * dpr, bottom, px + 5 * dpr, bottom, px, bottom - 7 * dpr], color);
    }
    const tw = labels.width(label);
    const bx = px + 6 * dpr + tw > right ? px - 6 * dpr - tw : px + 6 * dpr;
    labels.draw(bx, top + 12 * dpr, label, color);
  };

  /** A horizontal marker, or a triangle at the edge it lies beyond. */
  const hMarker = (value: number | null, color: string, label: string) => {
    if (value === null || !Number.isFinite(value) || !yr || !(yr[1] > yr[0])) return;
    const g = (yr[1] - value) / (yr[1] - yr[0]);
    if (g < -0.02 || g > 1.02) {
      const edge = g < 0 ? top : bottom;
      const In = (g < 0 ? 1 : -1) * dpr;
      triangle(ctx, [left + 15 * dpr, edge, left + 8 * dpr, edge + 8 * In, left + 22 * dpr, edge + 8 * In], color);
      return;
    }
    const py = Math.round(u.valToPos(value, 'y', true));
    ctx.beginPath();
    ctx.strokeStyle = color;
    ctx.lineWidth = 2 * dpr;
    ctx.moveTo(left, py);
    ctx.lineTo(right, py);
    ctx.stroke();
    triangle(ctx, [left, py - 5 * dpr, left, py + 5 * dpr, left + 7 * dpr, py], color);
    triangle(ctx, [right, py - 5 * dpr, right, py + 5 * dpr, right - 7 * dpr, py], color);
    const tw = labels.width(label);
    const bx = Math.max(left + 2 * dpr, right - 6 * dpr - tw);
    const above = py - 10 * dpr;
    labels.draw(bx, above - 8 * dpr < top + 8 * dpr ? py + 12 * dpr : above, label, color);
  };

  if (s.drawn.x.length) {
    vMarker(s.startX, dim, true, pick('起', 'start'));
    vMarker(s.newestX, accent, false, pick('最新', 'newest'));
  }
  if (s.settings.stack && s.bands.length) {
    const n = s.bands.length;
    ctx.strokeStyle = soft;
    ctx.lineWidth = dpr;
    ctx.setLineDash([2 * dpr, 3 * dpr]);
    for (let k = 1; k < n; k++) {
      const y = top + bbox.height * (1 - k / n);
      ctx.beginPath();
      ctx.moveTo(left, y);
      ctx.lineTo(right, y);
      ctx.stroke();
    }
    ctx.setLineDash([]);
    ctx.font = `${10 * dpr}px "Segoe UI", sans-serif`;
    ctx.textBaseline = 'alphabetic';
    s.bands.forEach((b, i) => {
      const ch = s.channels[b.ci];
      if (!ch) return;
      ctx.fillStyle = ch.color;
      const mid = top + bbox.height * (1 - (i + 0.5) / n);
      ctx.fillText(`${ch.name}  [${formatPlotValue(b.lo)} ~ ${formatPlotValue(b.hi)}]`, left + 6 * dpr, mid - 4 * dpr);
    });
  }
  const { x: cx, y: cy } = s.cursors;
  if (s.settings.cursorX) {
    if (cx.a !== null && cx.b !== null && xr && xr[1] > xr[0]) {
      const a = u.valToPos(cx.a, 'x', true);
      const b = u.valToPos(cx.b, 'x', true);
      const x0 = Math.max(left, Math.min(a, b));
      const x1 = Math.min(right, Math.max(a, b));
      if (x1 > x0) {
        ctx.fillStyle = hexToRgba(CURSOR_A_COLOR, 0.06);
        ctx.fillRect(x0, top, x1 - x0, bbox.height);
      }
    }
    vMarker(cx.a, CURSOR_A_COLOR, false, 'X·A');
    vMarker(cx.b, CURSOR_B_COLOR, false, 'X·B');
  }
  if (s.settings.cursorY) {
    if (cy.a !== null && cy.b !== null && yr && yr[1] > yr[0]) {
      const a = u.valToPos(cy.a, 'y', true);
      const b = u.valToPos(cy.b, 'y', true);
      const y0 = Math.max(top, Math.min(a, b));
      const y1 = Math.min(bottom, Math.max(a, b));
      if (y1 > y0) {
        ctx.fillStyle = hexToRgba(CURSOR_B_COLOR, 0.05);
        ctx.fillRect(left, y0, bbox.width, y1 - y0);
      }
    }
    hMarker(cy.a, CURSOR_A_COLOR, 'Y·A');
    hMarker(cy.b, CURSOR_B_COLOR, 'Y·B');
  }
  const box = s.box;
  if (box) {
    const x = Math.min(box.x0, box.x1) * dpr + left;
    const y = Math.min(box.y0, box.y1) * dpr + top;
    const w = Math.abs(box.x1 - box.x0) * dpr;
    const h = Math.abs(box.y1 - box.y0) * dpr;
    ctx.globalAlpha = 0.12;
    ctx.fillStyle = accent;
    ctx.fillRect(x, y, w, h);
    ctx.globalAlpha = 1;
    ctx.strokeStyle = accent;
    ctx.lineWidth = dpr;
    ctx.strokeRect(x, y, w, h);
  }
  ctx.restore();
}
