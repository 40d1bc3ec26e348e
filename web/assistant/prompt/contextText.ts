// The program's state as the assistant reads it: the template descriptions of
// the system prompt, the context blocks a user attaches to a question, the
// user text of a scene request and a rough token estimate. Everything reads
// the stores at the moment of the call and keeps nothing.
import { translate, type TextKey } from '../../shell/i18n';
import { CSV_DEFAULT_ELEMENT } from '../../views/common/ruleNames';
import type { AssistantSources, ConnectionView, PromptField, PromptTemplate, RulesView, TableRowView } from './assistantSources';

export interface ContextSelection {
  conn: boolean;
  protocol: boolean;
  protoFull: boolean;
  samples: boolean;
  hex: boolean;
}

export type ContextKey = 'conn' | 'protoFull' | 'protocol' | 'samples' | 'hex';

export interface ContextBlock {
  key: ContextKey;
  title: string;
  text: string;
}

export const CONTEXT_SAMPLE_ROWS = 12;
export const CONTEXT_HEX_BYTES = 256;

/** The context a user may tick, in the order of the ticks, each with its label in the text table. */
export const CONTEXT_CHOICES: Readonly<Record<keyof ContextSelection, TextKey>> = Object.freeze({
  conn: 'ai.ctx.conn',
  protocol: 'ai.ctx.protocol',
  protoFull: 'ai.ctx.protoFull',
  samples: 'ai.ctx.samples',
  hex: 'ai.ctx.hex',
});

export const SCENE_PLACEHOLDERS: Readonly<Record<string, string>> = Object.freeze({
  genCommand: '生成指令：描述你要发送的指令，如「把 roll 归零并每 100ms 上报一次」',
  genCard: '生成卡片：描述你要的控制卡片，如「一个控制电机转速的滑条，0-100」',
  create: '创造扩展：描述你想要的主题/样式/小部件/面板/脚本，如「做一个电池电压仪表盘面板」',
  diagnose: '诊断问题：描述你遇到的问题，如「收不到数据」',
});

export const NO_TEMPLATE_TEXT = '（当前无启用的协议模板）';
export const NO_SAMPLES_TEXT = '（暂无解析数据）';

type RulesSource = Pick<AssistantSources, 'getRulesState'>;

function enabledTemplates(rules: RulesView): PromptTemplate[] {
  return (rules.rules.templates ?? []).filter((t) => t.enabled === true);
}

const hex2 = (b: number) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0');
const byteList = (bytes: readonly number[] | null | undefined) => (bytes ?? []).map((b) => `0x${hex2(b)}`).join(' ');
const orderText = (endian: string | null | undefined) => (endian === 'big' ? '大端' : '小端');

function boundaryText(t: PromptTemplate): string {
  const b = t.boundary ?? {};
  if (b.mode === 'fixedLength') return `固定长度 ${b.fixedLength}B，帧头 [${byteList(b.headerBytes)}]`;
  if (b.mode === 'lengthField')
    return `帧头 [${byteList(b.headerBytes)}]，长度字段@偏移${b.lengthOffset} ${b.lengthSize}B ${orderText(b.lengthEndian)}（adjust=${b.lengthAdjust}）`;
  return `帧尾 [${byteList(b.footerBytes)}]`;
}

function fieldsText(t: PromptTemplate): string {
  const fields = t.fields ?? [];
  if (!fields.length) return '无';
  return fields
    .map((f) => {
      let s = `${f.name}@${f.offset}:${f.type}`;
      if (f.endian === 'big') s += ' BE';
      if (f.scale !== undefined && f.scale !== null && f.scale !== 0) s += `×${f.scale}`;
      if (f.unit) s += `(${f.unit})`;
      return s;
    })
    .join('，');
}

/** One line per enabled template, in store order, or the text for none. */
function enabledLines(src: RulesSource, line: (t: PromptTemplate) => string): string {
  const list = enabledTemplates(src.getRulesState());
  return list.length ? list.map(line).join('\n') : NO_TEMPLATE_TEXT;
}

/** Every enabled template in full: boundary, checksum and fields. */
export function templatesFullText(src: RulesSource): string {
  return enabledLines(src, (t) => {
    const c = t.checksum;
    const check = c ? `${c.algo}（覆盖 ${c.coverageStart}~${c.coverageEnd}，${orderText(c.endian)}）` : '无';
    return `【${t.name}】${boundaryText(t)}；校验：${check}；字段：${fieldsText(t)}`;
  });
}

/** Every enabled template with the names of its data fields. */
export function templatesBriefText(src: RulesSource): string {
  return enabledLines(src, (t) => {
    const names = (t.fields ?? []).filter((f) => f.role === 'data' || f.role === 'payload').map((f) => f.name);
    return `【${t.name}】字段：${names.length ? names.join('、') : '无'}`;
  });
}

const IFACE_TEXT: Readonly<Record<string, string>> = { serial: '串口', udp: 'UDP', 'tcp-client': 'TCP 客户端' };
const STATUS_KEYS: Readonly<Record<string, TextKey>> = {
  connected: 'st.connected',
  reconnecting: 'st.reconnecting',
  disconnected: 'st.disconnected',
};

type ConnectionSources = Pick<AssistantSources, 'getConnection' | 'getFrameStats' | 'getRulesState'>;

/**
 * What each network link really uses: a TCP client its remote end (it connects
 * from a port the system picks); a TCP server the address it listens on (a
 * blank one is every address) and no remote end, its client's address being
 * unknown here; UDP its local port on every address and the configured peer.
 */
function netEndpoints(c: ConnectionView): string {
  const { remoteHost, remotePort, localHost, localPort } = c.net;
  if (c.iface === 'tcp-client') return `远端 ${remoteHost}:${remotePort}`;
  if (c.iface === 'udp') return `本地端口 ${localPort}（任意地址）/ 对端 ${remoteHost}:${remotePort}`;
  return `监听 ${localHost.trim() || '0.0.0.0'}:${localPort}`;
}

function connectionText(src: ConnectionSources): string {
  const c = src.getConnection();
  const { total, errors } = src.getFrameStats().stats;
  const iface = IFACE_TEXT[c.iface] ?? 'TCP 服务端';
  const serial = c.iface === 'serial';
  const port = (c.status === 'connected' && c.portName) || c.config.port || '（未选择串口）';
  const remote = netEndpoints(c);
  const cfg = serial
    ? `${port} @ ${c.config.baud} ${c.config.dataBits}${c.config.parity.charAt(0).toUpperCase()}${c.config.stopBits}`
    : remote;
  // what really feeds the views: the built-in demo source runs without any link
  const feeding: string[] = [];
  if (src.getRulesState().demoRunning) feeding.push('演示数据（程序内置的模拟数据源，不是设备数据）');
  if (c.status === 'connected') feeding.push(serial ? `${iface} ${port}` : `${iface}（${remote}）`);
  const status = STATUS_KEYS[c.status];
  return [
    `数据来源：${feeding.length ? feeding.join(' + ') : '无（未连接，演示数据未运行）'}`,
    `接口：${iface}`,
    `配置：${cfg}`,
    `状态：${status ? translate(status) : c.status}`,
    `RX：${c.rxTotal} B（${c.bps} B/s）`,
    `TX：${c.txTotal} B`,
    `解析统计：总帧 ${total}，错误 ${errors}`,
  ].join('\n');
}

const MAX_SAMPLE_DECIMALS = 6;

/** Decimals written in a number's shortest text (0.01 → 2, 2.5e-7 → 8). */
function decimalsOf(x: number | null | undefined): number {
  if (typeof x !== 'number' || !Number.isFinite(x)) return 0;
  const [mantissa, exp] = String(Math.abs(x)).split('e');
  const dot = mantissa.indexOf('.');
  return Math.max(0, (dot < 0 ? 0 : mantissa.length - dot - 1) - Number(exp ?? 0));
}

/**
 * A decoded value as its field writes it: a whole-number field with the
 * decimals of its scale and offset value, a float32 with the seven digits it
 * holds, a float64 as it is; a value of no known field to six decimals.
 */
export function sampleValueText(value: number, field: PromptField | undefined, csvItem = false): string {
  if (!Number.isFinite(value)) return String(value);
  const type = csvItem ? (field?.csvType ?? CSV_DEFAULT_ELEMENT) : field?.type;
  if (type === 'float64') return String(value);
  if (type === 'float32') return String(Number(value.toPrecision(7)));
  if (!field) return String(Number(value.toFixed(MAX_SAMPLE_DECIMALS)));
  const decimals = Math.min(MAX_SAMPLE_DECIMALS, Math.max(decimalsOf(field.scale), decimalsOf(field.offsetValue)));
  const text = value.toFixed(decimals);
  return Number(text) === 0 ? (0).toFixed(decimals) : text;
}

/** The template fields of the rows' templates, by template id and field id. */
function fieldIndex(src: RulesSource): Map<string, Map<string, PromptField>> {
  const index = new Map<string, Map<string, PromptField>>();
  for (const t of src.getRulesState().rules.templates ?? []) {
    if (t.id === undefined) continue;
    index.set(t.id, new Map((t.fields ?? []).filter((f) => f.id !== undefined).map((f) => [f.id!, f])));
  }
  return index;
}

function rowValuesText(r: TableRowView, fields: Map<string, PromptField> | undefined): string {
  return r.fields
    .map((f) => {
      if (f.text !== null && f.text !== undefined) return `${f.name}=${f.text}`;
      // a csv field's items are "<field id>#<n>"
      const hash = f.id.indexOf('#');
      const def = fields?.get(hash < 0 ? f.id : f.id.slice(0, hash));
      return `${f.name}=${sampleValueText(f.value, def, hash >= 0)}`;
    })
    .join(', ');
}

function samplesBlock(src: Pick<AssistantSources, 'getTableSnapshot' | 'getRulesState'>): ContextBlock {
  const rows = src.getTableSnapshot().rows.slice(-CONTEXT_SAMPLE_ROWS);
  if (!rows.length) return { key: 'samples', title: `最近 ${CONTEXT_SAMPLE_ROWS} 帧样本`, text: NO_SAMPLES_TEXT };
  const index = fieldIndex(src);
  const lines = rows.map((r) => {
    const head = `[${r.tplName}${r.valid ? '' : ' 坏帧'}]`;
    if (!r.fields.length) return `${head} len=${r.len}`;
    return `${head} ${rowValuesText(r, index.get(r.tplId))}`;
  });
  return { key: 'samples', title: `最近 ${rows.length} 帧样本`, text: lines.join('\n') };
}

function hexBlock(src: RulesSource): ContextBlock | null {
  const sel = src.getRulesState().hexSelection;
  const count = sel?.bytes?.length ?? 0;
  if (!sel || count === 0) return null;
  const shown = Array.from({ length: Math.min(count, CONTEXT_HEX_BYTES) }, (_, i) => hex2(sel.bytes[i])).join(' ');
  return {
    key: 'hex',
    title: `Hex 选区（偏移 ${sel.start}，${count} B）`,
    text: count > CONTEXT_HEX_BYTES ? `${shown} …（共 ${count} B）` : shown,
  };
}

/** The chosen blocks in the fixed order conn, protocol or protoFull, samples, hex. */
export function buildContextBlocks(
  src: Pick<AssistantSources, 'getRulesState' | 'getConnection' | 'getFrameStats' | 'getTableSnapshot'>,
  sel: ContextSelection,
): ContextBlock[] {
  const blocks: ContextBlock[] = [];
  if (sel.conn) blocks.push({ key: 'conn', title: '连接配置', text: connectionText(src) });
  if (sel.protocol)
    blocks.push(
      sel.protoFull
        ? { key: 'protoFull', title: '协议模板完整定义', text: templatesFullText(src) }
        : { key: 'protocol', title: '协议清单', text: templatesBriefText(src) },
    );
  if (sel.samples) blocks.push(samplesBlock(src));
  if (sel.hex) {
    const h = hexBlock(src);
    if (h) blocks.push(h);
  }
  return blocks;
}

/** The text appended to the request's user text; empty for no block. */
export function appendContextBlocks(blocks: readonly ContextBlock[]): string {
  if (!blocks.length) return '';
  return `\n\n---\n[以下为用户授权附加的软件内上下文]\n${blocks.map((b) => `<<${b.title}>>\n${b.text}`).join('\n')}`;
}

/** CJK characters count one token each, everything else a quarter. */
export function estimateTokens(text: string): number {
  let cjk = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if ((c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3000 && c <= 0x303f) || (c >= 0xff00 && c <= 0xffef)) cjk++;
  }
  return Math.ceil(cjk + (text.length - cjk) / 4);
}

const member = (payload: unknown, key: string): string => {
  if (!payload || typeof payload !== 'object') return '';
  const v = (payload as Record<string, unknown>)[key];
  return v === undefined || v === null ? '' : String(v);
};

/** The user text that a scene request sends and shows. */
export function sceneUserText(scene: string, payload: unknown): string {
  const text = member(payload, 'text');
  switch (scene) {
    case 'protocol':
      return `请识别以下字节流的协议帧结构：\n${member(payload, 'hex')}`;
    case 'docTemplate':
      return `请把以下协议文档转成协议模板：\n${member(payload, 'doc')}`;
    case 'analyzeCurve':
      return `请分析当前 2D 曲线各通道的统计特征：\n${member(payload, 'stats')}`;
    case 'explainBytes':
      return `请解释这段选中字节：\n${member(payload, 'hex')}`;
    case 'interpret':
      return text || '请解读当前数据：概括设备状态与数据特征（数值范围、趋势、抖动），指出异常。';
    case 'report':
      return text || '请根据随附上下文生成本次会话的调试报告（连接配置、启用协议、数据统计、异常事件、结论与建议）。';
    default:
      return text;
  }
}
