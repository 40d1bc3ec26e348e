import { describe, expect, it } from 'vitest';
import { curveStatsText, formatStatNumber } from './curveStats';
import { testSources } from './testSources';

const plot = (xSource: string, x: number[], channels: { name: string; visible: boolean; col: (number | null)[] }[]) =>
  testSources({
    getPlotSnapshot: () => ({ channels, settings: { xSource } }),
    getPlotColumns: () => ({ x, cols: channels.map((c) => c.col) }),
  });

describe('formatStatNumber', () => {
  it.each([
    [0, '0.00'],
    [0.5, '0.500'],
    [12345, '1.23e+4'],
    [-0.0005, '-5.00e-4'],
    [0.001, '0.00100'],
    [1, '1.000'],
    [-2.5, '-2.500'],
    [100, '100.0'],
    [9999.94, '9999.9'],
    [0.125, '0.125'],
    [0.0625, '0.0625'],
  ])('%d → %s', (v, s) => expect(formatStatNumber(v)).toBe(s));

  it('rounds exact halves away from zero', () => {
    expect(formatStatNumber(2.0625)).toBe('2.063');
    expect(formatStatNumber(-2.0625)).toBe('-2.063');
    expect(formatStatNumber(100.25)).toBe('100.3');
  });
});

describe('curveStatsText', () => {
  it('says when there is no point or no visible channel', () => {
    expect(curveStatsText(plot('time', [], []))).toBe('（2D 曲线暂无数据点）');
    expect(curveStatsText(plot('time', [0, 1], [{ name: 'a', visible: false, col: [1, 2] }]))).toBe('（2D 曲线无可见通道）');
    expect(curveStatsText(plot('time', [0, 1], [{ name: 'a', visible: true, col: [null, NaN] }]))).toBe('（2D 曲线无可见通道）');
  });

  it('reads a constant channel as near-constant with a zero slope', () => {
    const x = [0, 0.5, 1, 1.5];
    expect(curveStatsText(plot('time', x, [{ name: 'v', visible: true, col: [3, 3, 3, 3] }]))).toBe(
      '数据点 4，X 范围 0.00~1.500 s\n通道「v」：点数 4，均值 3.000，范围 [3.000, 3.000]，近似恒值，趋势斜率 +0.00/s，末端值 3.000',
    );
  });

  it('gives slope, spread and a period for an oscillating channel on an index axis', () => {
    const x = Array.from({ length: 40 }, (_, i) => i);
    const square = x.map((i) => (Math.floor(i / 5) % 2 === 0 ? 1 : -1));
    const ramp = x.map((i) => (i === 3 ? null : -2 * i));
    const text = curveStatsText(
      plot('index', x, [
        { name: 'sq', visible: true, col: square },
        { name: 'hidden', visible: false, col: square },
        { name: 'ramp', visible: true, col: ramp },
      ]),
    );
    const [head, sq, ramped] = text.split('\n');
    expect(head).toBe('数据点 40，X 范围 0.00~39.000 index');
    expect(sq).toMatch(
      /^通道「sq」：点数 40，均值 0.00，范围 \[-1.000, 1.000\]，峰峰值 2.000，趋势斜率 [-+]\S+\/index，疑似周期 \S+ index，末端值 -1.000$/,
    );
    expect(ramped).toBe('通道「ramp」：点数 39，均值 -39.846，范围 [-78.000, 0.00]，峰峰值 78.000，趋势斜率 -2.000/index，末端值 -78.000');
    expect(text.split('\n')).toHaveLength(3);
  });

  it('samples every k-th point of a long plot', () => {
    const n = 8000;
    const x = Array.from({ length: n }, (_, i) => i / 100);
    const text = curveStatsText(plot('time', x, [{ name: 'a', visible: true, col: x.map(() => 1) }]));
    expect(text).toContain('点数 800，');
  });
});
