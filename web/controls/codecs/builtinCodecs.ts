// The command factory's built-in codecs: WIT sensor register writes, ANO V7
// flight-controller frames, Modbus RTU requests and a checksum tool. Pure
// computation; a build returns frames or throws the sentence to show.
import { pick } from '../../shell/i18n';
import { calcAnoScAc, calcCrc16, calcSum8, calcXor8 } from './checksums';
import type { Codec, CodecBuild, CodecField, CodecValues, FramePart } from './codecModel';
import { ANO_COMMANDS, WIT_REGISTERS, type AnoCommand } from './codecTables';
import { hexByte, hexBytesText, littleEndian, parseFactoryHexBytes, parseNumberField } from './factoryInput';

/** The text of a field, or the fallback when it is missing or empty. */
const textOr = (values: CodecValues, key: string, fallback: string): string => values[key] || fallback;
const read = (values: CodecValues, key: string, label: string, fallback = ''): number =>
  parseNumberField(textOr(values, key, fallback), label);

const rangeText = (label: string, range: string) => pick(`「${label}」超出 ${range}`, `"${label}" is outside ${range}`);

// ---- WIT sensors ----------------------------------------------------------

export const WIT_UNLOCK = [0xec, 0xbe, 0x91, 0x62, 0xd6];
export const WIT_SAVE = [0xff, 0xaa, 0x00, 0x00, 0x00];

const witCodec: Codec = {
  id: 'wit',
  name: 'WIT 写寄存器',
  group: 'WIT',
  guide: '① 选寄存器 → ② 填值 → ③ 发送（自动先解锁、后保存，符合协议 10 秒上锁约束）',
  fields: [
    {
      key: 'reg',
      label: '寄存器',
      kind: 'select',
      def: '3',
      hint: '写指令必须先解锁，10s 内完成',
      options: WIT_REGISTERS.map((r) => ({ v: r.addr, label: `${r.name}（0x${hexByte(r.addr)}）${r.desc}` })),
    },
    { key: 'val', label: '写入值', kind: 'int', def: '06', hint: '十进制或 0x 十六进制，0~65535' },
    {
      key: 'seq',
      label: '指令序列',
      kind: 'select',
      def: '1',
      options: [
        { v: 1, label: '解锁→写入→保存（推荐）' },
        { v: 0, label: '仅写入（需已解锁）' },
      ],
    },
  ],
  build(values) {
    const regNo = read(values, 'reg', '寄存器');
    const row = WIT_REGISTERS.find((r) => r.addr === regNo);
    const value = read(values, 'val', '写入值');
    if (value < 0 || value > 65535) throw new Error(rangeText('写入值', '0~65535'));
    const full = read(values, 'seq', '指令序列', '1') === 1;
    const data = [value & 0xff, (value >> 8) & 0xff];
    const write = [0xff, 0xaa, regNo & 0xff, ...data];
    const hint = row?.hints?.find((h) => h.v === value);
    const note =
      `${row ? row.name : `0x${hexByte(regNo)}`}：${row ? row.desc : ''}` +
      (hint ? ` → ${hint.label}` : '') +
      (full ? '（含解锁+保存）' : '');
    return {
      frames: (full ? [WIT_UNLOCK, write, WIT_SAVE] : [write]).map(hexBytesText),
      parts: [
        { text: 'FF AA', label: '帧头', cls: 'head' },
        { text: hexByte(regNo), label: '寄存器', cls: 'id' },
        { text: hexBytesText(data), label: '值(LE)', cls: 'data' },
      ],
      note,
    };
  },
  summary: (values) => `写 ${values.reg ?? ''}=${values.val ?? ''}`,
};

// ---- ANO V7 flight controller ---------------------------------------------

/** An ANO V7 frame: AA, address, function, length, data, then SC and AC over all of it. */
export function anoFrame(address: number, fn: number, data: readonly number[]): { bytes: number[]; parts: FramePart[] } {
  const head = [0xaa, address & 0xff, fn & 0xff, data.length & 0xff];
  const body = [...head, ...data.map((b) => b & 0xff)];
  const { sc, ac } = calcAnoScAc(body);
  return {
    bytes: [...body, sc, ac],
    parts: [
      { text: 'AA', label: '帧头', cls: 'head' },
      { text: hexByte(address), label: '目标地址', cls: 'addr' },
      { text: hexByte(fn), label: '功能码', cls: 'id' },
      { text: hexByte(data.length), label: '长度', cls: 'len' },
      { text: hexBytesText([...data]), label: '数据', cls: 'data' },
      { text: hexBytesText([sc, ac]), label: 'SC+AC', cls: 'check' },
    ],
  };
}

const anoBuild = (address: number, fn: number, data: number[], note: string): CodecBuild => {
  const f = anoFrame(address, fn, data);
  return { frames: [hexBytesText(f.bytes)], parts: f.parts, note };
};

const ANO_TRIGGER_DATA = 11;
const PARAM_WIDTH = { u8: 1, u16: 2, s32: 4 } as const;

/** The row chosen in the command selector; a number without a row means row 0. */
function anoRowIndex(commands: readonly AnoCommand[], values: CodecValues): { row: AnoCommand; known: boolean } {
  let n: number;
  try {
    n = read(values, 'cmd', '命令', '0');
  } catch {
    n = 0;
  }
  const known = n >= 0 && n < commands.length;
  return { row: commands[known ? n : 0], known };
}

const cidText = (row: AnoCommand) => (row.cid === undefined ? '--' : hexByte(row.cid));

function anoParamHint(p: NonNullable<AnoCommand['params']>[number]): string {
  return p.type.toUpperCase() + (p.unit ? `，${p.unit}` : '') + `，${p.min}~${p.max}` + (p.hint ? `；${p.hint}` : '');
}

const readAddress = (values: CodecValues, fallback: string): number => read(values, 'addr', '目标地址', fallback);
const checkAddress = (addr: number) => {
  if (addr < 0 || addr > 255) throw new Error(rangeText('目标地址', '0~255'));
};

/** The trigger codec over a command table (the built-in one is ANO_COMMANDS). */
export const makeAnoCommandCodec = (commands: readonly AnoCommand[]): Codec => ({
  id: 'ano-cmd',
  name: '匿名V7 功能触发',
  group: '匿名V7',
  guide: '① 选命令（附说明）→ ② 按提示填参数 → ③ 发送（SC+AC 校验自动计算）',
  fields(values) {
    const { row } = anoRowIndex(commands, values);
    const fixed: CodecField[] = [
      { key: 'addr', label: '目标地址', kind: 'int', def: '0xFF', hint: '发往哪个设备，广播 0xFF，飞控 0x05' },
      {
        key: 'cmd',
        label: '命令',
        kind: 'select',
        def: '0',
        options: commands.map((r, i) => ({
          v: i,
          label: `${r.name}（CID ${cidText(r)} CMD ${hexByte(r.cmd[0])} ${hexByte(r.cmd[1])}）` + (r.note ? `〔${r.note}〕` : ''),
        })),
      },
    ];
    const params: CodecField[] = (row.params ?? []).map((p, i) => ({
      key: `p${i}`,
      label: p.label,
      kind: 'int',
      def: String(p.def),
      hint: anoParamHint(p),
    }));
    return [...fixed, ...params];
  },
  build(values) {
    const addr = readAddress(values, '0xFF');
    checkAddress(addr);
    const { row } = anoRowIndex(commands, { cmd: String(read(values, 'cmd', '命令', '0')) });
    if (row.cid === undefined) {
      throw new Error(
        pick(
          `命令「${row.name}」的命令类别（CID）未知，无法组帧`,
          `The command class (CID) of "${row.name}" is unknown, so no frame can be built`,
        ),
      );
    }
    const data = new Array<number>(ANO_TRIGGER_DATA).fill(0);
    data[0] = row.cid;
    data[1] = row.cmd[0];
    data[2] = row.cmd[1];
    let at = 3;
    (row.params ?? []).forEach((p, i) => {
      const key = `p${i}`;
      const v = parseNumberField(key in values ? (values[key] ?? '') : String(p.def), p.label);
      if (v < p.min) throw new Error(pick(`「${p.label}」不能小于 ${p.min}`, `"${p.label}" cannot be below ${p.min}`));
      if (v > p.max) throw new Error(pick(`「${p.label}」不能大于 ${p.max}`, `"${p.label}" cannot be above ${p.max}`));
      const width = PARAM_WIDTH[p.type];
      if (at + width > ANO_TRIGGER_DATA) {
        throw new Error(pick(`命令「${row.name}」参数超出帧容量`, `The parameters of "${row.name}" do not fit the frame`));
      }
      data.splice(at, width, ...littleEndian(v, width));
      at += width;
    });
    const note = row.name + (row.note ? `（${row.note}）` : '') + '；飞控收到后返回 ID=0x00 校验帧';
    return anoBuild(addr, 0xe0, data, note);
  },
  summary(values) {
    const { row, known } = anoRowIndex(commands, values);
    return known ? row.name : '';
  },
});

const pidField: CodecField = { key: 'pid', label: '参数 ID', kind: 'int', def: '10', hint: 'PAR_ID 序号（U16，小端）' };
const checkPid = (pid: number) => {
  if (pid < 0 || pid > 65535) throw new Error(rangeText('参数 ID', '0~65535'));
};

const anoParamReadCodec: Codec = {
  id: 'ano-param-read',
  name: '匿名V7 参数读取',
  group: '匿名V7',
  guide: '① 填目标地址（飞控 0x05）→ ② 填参数 ID → ③ 发送，等待设备返回 0xE2 参数帧',
  fields: [{ key: 'addr', label: '目标地址', kind: 'int', def: '05', hint: '读哪个设备的参数，飞控 0x05' }, pidField],
  build(values) {
    const addr = readAddress(values, '05');
    const pid = read(values, 'pid', '参数 ID');
    checkAddress(addr);
    checkPid(pid);
    return anoBuild(addr, 0xe1, littleEndian(pid, 2), '读取后设备返回 0xE2 帧（PAR_ID + PAR_VAL）；未使用的参数返回 0x80000000');
  },
  summary: (values) => `读参数 ${values.pid ?? ''}`,
};

const anoParamWriteCodec: Codec = {
  id: 'ano-param-write',
  name: '匿名V7 参数写入',
  group: '匿名V7',
  guide: '① 填目标地址 → ② 参数 ID → ③ 参数值（支持负数）→ ④ 发送，设备返回校验帧即写入成功',
  fields: [
    { key: 'addr', label: '目标地址', kind: 'int', def: '05', hint: '写哪个设备，飞控 0x05' },
    pidField,
    { key: 'pval', label: '参数值', kind: 'int', def: '0', hint: '固定 Int32（S32，小端），支持负数' },
  ],
  build(values) {
    const addr = readAddress(values, '05');
    const pid = read(values, 'pid', '参数 ID');
    const pval = read(values, 'pval', '参数值');
    checkAddress(addr);
    checkPid(pid);
    // Values from 2^31 up are taken as their unsigned pattern, so 0x80000000 is accepted.
    if (pval < -2147483648 || pval > 4294967295) {
      throw new Error(pick('「参数值」超出 Int32 范围', '"参数值" is outside the Int32 range'));
    }
    return anoBuild(addr, 0xe2, [...littleEndian(pid, 2), ...littleEndian(pval, 4)], '写入后设备需返回 ID=0x00 校验帧确认');
  },
  summary: (values) => `写参数 ${values.pid ?? ''}=${values.pval ?? ''}`,
};

// ---- Modbus RTU -----------------------------------------------------------

const isModbusWrite = (fnText: string) => fnText === '5' || fnText === '6';

const modbusCodec: Codec = {
  id: 'modbus',
  name: 'Modbus RTU',
  group: 'Modbus',
  guide: '① 从站地址 → ② 功能码 → ③ 寄存器地址与值 → ④ 发送（CRC16-Modbus 自动附加）',
  fields(values) {
    let fn = 3;
    try {
      fn = read(values, 'fn', '功能码', '3');
    } catch {
      /* the form shows the read layout until the code reads */
    }
    const write = fn === 5 || fn === 6;
    const valHint = fn === 5 ? '线圈：0=关，1=开（其他值视为开）' : fn === 6 ? '寄存器值 0~65535' : '读取数量 1~125';
    return [
      { key: 'addr', label: '从站地址', kind: 'int', def: '01', hint: '1~247' },
      {
        key: 'fn',
        label: '功能码',
        kind: 'select',
        def: '3',
        options: [
          { v: 1, label: '01 读线圈' },
          { v: 2, label: '02 读离散输入' },
          { v: 3, label: '03 读保持寄存器' },
          { v: 4, label: '04 读输入寄存器' },
          { v: 5, label: '05 写单线圈' },
          { v: 6, label: '06 写单寄存器' },
        ],
      },
      { key: 'reg', label: '寄存器地址', kind: 'int', def: '0', hint: '0~65535' },
      { key: 'val', label: write ? '写入值' : '数量', kind: 'int', def: '1', hint: valHint },
    ];
  },
  build(values) {
    const fnText = textOr(values, 'fn', '3');
    const valLabel = isModbusWrite(fnText) ? '写入值' : '数量';
    const addr = read(values, 'addr', '从站地址', '01');
    const fn = read(values, 'fn', '功能码', '3');
    const regNo = read(values, 'reg', '寄存器地址', '0');
    const val = read(values, 'val', valLabel, '1');
    if (addr < 1 || addr > 247) throw new Error(pick('「从站地址」需在 1~247', '"从站地址" must be 1~247'));
    if (regNo < 0 || regNo > 65535) throw new Error(pick('「寄存器地址」超出范围', '"寄存器地址" is out of range'));
    let valueBytes: number[];
    if (fn === 5) valueBytes = val !== 0 ? [0xff, 0x00] : [0x00, 0x00];
    else {
      if (val < 0 || val > 65535) throw new Error(rangeText(valLabel, '0~65535'));
      valueBytes = [(val >> 8) & 0xff, val & 0xff];
    }
    const regBytes = [(regNo >> 8) & 0xff, regNo & 0xff];
    const body = [addr & 0xff, fn & 0xff, ...regBytes, ...valueBytes];
    const crc = calcCrc16('modbus', body);
    const crcBytes = [crc & 0xff, crc >> 8];
    return {
      frames: [hexBytesText([...body, ...crcBytes])],
      parts: [
        { text: hexByte(addr), label: '从站', cls: 'addr' },
        { text: hexByte(fn), label: '功能码', cls: 'id' },
        { text: hexBytesText(regBytes), label: '寄存器地址', cls: 'data' },
        { text: hexBytesText(valueBytes), label: fn === 5 ? '线圈' : valLabel, cls: 'data' },
        { text: hexBytesText(crcBytes), label: 'CRC16', cls: 'check' },
      ],
      note: 'CRC16-Modbus（低字节在前）',
    };
  },
  summary: (values) => `${isModbusWrite(textOr(values, 'fn', '3')) ? '写' : '读'} ${values.reg ?? ''}`,
};

// ---- Checksum tool --------------------------------------------------------

function checkOf(algo: number, bytes: number[]): { name: string; check: number[] } {
  const crc = (variant: 'modbus' | 'ccitt-false' | 'x25') => calcCrc16(variant, bytes);
  switch (algo) {
    case 0:
      return { name: 'SUM8', check: [calcSum8(bytes)] };
    case 1:
      return { name: 'XOR8', check: [calcXor8(bytes)] };
    case 2: {
      const c = crc('modbus');
      return { name: 'CRC16-Modbus（低在前）', check: [c & 0xff, c >> 8] };
    }
    case 3: {
      const c = crc('ccitt-false');
      return { name: 'CRC16-CCITT-FALSE（高在前）', check: [c >> 8, c & 0xff] };
    }
    case 4: {
      const c = crc('x25');
      return { name: 'CRC16-X25（低在前）', check: [c & 0xff, c >> 8] };
    }
    default: {
      const { sc, ac } = calcAnoScAc(bytes);
      return { name: '匿名V7 SC+AC', check: [sc, ac] };
    }
  }
}

const checksumCodec: Codec = {
  id: 'checksum',
  name: '校验工具',
  group: '校验工具',
  guide: '① 粘贴帧 HEX → ② 选校验算法 → ③ 选择是否追加校验再发送',
  fields: [
    { key: 'data', label: '帧内容', kind: 'hex', def: 'AA FF E0 0B', hint: 'HEX 字节，空格分隔' },
    {
      key: 'algo',
      label: '校验算法',
      kind: 'select',
      def: '0',
      options: ['SUM8 累加和', 'XOR8 异或', 'CRC16-Modbus', 'CRC16-CCITT-FALSE', 'CRC16-X25', '匿名V7 SC+AC'].map((label, v) => ({
        v,
        label,
      })),
    },
    {
      key: 'append',
      label: '发送方式',
      kind: 'select',
      def: '1',
      options: [
        { v: 1, label: '追加校验后发送' },
        { v: 0, label: '只发送原帧' },
      ],
    },
  ],
  build(values) {
    const bytes = parseFactoryHexBytes(values.data ?? '', '帧内容');
    const { name, check } = checkOf(read(values, 'algo', '校验算法', '0'), bytes);
    const append = read(values, 'append', '发送方式', '1') === 1;
    return {
      frames: [hexBytesText(append ? [...bytes, ...check] : bytes)],
      parts: [
        { text: hexBytesText(bytes), label: '原帧', cls: 'data' },
        { text: hexBytesText(check), label: name, cls: 'check' },
      ],
      note: `${name} = ${hexBytesText(check)}` + (append ? '，已追加发送' : '（仅计算，未追加）'),
    };
  },
  summary: (values) => [...(values.data ?? '')].slice(0, 20).join(''),
};

export const BUILTIN_CODECS: readonly Codec[] = [
  witCodec,
  makeAnoCommandCodec(ANO_COMMANDS),
  anoParamReadCodec,
  anoParamWriteCodec,
  modbusCodec,
  checksumCodec,
];
