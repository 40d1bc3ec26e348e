import { describe, expect, it } from 'vitest';
import type { AssistantSources, TableRowView } from './assistantSources';
import { dataFindings, findingsToMarkdown, formatFindingNumber } from './dataFindings';
import { IDLE_CONNECTION, row, testSources } from './testSources';

const table = (rows: TableRowView[], over: Partial<AssistantSources> = {}) => testSources({ getTableSnapshot: () => ({ rows }), ...over });
const stats = (total: number, errors: number) => ({ getFrameStats: () => ({ stats: { total, errors } }) });
const connected = (c: Partial<typeof IDLE_CONNECTION> = {}) => ({
  getConnection: () => ({ ...IDLE_CONNECTION, status: 'connected' as const, ...c }),
});

describe('formatFindingNumber', () => {
  it.each([
    [0, '0.00'],
    [1234.5, '1235'],
    [-1234.5, '-1235'],
    [90, '90.00'],
    [1.005, '1.00'],
    [0.12345, '0.123'],
    [-0.5, '-0.500'],
  ])('%d → %s', (v, s) => expect(formatFindingNumber(v)).toBe(s));
});

describe('dataFindings', () => {
  it('reports a bad-frame rate above 5 % only past 50 frames', () => {
    expect(dataFindings(testSources(stats(50, 10)))).toEqual([]);
    const [f] = dataFindings(testSources(stats(60, 4)));
    expect(f.key).toBe('badframe');
    expect(f.title).toBe('坏帧率偏高（6.7%）');
    expect(f.detail).toMatch(/^累计总帧 60，错误 4。/);
    expect(dataFindings(testSources(stats(100, 5)))).toEqual([]);
  });

  it('reports a connected link whose newest frame is older than 10 s', () => {
    const rows = [row({ a: 1 }, { tsMs: 0 }), row({ a: 1 }, { tsMs: 1000 })];
    const serial = connected({ config: { ...IDLE_CONNECTION.config, port: 'COM7' } });
    const [f] = dataFindings(table(rows, { ...serial, now: () => 13400 }));
    expect(f.key).toBe('stall');
    expect(f.title).toBe('连接中但 12 秒无新帧');
    expect(f.detail).toMatch(/^端口 COM7 处于连接状态，但最近一帧已距今 12 秒。/);
    const net = connected({ iface: 'udp', portName: '127.0.0.1:9000' });
    expect(dataFindings(table(rows, { ...net, now: () => 20000 }))[0].detail).toContain('端口 127.0.0.1:9000 ');
    expect(dataFindings(table(rows, { ...connected({ iface: 'udp' }), now: () => 20000 }))[0].detail).toMatch(/^端口  处于/);
    expect(dataFindings(table(rows, { ...serial, now: () => 11000 }))).toEqual([]);
    expect(dataFindings(table(rows, { now: () => 60000 }))).toEqual([]);
    expect(dataFindings(table([], { ...serial, now: () => 60000 }))).toEqual([]);
  });

  it('reports one jump per series, none for a steady rise', () => {
    const steady = Array.from({ length: 11 }, (_, i) => row({ a: i * 10 }));
    expect(dataFindings(table(steady))).toEqual([]);
    const steps = [0, 10, 5, 90, 100, 95, 5, 0, 10, 20].map((v) => row({ a: v }));
    const found = dataFindings(table(steps));
    expect(found).toEqual([
      {
        key: 'jump-T-a',
        title: '字段「a」疑似突变',
        detail:
          '模板「T」的 a 出现相邻采样从 5.00 到 90.00 的跳变。若为姿态角请检查是否跨 ±180° 卷绕；若为控制量请确认是否指令突切或丢帧后跳值。',
      },
    ]);
  });

  it('skips bad rows and non-finite values and needs more than 8 rows', () => {
    const eight = [0, 0, 90, 0, 90, 0, 90, 0].map((v) => row({ a: v }));
    expect(dataFindings(table(eight))).toEqual([]);
    const bad = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((v, i) =>
      i === 5 ? row({ a: 1000 }, { valid: false }) : row({ a: v, b: i === 6 ? NaN : 1 }),
    );
    expect(dataFindings(table(bad))).toEqual([]);
  });

  it('keeps bad frames and stall first and cuts the list to six', () => {
    const rows: TableRowView[] = [];
    for (let i = 0; i < 10; i++) {
      const values: Record<string, number> = {};
      for (let f = 0; f < 7; f++) values[`f${f}`] = i === 5 ? 100 : 0;
      rows.push(row(values, { tsMs: 0 }));
    }
    const found = dataFindings(table(rows, { ...stats(100, 50), ...connected(), now: () => 30000 }));
    expect(found.map((f) => f.key)).toEqual(['badframe', 'stall', 'jump-T-f0', 'jump-T-f1', 'jump-T-f2', 'jump-T-f3']);
  });

  it('write one Markdown line per finding', () => {
    expect(
      findingsToMarkdown([
        { key: 'a', title: 'T1', detail: 'D1' },
        { key: 'b', title: 'T2', detail: 'D2' },
      ]),
    ).toBe('- T1：D1\n- T2：D2');
    expect(findingsToMarkdown([])).toBe('');
  });
});
