// The 2D plot's channels summed up for the curve scene: mean, range, spread,
// trend and a period guess per visible channel, on a sampled subset of points.
import type { AssistantSources } from './assistantSources';

const CURVE_SAMPLE_TARGET = 800;

/** Numbers of the curve statistics: exponent form for very large and very small values. */
export function formatStatNumber(v: number): string {
  const a = Math.abs(v);
  if (a !== 0 && (a >= 10000 || a < 0.001)) return v.toExponential(2);
  if (a >= 100) return v.toFixed(1);
  if (a >= 1) return v.toFixed(3);
  return v.toPrecision(3);
}

interface ChannelSums {
  h: number;
  x0: number;
  lastX: number;
  lastY: number;
  min: number;
  max: number;
  sy: number;
  sx: number;
  sxx: number;
  sxy: number;
  crossings: number;
}

function channelSums(x: ArrayLike<number>, col: ArrayLike<number | null>, n: number, k: number): ChannelSums | null {
  let s: ChannelSums | null = null;
  let prevSign = 0;
  for (let i = 0; i < n; i += k) {
    const y = col[i];
    if (y === null || y === undefined || !Number.isFinite(y)) continue;
    const xi = x[i];
    if (!s) s = { h: 0, x0: xi, lastX: xi, lastY: y, min: y, max: y, sy: 0, sx: 0, sxx: 0, sxy: 0, crossings: 0 };
    s.min = Math.min(s.min, y);
    s.max = Math.max(s.max, y);
    s.lastX = xi;
    s.lastY = y;
    s.h++;
    s.sy += y;
    s.sx += xi;
    s.sxx += xi * xi;
    s.sxy += xi * y;
    const mean = s.sy / s.h;
    const sign = y > mean ? 1 : y < mean ? -1 : 0;
    if (sign !== 0) {
      if (prevSign !== 0 && sign !== prevSign) s.crossings++;
      prevSign = sign;
    }
  }
  return s;
}

function channelLine(name: string, s: ChannelSums, unit: string): string {
  const mean = s.sy / s.h;
  const den = s.h * s.sxx - s.sx * s.sx;
  const slope = s.h > 2 && Math.abs(den) > 1e-12 ? (s.h * s.sxy - s.sx * s.sy) / den : 0;
  const span = Math.abs(s.lastX - s.x0);
  const period = s.crossings >= 4 && span > 0 ? (2 * span) / s.crossings : null;
  const p2p = s.max - s.min;
  const spread = p2p > 0 ? `峰峰值 ${formatStatNumber(p2p)}` : '近似恒值';
  const sign = slope >= 0 ? '+' : '';
  const periodText = period === null ? '' : `，疑似周期 ${formatStatNumber(period)} ${unit}`;
  const f = formatStatNumber;
  return `通道「${name}」：点数 ${s.h}，均值 ${f(mean)}，范围 [${f(s.min)}, ${f(s.max)}]，${spread}，趋势斜率 ${sign}${f(slope)}/${unit}${periodText}，末端值 ${f(s.lastY)}`;
}

/** The statistics text that the curve scene sends as its `stats`. */
export function curveStatsText(src: Pick<AssistantSources, 'getPlotSnapshot' | 'getPlotColumns'>): string {
  const { channels, settings } = src.getPlotSnapshot();
  const { x, cols } = src.getPlotColumns();
  const n = x.length;
  if (n === 0) return '（2D 曲线暂无数据点）';
  const unit = settings.xSource === 'time' ? 's' : 'index';
  const k = Math.max(1, Math.floor(n / CURVE_SAMPLE_TARGET));
  const lines: string[] = [];
  channels.forEach((ch, ci) => {
    const col = cols[ci];
    if (!ch.visible || !col) return;
    const s = channelSums(x, col, n, k);
    if (s) lines.push(channelLine(ch.name, s, unit));
  });
  if (!lines.length) return '（2D 曲线无可见通道）';
  const head = `数据点 ${n}，X 范围 ${formatStatNumber(x[0])}~${formatStatNumber(x[n - 1])} ${unit}`;
  return [head, ...lines].join('\n');
}
