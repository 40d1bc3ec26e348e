// The preset protocol library: ready-made templates of five device protocols,
// copied into the template store on request, and the rules that decide which
// templates the panels show together as one cluster and under which title.
import type { ChecksumCfg, FieldDef, FrameTemplate } from './ruleModel';
import { addTemplates } from './templateFactories';
import { getGroupInfo } from './clusterNames';

export interface PresetProtocol {
  key: string;
  /** the menu text and the group title */
  name: string;
  /** a short category shown before the name */
  tag: string;
  /** the menu item's tooltip */
  desc: string;
  /** a new list of templates with new ids on every call */
  build(): FrameTemplate[];
}

let idCounter = 0;

/** prefix + "-" + the time in base 36 + "-" + a per-page counter in base 36. */
export function makePresetId(prefix: string): string {
  return `${prefix}-${Date.now().toString(36)}-${(idCounter++).toString(36)}`;
}

type FieldExtra = Partial<Pick<FieldDef, 'scale' | 'unit' | 'size' | 'csvDelim' | 'csvType' | 'disc' | 'endian'>>;

export function presetField(name: string, role: string, offset: number, type: string, color: string, extra: FieldExtra = {}): FieldDef {
  return { id: makePresetId('f'), name, role, offset, type, endian: 'little', color, ...extra };
}

const ADDR = '#d29922';
const CODE = '#f0883e';
const LEN = '#bc8cff';
const DATA = '#3fb950';

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

/** A data field of the tables below: name, offset, type, scale (0: none), unit ('' : none), colour. */
type Row = readonly [name: string, offset: number, type: string, scale: number, unit: string, color: string];

function dataField([name, offset, type, scale, unit, color]: Row): FieldDef {
  const extra: FieldExtra = {};
  if (scale) extra.scale = scale;
  if (unit) extra.unit = unit;
  return presetField(name, 'data', offset, type, color, extra);
}

interface FrameType {
  code: number;
  title: string;
  color: string;
  rows: readonly Row[];
}

const deg = '°';
const ANO_TYPES: readonly FrameType[] = [
  {
    code: 0x01,
    title: '惯性传感',
    color: '#39c5cf',
    rows: [
      ['ACC_X', 4, 'int16', 0, '', DATA],
      ['ACC_Y', 6, 'int16', 0, '', DATA],
      ['ACC_Z', 8, 'int16', 0, '', DATA],
      ['GYR_X', 10, 'int16', 0, '', '#db61a2'],
      ['GYR_Y', 12, 'int16', 0, '', '#db61a2'],
      ['GYR_Z', 14, 'int16', 0, '', '#db61a2'],
      ['震动状态', 16, 'uint8', 0, '', LEN],
    ],
  },
  {
    code: 0x02,
    title: '罗盘气压温度',
    color: '#c678dd',
    rows: [
      ['MAG_X', 4, 'int16', 0, '', '#c678dd'],
      ['MAG_Y', 6, 'int16', 0, '', '#c678dd'],
      ['MAG_Z', 8, 'int16', 0, '', '#c678dd'],
      ['ALT_BAR', 10, 'int32', 0, 'cm', DATA],
      ['TMP', 14, 'int16', 0.1, '°C', DATA],
      ['气压状态', 16, 'uint8', 0, '', LEN],
      ['罗盘状态', 17, 'uint8', 0, '', LEN],
    ],
  },
  {
    code: 0x03,
    title: '欧拉姿态',
    color: '#3fb950',
    rows: [
      ['横滚 ROL', 4, 'int16', 0.01, deg, DATA],
      ['俯仰 PIT', 6, 'int16', 0.01, deg, DATA],
      ['航向 YAW', 8, 'int16', 0.01, deg, DATA],
      ['融合状态', 10, 'uint8', 0, '', LEN],
    ],
  },
  {
    code: 0x04,
    title: '四元数姿态',
    color: '#3fb950',
    rows: [
      ['Q0', 4, 'int16', 0.0001, '', DATA],
      ['Q1', 6, 'int16', 0.0001, '', DATA],
      ['Q2', 8, 'int16', 0.0001, '', DATA],
      ['Q3', 10, 'int16', 0.0001, '', DATA],
      ['融合状态', 12, 'uint8', 0, '', LEN],
    ],
  },
  {
    code: 0x05,
    title: '高度数据',
    color: '#39c5cf',
    rows: [
      ['ALT_FU', 4, 'int32', 0, 'cm', DATA],
      ['ALT_ADD', 8, 'int32', 0, 'cm', DATA],
      ['测距状态', 12, 'uint8', 0, '', LEN],
    ],
  },
  {
    code: 0x06,
    title: '运行模式',
    color: '#d29922',
    rows: [
      ['MODE', 4, 'uint8', 0, '', LEN],
      ['LOCKED', 5, 'uint8', 0, '', LEN],
      ['CID', 6, 'uint8', 0, '', LEN],
      ['CMD0', 7, 'uint8', 0, '', LEN],
      ['CMD1', 8, 'uint8', 0, '', LEN],
    ],
  },
  {
    code: 0x07,
    title: '飞行速度',
    color: '#3fb950',
    rows: [
      ['SPEED_X', 4, 'int16', 0, 'cm/s', DATA],
      ['SPEED_Y', 6, 'int16', 0, 'cm/s', DATA],
      ['SPEED_Z', 8, 'int16', 0, 'cm/s', DATA],
    ],
  },
  {
    code: 0x08,
    title: '位置偏移',
    color: '#39c5cf',
    rows: [
      ['POS_X', 4, 'int32', 0, 'cm', DATA],
      ['POS_Y', 8, 'int32', 0, 'cm', DATA],
    ],
  },
  {
    code: 0x09,
    title: '风速估计',
    color: '#39c5cf',
    rows: [
      ['WIND_X', 4, 'int16', 0, 'cm/s', DATA],
      ['WIND_Y', 6, 'int16', 0, 'cm/s', DATA],
    ],
  },
  {
    code: 0x0a,
    title: '目标姿态',
    color: '#f0883e',
    rows: [
      ['TAR_ROL', 4, 'int16', 0.01, deg, CODE],
      ['TAR_PIT', 6, 'int16', 0.01, deg, CODE],
      ['TAR_YAW', 8, 'int16', 0.01, deg, CODE],
    ],
  },
  {
    code: 0x0b,
    title: '目标速度',
    color: '#f0883e',
    rows: [
      ['TAR_SPEED_X', 4, 'int16', 0, 'cm/s', CODE],
      ['TAR_SPEED_Y', 6, 'int16', 0, 'cm/s', CODE],
      ['TAR_SPEED_Z', 8, 'int16', 0, 'cm/s', CODE],
    ],
  },
  {
    code: 0x0c,
    title: '回航信息',
    color: '#d29922',
    rows: [
      ['R_A', 4, 'int16', 0.1, deg, ADDR],
      ['R_D', 6, 'uint16', 0, 'm', DATA],
    ],
  },
  {
    code: 0x0d,
    title: '电压电流',
    color: '#e5534b',
    rows: [
      ['VOTAGE', 4, 'uint16', 0.01, 'V', DATA],
      ['CURRENT', 6, 'uint16', 0.01, 'A', DATA],
    ],
  },
  {
    code: 0x0e,
    title: '外接模块状态',
    color: '#bc8cff',
    rows: [
      ['STA_G_VEL', 4, 'uint8', 0, '', LEN],
      ['STA_G_POS', 5, 'uint8', 0, '', LEN],
      ['STA_GPS', 6, 'uint8', 0, '', LEN],
      ['STA_ALT_ADD', 7, 'uint8', 0, '', LEN],
    ],
  },
  {
    code: 0x0f,
    title: 'RGB 亮度',
    color: '#db61a2',
    rows: [
      ['BRI_R', 4, 'uint8', 0, '', '#db61a2'],
      ['BRI_G', 5, 'uint8', 0, '', DATA],
      ['BRI_B', 6, 'uint8', 0, '', DATA],
      ['BRI_A', 7, 'uint8', 0, '', DATA],
    ],
  },
  {
    code: 0x21,
    title: '飞控输出控制',
    color: '#f0883e',
    rows: [
      ['CTRL_ROL', 4, 'int16', 0, '', CODE],
      ['CTRL_PIT', 6, 'int16', 0, '', CODE],
      ['CTRL_THR', 8, 'int16', 0, '', CODE],
      ['CTRL_YAW', 10, 'int16', 0, '', CODE],
    ],
  },
  {
    code: 0x30,
    title: 'GPS 定位',
    color: '#bc8cff',
    rows: [
      ['FIX_STA', 4, 'uint8', 0, '', LEN],
      ['S_NUM', 5, 'uint8', 0, '', LEN],
      ['经度 LNG', 6, 'int32', 0.0000001, deg, DATA],
      ['纬度 LAT', 10, 'int32', 0.0000001, deg, DATA],
      ['ALT_GPS', 14, 'int32', 0, 'cm', DATA],
      ['N_SPE', 18, 'int16', 0, 'cm/s', DATA],
      ['E_SPE', 20, 'int16', 0, 'cm/s', DATA],
      ['D_SPE', 22, 'int16', 0, 'cm/s', DATA],
      ['PDOP', 24, 'uint8', 0.01, '', LEN],
      ['SACC', 25, 'uint8', 0.01, 'm', LEN],
      ['VACC', 26, 'uint8', 0.01, 'm', LEN],
    ],
  },
  {
    code: 0x32,
    title: '通用位置',
    color: '#bc8cff',
    rows: [
      ['POS_X', 4, 'int32', 0, 'cm', DATA],
      ['POS_Y', 8, 'int32', 0, 'cm', DATA],
      ['POS_Z', 12, 'int32', 0, 'cm', DATA],
    ],
  },
  {
    code: 0x33,
    title: '通用速度',
    color: '#39c5cf',
    rows: [
      ['SPEED_X', 4, 'int16', 0, 'cm/s', DATA],
      ['SPEED_Y', 6, 'int16', 0, 'cm/s', DATA],
      ['SPEED_Z', 8, 'int16', 0, 'cm/s', DATA],
    ],
  },
  {
    code: 0x34,
    title: '通用测距',
    color: '#d29922',
    rows: [
      ['DIRECTION', 4, 'uint8', 0, '', LEN],
      ['ANGLE', 5, 'uint16', 0, deg, DATA],
      ['DIST', 7, 'uint32', 0, 'cm', DATA],
    ],
  },
  {
    code: 0x40,
    title: '遥控器数据',
    color: '#f0883e',
    rows: [
      ['THR', 4, 'int16', 0, '', CODE],
      ['YAW', 6, 'int16', 0, '', CODE],
      ['ROL', 8, 'int16', 0, '', CODE],
      ['PIT', 10, 'int16', 0, '', CODE],
      ['AUX1', 12, 'int16', 0, '', CODE],
      ['AUX2', 14, 'int16', 0, '', CODE],
      ['AUX3', 16, 'int16', 0, '', CODE],
      ['AUX4', 18, 'int16', 0, '', CODE],
      ['AUX5', 20, 'int16', 0, '', CODE],
      ['AUX6', 22, 'int16', 0, '', CODE],
    ],
  },
  {
    code: 0x41,
    title: '实时控制',
    color: '#f0883e',
    rows: [
      ['CTRL_ROL', 4, 'int16', 0.01, deg, CODE],
      ['CTRL_PIT', 6, 'int16', 0.01, deg, CODE],
      ['CTRL_THR', 8, 'int16', 0.1, '%', CODE],
      ['CTRL_YAWDPS', 10, 'int16', 0, '°/s', CODE],
      ['CTRL_SPD_X', 12, 'int16', 0, 'cm/s', CODE],
      ['CTRL_SPD_Y', 14, 'int16', 0, 'cm/s', CODE],
      ['CTRL_SPD_Z', 16, 'int16', 0, 'cm/s', CODE],
    ],
  },
];

const ACC = 0.00048828125; // 16 / 32768
const GYRO = 0.06103515625; // 2000 / 32768
const ANGLE = 0.0054931640625; // 180 / 32768
const QUAT = 0.000030517578125; // 1 / 32768
const WIT_TYPES: readonly FrameType[] = [
  {
    code: 0x51,
    title: '加速度',
    color: '#39c5cf',
    rows: [
      ['AX', 2, 'int16', ACC, 'g', DATA],
      ['AY', 4, 'int16', ACC, 'g', DATA],
      ['AZ', 6, 'int16', ACC, 'g', DATA],
      ['温度', 8, 'int16', 0.01, '°C', LEN],
    ],
  },
  {
    code: 0x52,
    title: '角速度',
    color: '#db61a2',
    rows: [
      ['WX', 2, 'int16', GYRO, '°/s', '#db61a2'],
      ['WY', 4, 'int16', GYRO, '°/s', '#db61a2'],
      ['WZ', 6, 'int16', GYRO, '°/s', '#db61a2'],
      ['电压', 8, 'int16', 0.01, 'V', LEN],
    ],
  },
  {
    code: 0x53,
    title: '角度',
    color: '#3fb950',
    rows: [
      ['横滚 Roll', 2, 'int16', ANGLE, deg, DATA],
      ['俯仰 Pitch', 4, 'int16', ANGLE, deg, DATA],
      ['航向 Yaw', 6, 'int16', ANGLE, deg, DATA],
      ['版本', 8, 'uint16', 0, '', LEN],
    ],
  },
  {
    code: 0x54,
    title: '磁场',
    color: '#c678dd',
    rows: [
      ['HX', 2, 'int16', 0, '', '#c678dd'],
      ['HY', 4, 'int16', 0, '', '#c678dd'],
      ['HZ', 6, 'int16', 0, '', '#c678dd'],
      ['温度', 8, 'int16', 0.01, '°C', LEN],
    ],
  },
  {
    code: 0x55,
    title: '端口状态',
    color: '#d29922',
    rows: [
      ['D0', 2, 'uint16', 0, '', DATA],
      ['D1', 4, 'uint16', 0, '', DATA],
      ['D2', 6, 'uint16', 0, '', DATA],
      ['D3', 8, 'uint16', 0, '', DATA],
    ],
  },
  {
    code: 0x56,
    title: '气压高度',
    color: '#bc8cff',
    rows: [
      ['气压', 2, 'uint32', 0, 'Pa', DATA],
      ['高度', 6, 'int32', 0, 'cm', DATA],
    ],
  },
  {
    code: 0x57,
    title: '经纬度',
    color: '#bc8cff',
    rows: [
      ['经度 LNG', 2, 'int32', 0.0000001, deg, DATA],
      ['纬度 LAT', 6, 'int32', 0.0000001, deg, DATA],
    ],
  },
  {
    code: 0x58,
    title: 'GPS速度',
    color: '#39c5cf',
    rows: [
      ['GPS海拔', 2, 'int16', 0.1, 'm', DATA],
      ['GPS航向', 4, 'int16', 0.01, deg, DATA],
      ['GPS地速', 6, 'uint32', 0.001, 'km/h', DATA],
    ],
  },
  {
    code: 0x59,
    title: '四元数',
    color: '#3fb950',
    rows: [
      ['q0', 2, 'int16', QUAT, '', DATA],
      ['q1', 4, 'int16', QUAT, '', DATA],
      ['q2', 6, 'int16', QUAT, '', DATA],
      ['q3', 8, 'int16', QUAT, '', DATA],
    ],
  },
  {
    code: 0x5a,
    title: '定位精度',
    color: '#f0883e',
    rows: [
      ['卫星数', 2, 'uint16', 0, '', DATA],
      ['PDOP', 4, 'uint16', 0.01, '', DATA],
      ['HDOP', 6, 'uint16', 0.01, '', DATA],
      ['VDOP', 8, 'uint16', 0.01, '', DATA],
    ],
  },
];

const sumadd = (): ChecksumCfg => ({ algo: 'sumadd', coverageStart: 0, coverageEnd: -2, endian: 'little' });
const sum8 = (): ChecksumCfg => ({ algo: 'sum8', coverageStart: 0, coverageEnd: -1, endian: 'little' });
const crc16 = (): ChecksumCfg => ({ algo: 'crc16_modbus', coverageStart: 0, coverageEnd: -2, endian: 'little' });

function buildAno(): FrameTemplate[] {
  return ANO_TYPES.map((t) => ({
    id: makePresetId('v7'),
    name: `V7·0x${hex2(t.code)}${t.title}`,
    color: t.color,
    enabled: true,
    boundary: {
      mode: 'lengthField',
      headerBytes: [0xaa],
      lengthOffset: 3,
      lengthSize: 1,
      lengthEndian: 'little',
      lengthAdjust: 6,
      maxLength: 64,
    },
    checksum: sumadd(),
    fields: [
      presetField('目标地址', 'addr', 1, 'uint8', ADDR),
      presetField('功能码', 'id', 2, 'uint8', CODE, { disc: [t.code] }),
      presetField('数据长度', 'length', 3, 'uint8', LEN),
      ...t.rows.map(dataField),
    ],
  }));
}

function buildCsv(): FrameTemplate[] {
  return [
    {
      id: makePresetId('csv'),
      name: '逗号分隔·自适应数值',
      color: '#39c5cf',
      enabled: true,
      boundary: { mode: 'footer', headerBytes: [], footerBytes: [0x0a], maxLength: 512 },
      checksum: null,
      fields: [presetField('通道', 'data', 0, 'csv', DATA, { csvDelim: ',', csvType: 'float32' })],
    },
  ];
}

function buildModbus(): FrameTemplate[] {
  return [
    {
      id: makePresetId('mb'),
      name: 'Modbus·读寄存器响应',
      color: '#bc8cff',
      enabled: true,
      boundary: {
        mode: 'lengthField',
        headerBytes: [0x01],
        lengthOffset: 2,
        lengthSize: 1,
        lengthEndian: 'little',
        lengthAdjust: 5,
        maxLength: 280,
      },
      checksum: crc16(),
      fields: [
        presetField('设备地址', 'id', 0, 'uint8', ADDR),
        presetField('功能码', 'id', 1, 'uint8', CODE),
        presetField('字节数', 'length', 2, 'uint8', LEN),
      ],
    },
    {
      id: makePresetId('mb'),
      name: 'Modbus·标准请求帧',
      color: '#d29922',
      enabled: false,
      boundary: { mode: 'fixedLength', headerBytes: [0x01], fixedLength: 8, maxLength: 64 },
      checksum: crc16(),
      fields: [
        presetField('设备地址', 'id', 0, 'uint8', ADDR),
        presetField('功能码', 'id', 1, 'uint8', CODE),
        presetField('起始地址', 'data', 2, 'uint16', LEN, { endian: 'big' }),
        presetField('数量/值', 'data', 4, 'uint16', LEN, { endian: 'big' }),
      ],
    },
  ];
}

function buildNmea(): FrameTemplate[] {
  return [
    {
      id: makePresetId('nmea'),
      name: 'NMEA·语句',
      color: '#39c5cf',
      enabled: true,
      boundary: { mode: 'footer', headerBytes: [0x24], footerBytes: [0x0d, 0x0a], maxLength: 128 },
      checksum: null,
      fields: [presetField('语句标识', 'id', 1, 'ascii', CODE, { size: 5 })],
    },
  ];
}

function buildWit(): FrameTemplate[] {
  return WIT_TYPES.map((t) => ({
    id: makePresetId('wit'),
    name: `WIT·0x${hex2(t.code)}${t.title}`,
    color: t.color,
    enabled: true,
    boundary: { mode: 'fixedLength', headerBytes: [0x55], fixedLength: 11, maxLength: 16 },
    checksum: sum8(),
    fields: [presetField('TYPE', 'id', 1, 'uint8', CODE, { disc: [t.code] }), ...t.rows.map(dataField)],
  }));
}

export const PRESET_LIBRARY: readonly PresetProtocol[] = Object.freeze([
  {
    key: 'ano-v7',
    name: '匿名 V7 飞控协议',
    tag: '飞控',
    desc:
      'ANO V7 主流帧型全集（0x01–0x0F / 0x21 / 0x30 / 0x32–0x34 / 0x40 / 0x41）：AA 帧头 + 目标地址 + 功能码 + LEN + DATA(小端) + SC + AC。' +
      '帧型由「功能码识别位」自动区分（同栈全部启用也不会重复解析）；双重校验 sumadd 内置。',
    build: buildAno,
  },
  {
    key: 'csv-delim',
    name: '自适应文本帧',
    tag: '通用',
    desc:
      '分隔浮点文本帧：无帧头，按分隔符（默认逗号）自适应切分为 通道1…通道N，每帧段数可变；行尾 \\n 结帧。' +
      '字段属性中可改分隔符（如 \\ ; 空格）与元素类型（float/uint8…）。',
    build: buildCsv,
  },
  {
    key: 'modbus-rtu',
    name: 'Modbus RTU',
    tag: '工业',
    desc: '地址 + 功能码 + 数据 + CRC16(小端)。读响应帧由 byteCount 定长截帧；请求帧固定 8 字节。设备地址默认 0x01，可在属性面板修改帧头字节。',
    build: buildModbus,
  },
  {
    key: 'nmea-0183',
    name: 'NMEA 0183 (GPS)',
    tag: '导航',
    desc: 'ASCII 语句：$ 开头、CRLF 结尾。校验和(XOR位于*后)暂不参与截帧判定，仅作字段参考。语句类型如 GPGGA/GPRMC 可通过框选定义提取。',
    build: buildNmea,
  },
  {
    key: 'wit-imu',
    name: '维特 WIT 陀螺仪',
    tag: '惯导',
    desc:
      'WIT 私有协议（JY901P/WITMotion 全系）：55+TYPE+8数据+SUM，11 字节定长，TYPE 识别位自动区分帧型；SUM=帧头起累加和低8位。' +
      '数据小端有符号，换算系数已内置（角速度×2000°/s、角度×180°、四元数/32768 等）。',
    build: buildWit,
  },
]);

/** Appends fresh copies of every template of the preset, marked with its key: one undo entry. */
export function applyPresetProtocol(preset: PresetProtocol): void {
  addTemplates(preset.build(), preset.key);
}

/** Template names of older versions and the group each belongs to. */
export const LEGACY_GROUP_NAMES: Readonly<Record<string, string>> = Object.freeze({
  '演示-环境帧': 'demo',
  '演示-姿态帧': 'demo',
  逗号分隔数据帧: 'csv-delim',
  '逗号分隔·ASCII数值': 'csv-delim',
});

let byName: Map<string, string> | null = null;

/** Template name → group key: the legacy names, then every preset template's name. */
export function presetKeyByName(): ReadonlyMap<string, string> {
  if (!byName) {
    byName = new Map(Object.entries(LEGACY_GROUP_NAMES));
    for (const p of PRESET_LIBRARY) for (const t of p.build()) byName.set(t.name, p.key);
  }
  return byName;
}

/** Removes a trailing " (n)". */
export function stripCopyIndex(name: string): string {
  return name.replace(/\s*\(\d+\)\s*$/, '');
}

/** The cluster a template is shown in: preset key, user cluster, or the preset its name belongs to. */
export function clusterKeyOf(t: Pick<FrameTemplate, 'name'> & { presetKey?: string | null; groupKey?: string }): string | null {
  if (t.presetKey) return t.presetKey;
  if (t.groupKey) return t.groupKey;
  return presetKeyByName().get(stripCopyIndex(String(t.name ?? ''))) ?? null;
}

export function clusterTitle(key: string, first: Pick<FrameTemplate, 'name'>): string {
  if (key === 'demo') return '演示模板';
  const preset = PRESET_LIBRARY.find((p) => p.key === key);
  if (preset) return preset.name;
  const stored = getGroupInfo(key)?.name;
  if (stored) return stored;
  return stripCopyIndex(String(first.name ?? ''));
}
