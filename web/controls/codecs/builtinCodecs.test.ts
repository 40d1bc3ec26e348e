import { describe, expect, it } from 'vitest';
import { BUILTIN_CODECS, makeAnoCommandCodec } from './builtinCodecs';
import { codecFields, defaultValues, type Codec, type CodecValues } from './codecModel';
import { ANO_COMMANDS, WIT_REGISTERS, type AnoCommand } from './codecTables';

const codec = (id: string): Codec => {
  const c = BUILTIN_CODECS.find((x) => x.id === id);
  if (!c) throw new Error(id);
  return c;
};
const build = (c: Codec, values: CodecValues) => c.build({ ...defaultValues(c), ...values });

// A trigger table whose rows carry a command class, to check the frame layout.
const withCid: AnoCommand[] = ANO_COMMANDS.map((r) => ({ ...r, cid: 0x01 }));
const trigger = makeAnoCommandCodec(withCid);

const UNLOCK = 'EC BE 91 62 D6';
const SAVE = 'FF AA 00 00 00';

describe('built-in codecs', () => {
  it('are the six in order', () => {
    expect(BUILTIN_CODECS.map((c) => c.id)).toEqual(['wit', 'ano-cmd', 'ano-param-read', 'ano-param-write', 'modbus', 'checksum']);
  });

  it('offer every register of the device table once and write each', () => {
    const addrs = WIT_REGISTERS.map((r) => r.addr);
    expect(new Set(addrs).size).toBe(addrs.length);
    expect(codecFields(codec('wit'), {})[0].options?.map((o) => o.v)).toEqual(addrs);
    for (const r of WIT_REGISTERS) {
      const frame = build(codec('wit'), { reg: String(r.addr), val: '1', seq: '0' }).frames;
      expect([r.name, frame]).toEqual([r.name, [`FF AA ${r.addr.toString(16).toUpperCase().padStart(2, '0')} 01 00`]]);
    }
  });

  it('offer every trigger command and build each at its defaults', () => {
    const byte = (b: number) => b.toString(16).toUpperCase().padStart(2, '0');
    expect(codecFields(trigger, {})[1].options?.map((o) => o.v)).toEqual(ANO_COMMANDS.map((_r, i) => i));
    withCid.forEach((r, i) => {
      const [frame] = build(trigger, { cmd: String(i) }).frames;
      expect([r.name, frame.slice(0, 20)]).toEqual([r.name, `AA FF E0 0B 01 ${byte(r.cmd[0])} ${byte(r.cmd[1])}`]);
    });
  });

  it.each<[string, Codec, CodecValues, string[]]>([
    ['param read defaults', codec('ano-param-read'), {}, ['AA 05 E1 02 0A 00 9C B3']],
    ['param write defaults', codec('ano-param-write'), {}, ['AA 05 E2 06 0A 00 00 00 00 00 A1 47']],
    ['param write −1', codec('ano-param-write'), { pval: '-1' }, ['AA 05 E2 06 0A 00 FF FF FF FF 9D 3D']],
    ['param write 0x80000000', codec('ano-param-write'), { pval: '0x80000000' }, ['AA 05 E2 06 0A 00 00 00 00 80 21 C7']],
    ['modbus defaults', codec('modbus'), {}, ['01 03 00 00 00 01 84 0A']],
    ['modbus read ten', codec('modbus'), { val: '10' }, ['01 03 00 00 00 0A C5 CD']],
    ['modbus coil on for 2', codec('modbus'), { fn: '5', val: '2' }, ['01 05 00 00 FF 00 8C 3A']],
    ['modbus coil off', codec('modbus'), { fn: '5', val: '0' }, ['01 05 00 00 00 00 CD CA']],
    ['checksum defaults', codec('checksum'), {}, ['AA FF E0 0B 94']],
    ['checksum frame only', codec('checksum'), { append: '0' }, ['AA FF E0 0B']],
    [
      'checksum CCITT high first',
      codec('checksum'),
      { data: '31 32 33 34 35 36 37 38 39', algo: '3' },
      ['31 32 33 34 35 36 37 38 39 29 B1'],
    ],
    ['checksum X25 low first', codec('checksum'), { data: '31 32 33 34 35 36 37 38 39', algo: '4' }, ['31 32 33 34 35 36 37 38 39 6E 90']],
    ['wit READADDR full', codec('wit'), { reg: '39', val: '0x03' }, [UNLOCK, 'FF AA 27 03 00', SAVE]],
    ['wit write only', codec('wit'), { reg: '39', val: '0x03', seq: '0' }, ['FF AA 27 03 00']],
    ['wit int field reads 1.5 as 1', codec('wit'), { val: '1.5', seq: '0' }, ['FF AA 03 01 00']],
    ['trigger row 0 by default', trigger, {}, ['AA FF E0 0B 01 00 01 00 00 00 00 00 00 00 00 96 E0']],
    ['trigger 上升高度 500 at 150', trigger, { cmd: '20', p0: '500', p1: '150' }, ['AA FF E0 0B 01 02 01 F4 01 96 00 00 00 00 00 23 1F']],
    ['trigger negative s32', trigger, { cmd: '19', p0: '-2' }, ['AA FF E0 0B 01 01 02 FE FF FF FF 00 00 00 00 93 D1']],
  ])('%s', (_name, c, values, frames) => {
    expect(build(c, values).frames).toEqual(frames);
  });

  it.each<[string, Codec, CodecValues, string]>([
    ['wit value too large', codec('wit'), { val: '65536' }, '「写入值」超出 0~65535'],
    ['wit hex without 0x', codec('wit'), { val: 'FF' }, '「写入值」不是有效数字（支持十进制或 0x 十六进制）'],
    ['trigger address', trigger, { addr: '256' }, '「目标地址」超出 0~255'],
    ['trigger below min', trigger, { cmd: '22', p0: '-1' }, '「角度」不能小于 0'],
    ['trigger above max', trigger, { cmd: '22', p0: '90', p1: '91' }, '「角速度」不能大于 90'],
    ['trigger empty parameter', trigger, { cmd: '22', p0: '' }, '「角度」不是有效数字（支持十进制或 0x 十六进制）'],
    ['param read address before id range', codec('ano-param-read'), { addr: '256', pid: '70000' }, '「目标地址」超出 0~255'],
    ['param read id', codec('ano-param-read'), { pid: '65536' }, '「参数 ID」超出 0~65535'],
    ['param write value', codec('ano-param-write'), { pval: '4294967296' }, '「参数值」超出 Int32 范围'],
    ['param write value low', codec('ano-param-write'), { pval: '-2147483649' }, '「参数值」超出 Int32 范围'],
    ['modbus slave 0', codec('modbus'), { addr: '0', reg: '70000' }, '「从站地址」需在 1~247'],
    ['modbus slave 248', codec('modbus'), { addr: '248' }, '「从站地址」需在 1~247'],
    ['modbus register', codec('modbus'), { reg: '65536' }, '「寄存器地址」超出范围'],
    ['modbus quantity', codec('modbus'), { val: '65536' }, '「数量」超出 0~65535'],
    ['modbus write value', codec('modbus'), { fn: '6', val: '-1' }, '「写入值」超出 0~65535'],
    ['checksum bad byte', codec('checksum'), { data: 'AA55' }, '「帧内容」含无效字节：AA55'],
    ['checksum empty', codec('checksum'), { data: '  ' }, '「帧内容」内容为空'],
  ])('refuses: %s', (_name, c, values, message) => {
    expect(() => build(c, values)).toThrow(message);
  });

  it('refuses a parameter list that overflows the eleven data bytes', () => {
    const s32 = { label: 'v', type: 's32' as const, min: 0, max: 1, def: 0 };
    const c = makeAnoCommandCodec([{ cid: 1, cmd: [0, 1], name: '宽', params: [s32, s32, s32] }]);
    expect(() => c.build({})).toThrow('命令「宽」参数超出帧容量');
  });

  it('refuses a trigger command whose command class is unknown', () => {
    expect(() => build(codec('ano-cmd'), {})).toThrow('命令「ACC 加计校准」的命令类别（CID）未知，无法组帧');
  });

  it('writes notes and summaries', () => {
    expect(build(codec('wit'), { reg: '39', val: '0x03' }).note).toBe(
      'READADDR：读取寄存器（值=目标寄存器地址，返回帧 0x5F） → 读 RRATE（含解锁+保存）',
    );
    expect(build(codec('wit'), { reg: '3', val: '6', seq: '0' }).note).toBe('RRATE：输出速率 → 10Hz');
    expect(build(codec('wit'), { reg: '0x40', val: '1', seq: '0' }).note).toBe('0x40：');
    expect(build(codec('checksum'), {}).note).toBe('SUM8 = 94，已追加发送');
    expect(build(codec('checksum'), { append: '0' }).note).toBe('SUM8 = 94（仅计算，未追加）');
    expect(build(trigger, { cmd: '12' }).note).toBe('一键起飞（B 类：姿态模式外可用）；飞控收到后返回 ID=0x00 校验帧');
    expect(codec('wit').summary({ reg: '3', val: '06' })).toBe('写 3=06');
    expect(codec('modbus').summary({ fn: '6', reg: '0x10' })).toBe('写 0x10');
    expect(codec('modbus').summary({ reg: '7' })).toBe('读 7');
    expect(trigger.summary({ cmd: '99' })).toBe('');
    expect(codec('checksum').summary({ data: '01 02 03 04 05 06 07 08' })).toBe('01 02 03 04 05 06 07');
  });

  it('lays out the form from the chosen command and function code', () => {
    const fields = codecFields(trigger, { cmd: '12' });
    expect(fields.map((f) => f.key)).toEqual(['addr', 'cmd', 'p0']);
    expect(fields[2]).toMatchObject({ label: '起飞高度', def: '0', hint: 'U16，cm，0~500；0=使用默认高度' });
    expect(codecFields(trigger, { cmd: '99' }).map((f) => f.key)).toEqual(['addr', 'cmd']);
    expect(codecFields(codec('ano-cmd'), {})[1].options?.[9].label).toBe('解锁（控制）（CID -- CMD 00 01）〔A 类：任意模式可用〕');
    expect(codecFields(codec('wit'), {})[0].options?.[3]).toEqual({ v: 3, label: 'RRATE（0x03）输出速率' });
    expect(codecFields(codec('modbus'), { fn: '5' })[3]).toMatchObject({ label: '写入值', hint: '线圈：0=关，1=开（其他值视为开）' });
    expect(codecFields(codec('modbus'), {})[3]).toMatchObject({ label: '数量', hint: '读取数量 1~125' });
  });

  it('shows the parts of an ANO frame for the preview', () => {
    expect(build(codec('ano-param-read'), {}).parts).toEqual([
      { text: 'AA', label: '帧头', cls: 'head' },
      { text: '05', label: '目标地址', cls: 'addr' },
      { text: 'E1', label: '功能码', cls: 'id' },
      { text: '02', label: '长度', cls: 'len' },
      { text: '0A 00', label: '数据', cls: 'data' },
      { text: '9C B3', label: 'SC+AC', cls: 'check' },
    ]);
  });
});
