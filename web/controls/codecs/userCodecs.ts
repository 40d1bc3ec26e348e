// User codecs: frame layouts drawn from segments (fixed bytes, typed values, a
// length byte, one checksum), their validation, the frame build and the
// adapter that lets the command factory offer them beside the built-in ones.
import { pick } from '../../shell/i18n';
import { errorText } from '../../shell/ipc/errors';
import { calcAnoScAc, calcCrc16, calcSum16, calcSum8, calcXor8 } from './checksums';
import type { Codec, CodecBuild, CodecValues, FramePart } from './codecModel';
import { hexBytesText, parseFactoryHexBytes, parseNumberField } from './factoryInput';

export type VarType = 'u8' | 'u16' | 'u32' | 's16' | 's32' | 'f32' | 'ascii';
export type CheckAlgo = 'sum8' | 'xor8' | 'sum16' | 'crc16-modbus' | 'crc16-ccitt' | 'crc16-x25' | 'ano-scac';

export type CodecSegment =
  | { kind: 'fixed'; label: string; bytes: string }
  | { kind: 'var'; name: string; type: VarType; le: boolean; def?: string }
  | { kind: 'len' }
  | { kind: 'check'; algo: CheckAlgo; be: boolean };

export interface UserCodec {
  id: string;
  name: string;
  note: string;
  createdAt: number;
  segs: CodecSegment[];
}

export const VAR_TYPES: readonly { type: VarType; label: string }[] = [
  { type: 'u8', label: 'U8（1字节）' },
  { type: 'u16', label: 'U16（2字节）' },
  { type: 'u32', label: 'U32（4字节）' },
  { type: 's16', label: 'S16 有符号（2字节）' },
  { type: 's32', label: 'S32 有符号（4字节）' },
  { type: 'f32', label: 'F32 浮点（4字节）' },
  { type: 'ascii', label: '文本（UTF-8 变长）' },
];

export const CHECK_ALGOS: readonly { algo: CheckAlgo; label: string }[] = [
  { algo: 'sum8', label: 'SUM8 累加和（1字节）' },
  { algo: 'xor8', label: 'XOR8 异或（1字节）' },
  { algo: 'sum16', label: 'SUM16 累加和（2字节）' },
  { algo: 'crc16-modbus', label: 'CRC16-Modbus' },
  { algo: 'crc16-ccitt', label: 'CRC16-CCITT-FALSE' },
  { algo: 'crc16-x25', label: 'CRC16-X25' },
  { algo: 'ano-scac', label: '匿名V7 SC+AC（2字节）' },
];

/** Width and accepted range of the numeric types. */
const NUMERIC: Readonly<Record<Exclude<VarType, 'ascii'>, { width: number; min: number; max: number }>> = {
  u8: { width: 1, min: 0, max: 255 },
  u16: { width: 2, min: 0, max: 65535 },
  u32: { width: 4, min: 0, max: 4294967295 },
  s16: { width: 2, min: -32768, max: 32767 },
  s32: { width: 4, min: -2147483648, max: 2147483647 },
  f32: { width: 4, min: -Infinity, max: Infinity },
};

// Imported records are not validated, so every field is read as text here.
const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v));
const fixedLabel = (seg: { label?: unknown }) => text(seg.label) || '固定字节';

/** The first rule the codec breaks, as its message, or undefined when it is valid. */
export function validateUserCodec(codec: { name: unknown; segs: readonly CodecSegment[] }): string | undefined {
  if (!text(codec.name).trim()) return pick('请填写协议名称', 'Enter a codec name');
  const segs = Array.isArray(codec.segs) ? codec.segs : [];
  if (segs.length < 2)
    return pick('至少需要 2 个段（例如帧头 + 校验）', 'At least 2 segments are needed (for example a header and a check)');
  const names = new Set<string>();
  let checks = 0;
  for (const seg of segs) {
    if (seg?.kind === 'fixed') {
      const label = fixedLabel(seg);
      try {
        parseFactoryHexBytes(text(seg.bytes), label);
      } catch (e) {
        return `${label}：${errorText(e)}`;
      }
    } else if (seg?.kind === 'var') {
      const name = text(seg.name);
      if (!name.trim()) return pick('变量字段的名称不能为空', 'A value field needs a name');
      if (names.has(name)) return pick(`变量名「${name}」重复`, `The value name "${name}" is used twice`);
      names.add(name);
    } else if (seg?.kind === 'check') {
      if (++checks > 1) return pick('校验段只能有一个', 'Only one check segment is allowed');
    }
  }
  if (segs[0]?.kind === 'check') {
    return pick(
      '校验段不能放在第一个（前面至少要有一个字节段）',
      'The check cannot be the first segment (at least one byte segment must come before it)',
    );
  }
  return undefined;
}

/** The bytes of a number by type, low byte first when le is set. */
export function encodeVarValue(type: Exclude<VarType, 'ascii'>, le: boolean, value: number): number[] {
  const { width } = NUMERIC[type];
  const view = new DataView(new ArrayBuffer(width));
  if (type === 'f32') view.setFloat32(0, value, le);
  else if (width === 1) view.setUint8(0, value & 0xff);
  else if (width === 2) view.setUint16(0, value & 0xffff, le);
  else view.setUint32(0, value >>> 0, le);
  return [...new Uint8Array(view.buffer)];
}

function readReal(t: string, label: string): number {
  if (/^[+-]?0x/i.test(t)) return parseNumberField(t, label);
  const v = parseFloat(t);
  if (!Number.isFinite(v)) return parseNumberField(t, label); // throws the not-a-number sentence
  return v;
}

function valueBytes(seg: Extract<CodecSegment, { kind: 'var' }>, values: CodecValues): number[] {
  const name = text(seg.name);
  const key = `f_${name}`;
  const def = text(seg.def);
  const typed = (key in values ? text(values[key]) : def).trim();
  if (seg.type === 'ascii') {
    if (!typed) throw new Error(pick(`请填写「${name}」`, `Fill in "${name}"`));
    return [...new TextEncoder().encode(typed)];
  }
  const range = NUMERIC[seg.type];
  if (!range)
    throw new Error(pick(`变量「${name}」的类型无效：${text(seg.type)}`, `The value "${name}" has an unknown type: ${text(seg.type)}`));
  const source = typed || def.trim() || '0';
  const v = seg.type === 'f32' ? readReal(source, name) : parseNumberField(source, name);
  if (v < range.min || v > range.max) {
    throw new Error(pick(`「${name}」超出范围 ${range.min}~${range.max}`, `"${name}" is outside ${range.min}~${range.max}`));
  }
  return encodeVarValue(seg.type, Boolean(seg.le), v);
}

function checkBytes(seg: Extract<CodecSegment, { kind: 'check' }>, bytes: number[]): number[] {
  const two = (v: number) => (seg.be ? [v >> 8, v & 0xff] : [v & 0xff, v >> 8]);
  switch (seg.algo) {
    case 'xor8':
      return [calcXor8(bytes)];
    case 'sum16':
      return two(calcSum16(bytes));
    case 'crc16-modbus':
      return two(calcCrc16('modbus', bytes));
    case 'crc16-ccitt':
      return two(calcCrc16('ccitt-false', bytes));
    case 'crc16-x25':
      return two(calcCrc16('x25', bytes));
    case 'ano-scac': {
      const { sc, ac } = calcAnoScAc(bytes);
      return [sc, ac];
    }
    default:
      return [calcSum8(bytes)];
  }
}

interface Piece {
  seg: CodecSegment;
  bytes: number[];
  label: string;
  cls: FramePart['cls'];
}

/** One frame from the codec and the typed values ("f_<name>" per value field). */
export function buildUserCodecFrame(codec: { segs: readonly CodecSegment[] }, values: CodecValues): CodecBuild {
  const segs = Array.isArray(codec.segs) ? codec.segs : [];
  const checkAt = segs.findIndex((s) => s?.kind === 'check');
  if (segs.filter((s) => s?.kind === 'check').length > 1) {
    throw new Error(pick('校验段只能有一个', 'Only one check segment is allowed'));
  }
  const read = new Map<CodecSegment, number[]>();
  for (const seg of segs) if (seg?.kind === 'var') read.set(seg, valueBytes(seg, values));

  const pieces: Piece[] = [];
  for (const seg of segs) {
    if (seg?.kind === 'fixed') {
      pieces.push({ seg, bytes: parseFactoryHexBytes(text(seg.bytes), fixedLabel(seg)), label: text(seg.label) || '固定', cls: 'head' });
    } else if (seg?.kind === 'var') {
      pieces.push({ seg, bytes: read.get(seg) ?? [], label: text(seg.name), cls: 'data' });
    } else if (seg?.kind === 'len') {
      pieces.push({ seg, bytes: [0], label: '长度', cls: 'len' });
    } else if (seg?.kind !== 'check') {
      throw new Error(
        pick(
          `未知的段类型：${text((seg as { kind?: unknown })?.kind)}`,
          `Unknown segment kind: ${text((seg as { kind?: unknown })?.kind)}`,
        ),
      );
    }
  }
  // A length byte counts every piece after it; the checksum is no piece.
  pieces.forEach((p, i) => {
    if (p.seg.kind !== 'len') return;
    const after = pieces.slice(i + 1).reduce((n, q) => n + q.bytes.length, 0);
    if (after > 255)
      throw new Error(pick('长度段溢出：长度段之后的数据超过 255 字节', 'Length overflow: more than 255 bytes follow the length segment'));
    p.bytes = [after];
  });

  const frame: number[] = [];
  const parts: FramePart[] = [];
  let next = 0;
  segs.forEach((seg, i) => {
    if (i === checkAt && seg.kind === 'check') {
      const check = checkBytes(seg, frame);
      frame.push(...check);
      parts.push({ text: hexBytesText(check), label: `校验·${text(seg.algo)}`, cls: 'check' });
      return;
    }
    const p = pieces[next++];
    frame.push(...p.bytes);
    parts.push({ text: hexBytesText(p.bytes), label: p.label, cls: p.cls });
  });
  if (frame.length === 0) throw new Error(pick('帧内容为空，请先添加段', 'The frame is empty; add segments first'));
  return { frames: [hexBytesText(frame)], parts };
}

const varSegs = (codec: UserCodec) =>
  (Array.isArray(codec.segs) ? codec.segs : []).filter((s): s is Extract<CodecSegment, { kind: 'var' }> => s?.kind === 'var');

/** The factory's codec for a user codec. */
export function userCodecToCodec(codec: UserCodec): Codec {
  return {
    id: `user:${codec.id}`,
    name: text(codec.name),
    group: '我的协议',
    guide: text(codec.note) || '按模板逐字段填值 → 发送',
    fields: varSegs(codec).map((s) => ({
      key: `f_${text(s.name)}`,
      label: text(s.name),
      kind: s.type === 'ascii' ? 'text' : 'int',
      def: text(s.def),
      hint:
        s.type === 'ascii'
          ? '文本，按 UTF-8 编码发送'
          : `${text(s.type).toUpperCase()}·${s.le ? '小端' : '大端'}，支持十进制或 0x 十六进制`,
    })),
    build: (values) => buildUserCodecFrame(codec, values),
    summary: (values) =>
      [
        ...varSegs(codec)
          .map((s) => {
            const key = `f_${text(s.name)}`;
            return `${text(s.name)}=${key in values ? text(values[key]) : text(s.def)}`;
          })
          .join(' '),
      ]
        .slice(0, 40)
        .join(''),
  };
}
