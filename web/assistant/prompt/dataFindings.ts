// The automatic data inspection shown above the conversation: a high bad-frame
// rate, a link that is connected but silent, and fields that jump.
import type { AssistantSources, TableRowView } from './assistantSources';

export interface DataFinding {
  key: string;
  title: string;
  detail: string;
}

export const FINDING_BAD_RATIO = 0.05;
export const FINDING_MIN_FRAMES = 50;
export const FINDING_STALL_MS = 10000;
export const FINDING_JUMP_FACTOR = 0.6;
export const FINDING_MIN_ROWS = 8;
export const FINDING_SAMPLE_TARGET = 400;
export const FINDING_MAX = 6;

export function formatFindingNumber(v: number): string {
  const a = Math.abs(v);
  if (a >= 1000) return v.toFixed(0);
  if (a >= 1) return v.toFixed(2);
  return v.toPrecision(3);
}

function badFrames(src: Pick<AssistantSources, 'getFrameStats'>): DataFinding | null {
  const { total, errors } = src.getFrameStats().stats;
  if (!(total > FINDING_MIN_FRAMES && errors / total > FINDING_BAD_RATIO)) return null;
  return {
    key: 'badframe',
    title: `坏帧率偏高（${((errors / total) * 100).toFixed(1)}%）`,
    detail: `累计总帧 ${total}，错误 ${errors}。多为波特率不匹配、线噪干扰或帧头误识别，可先降低波特率验证，再检查 GND 与屏蔽。`,
  };
}

function stall(src: Pick<AssistantSources, 'getConnection' | 'now'>, rows: readonly TableRowView[]): DataFinding | null {
  const c = src.getConnection();
  if (c.status !== 'connected' || !rows.length) return null;
  const age = src.now() - rows[rows.length - 1].tsMs;
  if (!(age > FINDING_STALL_MS)) return null;
  const s = (age / 1000).toFixed(0);
  const port = c.iface === 'serial' ? c.config.port : (c.portName ?? '');
  return {
    key: 'stall',
    title: `连接中但 ${s} 秒无新帧`,
    detail: `端口 ${port} 处于连接状态，但最近一帧已距今 ${s} 秒。设备可能停发、触发条件未满足，或对端未按启用模板的格式发送。`,
  };
}

function jumps(rows: readonly TableRowView[]): DataFinding[] {
  if (rows.length <= FINDING_MIN_ROWS) return [];
  const k = Math.max(1, Math.floor(rows.length / FINDING_SAMPLE_TARGET));
  const sampled: TableRowView[] = [];
  for (let i = 0; i < rows.length; i += k) if (rows[i].valid) sampled.push(rows[i]);
  const seriesKey = (r: TableRowView, fieldId: string) => `${r.tplId}\u0000${fieldId}`;
  const range = new Map<string, { min: number; max: number }>();
  for (const r of sampled)
    for (const f of r.fields) {
      if (!Number.isFinite(f.value)) continue;
      const key = seriesKey(r, f.id);
      const m = range.get(key);
      if (m) {
        m.min = Math.min(m.min, f.value);
        m.max = Math.max(m.max, f.value);
      } else range.set(key, { min: f.value, max: f.value });
    }
  const prev = new Map<string, number>();
  const jumped = new Set<string>();
  const found: DataFinding[] = [];
  for (const r of sampled)
    for (const f of r.fields) {
      if (!Number.isFinite(f.value)) continue;
      const key = seriesKey(r, f.id);
      const before = prev.get(key);
      prev.set(key, f.value);
      if (before === undefined || jumped.has(key)) continue;
      const m = range.get(key)!;
      const span = m.max - m.min;
      if (span > 0 && Math.abs(f.value - before) > FINDING_JUMP_FACTOR * span) {
        jumped.add(key);
        found.push({
          key: `jump-${r.tplName}-${f.name}`,
          title: `字段「${f.name}」疑似突变`,
          detail: `模板「${r.tplName}」的 ${f.name} 出现相邻采样从 ${formatFindingNumber(before)} 到 ${formatFindingNumber(f.value)} 的跳变。若为姿态角请检查是否跨 ±180° 卷绕；若为控制量请确认是否指令突切或丢帧后跳值。`,
        });
      }
    }
  return found;
}

/** At most FINDING_MAX findings: bad frames, stall, then jumps in the order found. */
export function dataFindings(src: Pick<AssistantSources, 'getFrameStats' | 'getConnection' | 'getTableSnapshot' | 'now'>): DataFinding[] {
  const rows = src.getTableSnapshot().rows;
  const out: DataFinding[] = [];
  const bad = badFrames(src);
  if (bad) out.push(bad);
  const st = stall(src, rows);
  if (st) out.push(st);
  out.push(...jumps(rows));
  return out.slice(0, FINDING_MAX);
}

export function findingsToMarkdown(findings: readonly DataFinding[]): string {
  return findings.map((f) => `- ${f.title}：${f.detail}`).join('\n');
}
