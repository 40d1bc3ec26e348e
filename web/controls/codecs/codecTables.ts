// Device tables of the built-in codecs: the WIT sensor registers and the
// command list of the ANO V7 flight controller.

export interface WitRegister {
  addr: number;
  name: string;
  desc: string;
  hints?: { v: number; label: string }[];
}

const reg = (addr: number, name: string, desc: string, hints?: [number, string][]): WitRegister =>
  hints ? { addr, name, desc, hints: hints.map(([v, label]) => ({ v, label })) } : { addr, name, desc };

export const WIT_REGISTERS: readonly WitRegister[] = [
  reg(0x00, 'SAVE', '保存/重启/恢复出厂', [
    [0, '保存配置'],
    [255, '重启模块'],
    [1, '恢复出厂'],
  ]),
  reg(0x01, 'CALSW', '校准模式', [
    [1, '自动加计校准'],
    [3, '高度清零'],
    [4, '航向角置零'],
    [7, '磁场校准（球型拟合）'],
    [8, '设置角度参考'],
    [9, '磁场校准（双平面）'],
  ]),
  reg(0x02, 'RSW', '输出内容（Bit0~Bit10 对应 0x50~0x5A 帧）', [
    [30, '默认：时间/加计/角速度/角度/磁场'],
    [62, '+端口状态'],
    [126, '+气压高度'],
    [255, '全部基础帧'],
    [1023, '+地速/四元数'],
  ]),
  reg(0x03, 'RRATE', '输出速率', [
    [6, '10Hz'],
    [7, '20Hz'],
    [8, '50Hz'],
    [9, '100Hz'],
    [11, '200Hz'],
    [12, '单次回传'],
    [13, '不回传'],
  ]),
  reg(0x04, 'BAUD', '串口波特率（改后需用新波特率重连）', [
    [2, '9600'],
    [3, '19200'],
    [5, '57600'],
    [6, '115200'],
    [7, '230400'],
  ]),
  reg(0x05, 'AXOFFSET', '加速度X零偏'),
  reg(0x06, 'AYOFFSET', '加速度Y零偏'),
  reg(0x07, 'AZOFFSET', '加速度Z零偏'),
  reg(0x08, 'GXOFFSET', '角速度X零偏'),
  reg(0x09, 'GYOFFSET', '角速度Y零偏'),
  reg(0x0a, 'GZOFFSET', '角速度Z零偏'),
  reg(0x0b, 'HXOFFSET', '磁场X零偏'),
  reg(0x0c, 'HYOFFSET', '磁场Y零偏'),
  reg(0x0d, 'HZOFFSET', '磁场Z零偏'),
  reg(0x0e, 'D0MODE', 'D0引脚模式'),
  reg(0x0f, 'D1MODE', 'D1引脚模式'),
  reg(0x10, 'D2MODE', 'D2引脚模式'),
  reg(0x11, 'D3MODE', 'D3引脚模式'),
  reg(0x1a, 'IICADDR', '设备地址'),
  reg(0x1b, 'LEDOFF', '关闭LED灯', [
    [1, '关闭'],
    [0, '打开'],
  ]),
  reg(0x1f, 'BANDWIDTH', '带宽'),
  reg(0x20, 'GYRORANGE', '陀螺仪量程'),
  reg(0x21, 'ACCRANGE', '加速度量程'),
  reg(0x22, 'SLEEP', '休眠', [
    [1, '休眠'],
    [0, '唤醒'],
  ]),
  reg(0x23, 'ORIENT', '安装方向'),
  reg(0x24, 'AXIS6', '算法', [
    [0, '九轴'],
    [1, '六轴'],
  ]),
  reg(0x25, 'FILTK', '动态滤波'),
  reg(0x26, 'GPSBAUD', 'GPS波特率'),
  reg(0x27, 'READADDR', '读取寄存器（值=目标寄存器地址，返回帧 0x5F）', [
    [0, '读 SAVE'],
    [3, '读 RRATE'],
    [4, '读 BAUD'],
  ]),
  reg(0x2a, 'ACCFILT', '加速度滤波'),
  reg(0x2d, 'POWONSEND', '指令启动'),
  reg(0x69, 'KEY', '解锁（0xK803）'),
  reg(0x6b, 'TIMEZONE', 'GPS时区'),
];

export type AnoParamType = 'u8' | 'u16' | 's32';

export interface AnoParam {
  label: string;
  type: AnoParamType;
  min: number;
  max: number;
  def: number;
  unit?: string;
  hint?: string;
}

export interface AnoCommand {
  /**
   * The command-class byte. Unset where no published description of the
   * controller's protocol states it; such a command cannot be built.
   */
  cid?: number;
  cmd: [number, number];
  name: string;
  note?: string;
  params?: AnoParam[];
}

const u16 = (label: string, min: number, max: number, def: number, unit?: string): AnoParam =>
  unit ? { label, type: 'u16', min, max, def, unit } : { label, type: 'u16', min, max, def };

export const ANO_COMMANDS: readonly AnoCommand[] = [
  { cmd: [0x00, 0x01], name: 'ACC 加计校准' },
  { cmd: [0x00, 0x02], name: 'GYRO 陀螺校准' },
  { cmd: [0x00, 0x03], name: '快速水平校准' },
  { cmd: [0x00, 0x04], name: 'MAG 磁场校准' },
  { cmd: [0x00, 0x05], name: '加速度六面校准' },
  { cmd: [0x00, 0x10], name: '姿态融合复位对准' },
  { cmd: [0x00, 0xaa], name: '恢复默认 PID 参数' },
  { cmd: [0x00, 0xab], name: '恢复默认参数' },
  {
    cmd: [0x01, 0x01],
    name: '飞行模式选择',
    params: [{ label: '模式', type: 'u8', min: 0, max: 3, def: 0, hint: '0 姿态 / 1 姿态+定高 / 2 定点 / 3 程控' }],
  },
  { cmd: [0x00, 0x01], name: '解锁（控制）', note: 'A 类：任意模式可用' },
  { cmd: [0x00, 0x02], name: '锁定 / 紧急停机', note: 'A 类' },
  { cmd: [0x00, 0x04], name: '一键悬停' },
  {
    cmd: [0x00, 0x05],
    name: '一键起飞',
    note: 'B 类：姿态模式外可用',
    params: [{ label: '起飞高度', type: 'u16', min: 0, max: 500, def: 0, unit: 'cm', hint: '0=使用默认高度' }],
  },
  { cmd: [0x00, 0x06], name: '一键降落' },
  { cmd: [0x00, 0x07], name: '一键返航' },
  {
    cmd: [0x00, 0x0a],
    name: '无头模式',
    params: [{ label: '模式', type: 'u8', min: 0, max: 1, def: 0, hint: '0 有头 / 1 无头' }],
  },
  { cmd: [0x00, 0x60], name: '开始航点飞行' },
  { cmd: [0x00, 0x61], name: '暂停航点飞行' },
  { cmd: [0x00, 0x62], name: '取消航点飞行' },
  {
    cmd: [0x01, 0x02],
    name: '目标对地高度',
    note: 'C 类：定点+程控可用',
    params: [{ label: '目标高度', type: 's32', min: -100000, max: 100000, def: 0, unit: 'cm' }],
  },
  { cmd: [0x02, 0x01], name: '上升高度', params: [u16('上升高度', 0, 10000, 100, 'cm'), u16('上升速度', 10, 300, 100, 'cm/s')] },
  { cmd: [0x02, 0x02], name: '下降高度', params: [u16('下降高度', 0, 10000, 100, 'cm'), u16('下降速度', 10, 300, 100, 'cm/s')] },
  { cmd: [0x02, 0x07], name: '左旋角度', params: [u16('角度', 0, 359, 90, 'deg'), u16('角速度', 5, 90, 30, 'deg/s')] },
  { cmd: [0x02, 0x08], name: '右旋角度', params: [u16('角度', 0, 359, 90, 'deg'), u16('角速度', 5, 90, 30, 'deg/s')] },
];
