import { describe, expect, it } from 'vitest';
import { calcCrc16 } from './checksums';
import { buildUserCodecFrame, userCodecToCodec, validateUserCodec, type CodecSegment, type UserCodec } from './userCodecs';

const fixed = (bytes: string, label = '帧头'): CodecSegment => ({ kind: 'fixed', label, bytes });
const v = (name: string, type: string, def?: string, le = true): CodecSegment =>
  ({ kind: 'var', name, type, le, ...(def === undefined ? {} : { def }) }) as CodecSegment;
const len: CodecSegment = { kind: 'len' };
const check = (algo: string, be = false): CodecSegment => ({ kind: 'check', algo, be }) as CodecSegment;
const frameOf = (segs: CodecSegment[], values: Record<string, string> = {}) => buildUserCodecFrame({ segs }, values).frames[0];

describe('validateUserCodec', () => {
  it.each<[string, string, CodecSegment[], string | undefined]>([
    ['a valid codec', '舵机', [fixed('AA 55'), v('命令', 'u8', '01'), check('sum8')], undefined],
    ['a blank name', '  ', [fixed('AA'), check('sum8')], '请填写协议名称'],
    ['one segment', 'x', [fixed('AA')], '至少需要 2 个段（例如帧头 + 校验）'],
    ['an empty header', 'x', [fixed(''), check('sum8')], '帧头：「帧头」内容为空'],
    ['unlabelled bad bytes', 'x', [fixed('ZZ', ''), check('sum8')], '固定字节：「固定字节」含无效字节：ZZ'],
    ['a nameless value', 'x', [fixed('AA'), v(' ', 'u8')], '变量字段的名称不能为空'],
    ['a repeated name', 'x', [fixed('AA'), v('a', 'u8'), v('a', 'u16')], '变量名「a」重复'],
    ['names that differ by a blank', 'x', [fixed('AA'), v('a', 'u8'), v('a ', 'u8')], undefined],
    ['two checks', 'x', [fixed('AA'), check('sum8'), check('xor8')], '校验段只能有一个'],
    ['the check first', 'x', [check('sum8'), fixed('AA')], '校验段不能放在第一个（前面至少要有一个字节段）'],
    ['the check first after a bad segment', 'x', [check('sum8'), fixed('ZZ')], '帧头：「帧头」含无效字节：ZZ'],
  ])('%s', (_n, name, segs, message) => {
    expect(validateUserCodec({ name, segs })).toBe(message);
  });

  it('reads a record without a segment list or with holes as an invalid codec, not a crash', () => {
    expect(validateUserCodec({ name: 'x', segs: undefined as never })).toBe('至少需要 2 个段（例如帧头 + 校验）');
    expect(validateUserCodec({ name: 'x', segs: [null, fixed('AA')] as never })).toBeUndefined();
  });
});

describe('buildUserCodecFrame', () => {
  it('previews the new-codec defaults with a SUM8 that wraps to 00', () => {
    const b = buildUserCodecFrame({ segs: [fixed('AA 55'), v('命令', 'u8', '01'), check('sum8')] }, {});
    expect(b.frames).toEqual(['AA 55 01 00']);
    expect(b.parts).toEqual([
      { text: 'AA 55', label: '帧头', cls: 'head' },
      { text: '01', label: '命令', cls: 'data' },
      { text: '00', label: '校验·sum8', cls: 'check' },
    ]);
  });

  it('fills the length and covers everything before the check, in either byte order', () => {
    const body = [0xaa, 0x02, 0x34, 0x12];
    const crc = calcCrc16('modbus', body);
    const segs = (be: boolean) => [fixed('AA'), len, v('v', 'u16', '0x1234'), check('crc16-modbus', be)];
    expect(frameOf(segs(false))).toBe(`AA 02 34 12 ${hex(crc & 0xff)} ${hex(crc >> 8)}`);
    expect(frameOf(segs(true))).toBe(`AA 02 34 12 ${hex(crc >> 8)} ${hex(crc & 0xff)}`);
  });

  it('counts bytes after the check in the length but not the check itself, nor covers them', () => {
    // AA len 01 | sum8 | 0D 0A : the length counts 01 0D 0A, the sum covers AA 03 01.
    expect(frameOf([fixed('AA'), len, v('c', 'u8', '1'), check('sum8'), fixed('0D 0A', '帧尾')])).toBe('AA 03 01 AE 0D 0A');
  });

  it('refuses a length over 255 bytes', () => {
    expect(() => frameOf([fixed('AA'), len, v('t', 'ascii')], { f_t: 'x'.repeat(300) })).toThrow(
      '长度段溢出：长度段之后的数据超过 255 字节',
    );
  });

  it.each<[string, CodecSegment, string, string]>([
    ['trimmed text', v('t', 'ascii'), '  hi ', '68 69'],
    ['UTF-8 text', v('t', 'ascii'), '温', 'E6 B8 A9'],
    ['f32 1.5 low first', v('t', 'f32'), '1.5', '00 00 C0 3F'],
    ['f32 from hex', v('t', 'f32', undefined, false), '0x10', '41 80 00 00'],
    ['s16 −1', v('t', 's16'), '-1', 'FF FF'],
    ['s32 big-endian', v('t', 's32', undefined, false), '-2', 'FF FF FF FE'],
    ['u32 top', v('t', 'u32'), '4294967295', 'FF FF FF FF'],
    ['u16 from 1.5', v('t', 'u16'), '1.5', '01 00'],
    ['empty text takes the default', v('t', 'u8', '7'), '', '07'],
    ['empty text and default is 0', v('t', 'u8'), ' ', '00'],
  ])('encodes %s', (_n, seg, typed, bytes) => {
    expect(frameOf([fixed('AA'), seg], { f_t: typed })).toBe(`AA ${bytes}`);
  });

  it.each<[string, CodecSegment, string, string]>([
    ['u8 256', v('t', 'u8'), '256', '「t」超出范围 0~255'],
    ['s16 too low', v('t', 's16'), '-32769', '「t」超出范围 -32768~32767'],
    ['blank text', v('t', 'ascii', 'x'), '   ', '请填写「t」'],
    ['not a number', v('t', 'u16'), 'FF', '「t」不是有效数字（支持十进制或 0x 十六进制）'],
    ['f32 not a number', v('t', 'f32'), 'abc', '「t」不是有效数字（支持十进制或 0x 十六进制）'],
  ])('refuses %s', (_n, seg, typed, message) => {
    expect(() => frameOf([fixed('AA'), seg], { f_t: typed })).toThrow(message);
  });

  it.each<[string, string, boolean, string]>([
    ['xor8', '31 32 33', true, '30'],
    ['sum16', 'FF FF 02', false, '00 02'],
    ['sum16', 'FF FF 02', true, '02 00'],
    ['crc16-ccitt', '31 32 33 34 35 36 37 38 39', false, 'B1 29'],
    ['crc16-x25', '31 32 33 34 35 36 37 38 39', false, '6E 90'],
    ['ano-scac', 'AA 05 E1 02 0A 00', true, '9C B3'],
    ['something else', '01 02', true, '03'],
  ])('checks with %s (be %s)', (algo, data, be, out) => {
    expect(frameOf([fixed(data), check(algo, be)])).toBe(`${data} ${out}`);
  });

  it('refuses records that break the rules', () => {
    expect(() => frameOf([fixed('AA'), check('sum8'), check('sum8')])).toThrow('校验段只能有一个');
    expect(() => frameOf([])).toThrow('帧内容为空，请先添加段');
    expect(() => frameOf([fixed('AA'), v('t', 'u64')])).toThrow('变量「t」的类型无效：u64');
  });
});

describe('userCodecToCodec', () => {
  const codec: UserCodec = {
    id: 'c1',
    name: '舵机',
    note: '',
    createdAt: 0,
    segs: [fixed('AA'), v('角度', 'u16', '90'), v('名', 'ascii', '', false), check('sum8')],
  };

  it('offers one field per value and builds through the codec', () => {
    const c = userCodecToCodec(codec);
    expect(c).toMatchObject({ id: 'user:c1', name: '舵机', group: '我的协议', guide: '按模板逐字段填值 → 发送' });
    expect(c.fields).toEqual([
      { key: 'f_角度', label: '角度', kind: 'int', def: '90', hint: 'U16·小端，支持十进制或 0x 十六进制' },
      { key: 'f_名', label: '名', kind: 'text', def: '', hint: '文本，按 UTF-8 编码发送' },
    ]);
    expect(c.build({ f_名: 'A' }).frames).toEqual(['AA 5A 00 41 45']);
    expect(userCodecToCodec({ ...codec, note: '舵机控制' }).guide).toBe('舵机控制');
  });

  it('summarises the values, cut to 40 characters', () => {
    const c = userCodecToCodec(codec);
    expect(c.summary({ f_名: 'x' })).toBe('角度=90 名=x');
    expect(c.summary({ f_名: 'y'.repeat(60) })).toHaveLength(40);
  });
});

function hex(n: number): string {
  return n.toString(16).toUpperCase().padStart(2, '0');
}
