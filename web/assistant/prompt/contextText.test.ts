import { describe, expect, it } from 'vitest';
import type { ConnectionView, PromptTemplate, RulesView } from './assistantSources';
import {
  appendContextBlocks,
  buildContextBlocks,
  estimateTokens,
  sceneUserText,
  templatesBriefText,
  templatesFullText,
  type ContextSelection,
} from './contextText';
import { IDLE_CONNECTION, row, testSources } from './testSources';

const IMU: PromptTemplate = {
  name: 'IMU',
  enabled: true,
  boundary: { mode: 'lengthField', headerBytes: [0xaa, 0x5], lengthOffset: 2, lengthSize: 1, lengthEndian: 'big', lengthAdjust: 4 },
  checksum: { algo: 'crc16_modbus', coverageStart: 0, coverageEnd: -3, endian: 'little' },
  fields: [
    { name: 'hdr', offset: 0, type: 'uint8', role: 'header' },
    { name: 'roll', offset: 3, type: 'int16', endian: 'big', scale: 0.01, unit: '°', role: 'data' },
    { name: 'pitch', offset: 5, type: 'float32', scale: 0, unit: '', role: 'payload' },
  ],
};
const FIXED: PromptTemplate = {
  name: 'F',
  enabled: true,
  boundary: { mode: 'fixedLength', fixedLength: 8, headerBytes: [0x55] },
  checksum: null,
  fields: [],
};
const FOOTER: PromptTemplate = { name: 'Z', enabled: true, boundary: { mode: 'footer' }, checksum: null };
const OFF: PromptTemplate = { ...FIXED, name: 'off', enabled: false };

const rules = (templates: PromptTemplate[], hexSelection: RulesView['hexSelection'] = null) =>
  testSources({ getRulesState: () => ({ rules: { templates }, hexSelection }) });

const none: ContextSelection = { conn: false, protocol: false, protoFull: false, samples: false, hex: false };

describe('template texts', () => {
  it('say so when no template is enabled', () => {
    expect(templatesFullText(rules([OFF]))).toBe('（当前无启用的协议模板）');
    expect(templatesBriefText(rules([]))).toBe('（当前无启用的协议模板）');
  });

  it('describe boundary, checksum and fields of each enabled template', () => {
    expect(templatesFullText(rules([IMU, OFF, FIXED, FOOTER])).split('\n')).toEqual([
      '【IMU】帧头 [0xAA 0x05]，长度字段@偏移2 1B 大端（adjust=4）；校验：crc16_modbus（覆盖 0~-3，小端）；字段：hdr@0:uint8，roll@3:int16 BE×0.01(°)，pitch@5:float32',
      '【F】固定长度 8B，帧头 [0x55]；校验：无；字段：无',
      '【Z】帧尾 []；校验：无；字段：无',
    ]);
  });

  it('list only data and payload fields in the brief text', () => {
    expect(templatesBriefText(rules([IMU, FIXED]))).toBe('【IMU】字段：roll、pitch\n【F】字段：无');
  });
});

describe('context blocks', () => {
  it('attach protoFull only together with protocol', () => {
    const src = rules([IMU]);
    const keys = (sel: Partial<ContextSelection>) => buildContextBlocks(src, { ...none, ...sel }).map((b) => [b.key, b.title]);
    expect(keys({ protocol: true, protoFull: true })).toEqual([['protoFull', '协议模板完整定义']]);
    expect(keys({ protocol: true })).toEqual([['protocol', '协议清单']]);
    expect(keys({ protoFull: true, samples: true, hex: true })).toEqual([['samples', '最近 12 帧样本']]);
  });

  it('write the source that feeds, the link and the state in the interface language', () => {
    const serial = { ...IDLE_CONNECTION, config: { ...IDLE_CONNECTION.config, port: 'COM3' }, rxTotal: 10, bps: 5, txTotal: 3 };
    const src = testSources({ getConnection: () => serial, getFrameStats: () => ({ stats: { total: 7, errors: 1 } }) });
    expect(buildContextBlocks(src, { ...none, conn: true })[0].text).toBe(
      '数据来源：无（未连接，演示数据未运行）\n接口：串口\n配置：COM3 @ 115200 8N1\n状态：未连接\nRX：10 B（5 B/s）\nTX：3 B\n解析统计：总帧 7，错误 1',
    );
    // each link names only what it uses: a TCP client's local port is the system's choice, a
    // server listens and has no remote end, UDP binds its port on every address
    const cases: [ConnectionView['iface'], string, ConnectionView['net'], string][] = [
      ['udp', 'UDP', IDLE_CONNECTION.net, '本地端口 1347（任意地址）/ 对端 127.0.0.1:1346'],
      ['udp', 'UDP', { ...IDLE_CONNECTION.net, localHost: '192.168.1.9' }, '本地端口 1347（任意地址）/ 对端 127.0.0.1:1346'],
      ['tcp-client', 'TCP 客户端', { ...IDLE_CONNECTION.net, localPort: 0 }, '远端 127.0.0.1:1346'],
      ['tcp-server', 'TCP 服务端', IDLE_CONNECTION.net, '监听 0.0.0.0:1347'],
      ['tcp-server', 'TCP 服务端', { ...IDLE_CONNECTION.net, localHost: ' 127.0.0.1 ', localPort: 9000 }, '监听 127.0.0.1:9000'],
      ['tcp-server', 'TCP 服务端', { ...IDLE_CONNECTION.net, localHost: '  ' }, '监听 0.0.0.0:1347'],
    ];
    for (const [iface, label, net, endpoints] of cases) {
      const text = buildContextBlocks(testSources({ getConnection: () => ({ ...serial, iface, net }) }), { ...none, conn: true })[0].text;
      expect(text.split('\n').slice(1, 3)).toEqual([`接口：${label}`, `配置：${endpoints}`]);
    }
    const odd = { ...serial, config: { ...serial.config, parity: 'odd' as const, dataBits: 7, stopBits: 2 } };
    expect(buildContextBlocks(testSources({ getConnection: () => odd }), { ...none, conn: true })[0].text).toContain('COM3 @ 115200 7O2');

    const head = (conn: ConnectionView, demoRunning: boolean) =>
      buildContextBlocks(
        testSources({ getConnection: () => conn, getRulesState: () => ({ rules: { templates: [] }, hexSelection: null, demoRunning }) }),
        {
          ...none,
          conn: true,
        },
      )[0]
        .text.split('\n')
        .filter((l) => /^(数据来源|配置|状态)/.test(l));
    // the demo feeding with no port chosen: nothing empty, nothing in English
    expect(head(IDLE_CONNECTION, true)).toEqual([
      '数据来源：演示数据（程序内置的模拟数据源，不是设备数据）',
      '配置：（未选择串口） @ 115200 8N1',
      '状态：未连接',
    ]);
    const tcp = { ...IDLE_CONNECTION, iface: 'tcp-client' as const, status: 'connected' as const };
    expect(head(tcp, false)).toEqual(['数据来源：TCP 客户端（远端 127.0.0.1:1346）', '配置：远端 127.0.0.1:1346', '状态：已连接']);
    const server = { ...IDLE_CONNECTION, iface: 'tcp-server' as const, status: 'connected' as const, portName: '0.0.0.0:1347' };
    expect(head(server, false)).toEqual(['数据来源：TCP 服务端（监听 0.0.0.0:1347）', '配置：监听 0.0.0.0:1347', '状态：已连接']);
    const open = { ...serial, status: 'reconnecting' as const, portName: '/dev/ttyUSB0' };
    expect(head({ ...open, status: 'connected' }, true)[0]).toBe(
      '数据来源：演示数据（程序内置的模拟数据源，不是设备数据） + 串口 /dev/ttyUSB0',
    );
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    try {
      expect(head(open, false)).toEqual([
        '数据来源：无（未连接，演示数据未运行）',
        '配置：COM3 @ 115200 8N1',
        '状态：Connection lost, reconnecting…',
      ]);
    } finally {
      localStorage.removeItem('vs.settings');
    }
  });

  it('write sample values with the decimals of their field', () => {
    const tpl: PromptTemplate = {
      id: 't1',
      name: 'T',
      fields: [
        { id: 'rol', name: 'ROL', offset: 0, type: 'int16', scale: 0.01 },
        { id: 'alt', name: 'ALT', offset: 2, type: 'uint16', scale: 1, offsetValue: -0.5 },
        { id: 'n', name: 'N', offset: 4, type: 'uint8' },
        { id: 'f', name: 'F', offset: 5, type: 'float32' },
        { id: 'd', name: 'D', offset: 9, type: 'float64' },
        { id: 'c', name: 'C', offset: 17, type: 'csv', csvType: 'float32' },
      ],
    };
    const base = row({ rol: -112.60000000000001, alt: 3, n: 7, f: Math.fround(1.2), d: 0.1 + 0.2 });
    const r = { ...base, fields: [...base.fields, { id: 'c#1', name: 'C1', value: Math.fround(2.7), text: null }] };
    const tiny = row({ rol: -0.001, other: 1 / 3 });
    const src = testSources({
      getRulesState: () => ({ rules: { templates: [tpl] }, hexSelection: null }),
      getTableSnapshot: () => ({ rows: [r, tiny] }),
    });
    expect(buildContextBlocks(src, { ...none, samples: true })[0].text.split('\n')).toEqual([
      '[T] rol=-112.60, alt=3.0, n=7, f=1.2, d=0.30000000000000004, C1=2.7',
      '[T] rol=0.00, other=0.333333',
    ]);
  });

  it('write the last rows of the table, bad and empty rows included', () => {
    const rows = [
      row({ a: 1 }),
      row({}, { valid: false, len: 5 }),
      { ...row({ s: 0 }), fields: [{ id: 's', name: 's', value: 0, text: 'ON' }] },
      row({ a: 0.5, b: -2 }),
      row({ a: 3 }),
    ];
    const blocks = buildContextBlocks(testSources({ getTableSnapshot: () => ({ rows }) }), { ...none, samples: true });
    expect(blocks[0].title).toBe('最近 5 帧样本');
    expect(blocks[0].text.split('\n')).toEqual(['[T] a=1', '[T 坏帧] len=5', '[T] s=ON', '[T] a=0.5, b=-2', '[T] a=3']);
    const many = Array.from({ length: 20 }, (_, i) => row({ i }));
    const last = buildContextBlocks(testSources({ getTableSnapshot: () => ({ rows: many }) }), { ...none, samples: true })[0];
    expect(last.title).toBe('最近 12 帧样本');
    expect(last.text.split('\n')[0]).toBe('[T] i=8');
  });

  it('write at most 256 bytes of the hex selection', () => {
    const bytes = Array.from({ length: 300 }, (_, i) => i & 0xff);
    const [b] = buildContextBlocks(rules([], { start: 16, end: 315, bytes }), { ...none, hex: true });
    expect(b.title).toBe('Hex 选区（偏移 16，300 B）');
    expect(b.text.startsWith('00 01 02')).toBe(true);
    expect(b.text.endsWith('FE FF …（共 300 B）')).toBe(true);
    expect(b.text.split(' …')[0].split(' ')).toHaveLength(256);
    expect(buildContextBlocks(rules([], { start: 0, end: 0, bytes: [] }), { ...none, hex: true })).toEqual([]);
    expect(buildContextBlocks(rules([], null), { ...none, hex: true })).toEqual([]);
  });

  it('append nothing for no block and a marked section otherwise', () => {
    expect(appendContextBlocks([])).toBe('');
    expect(
      appendContextBlocks([
        { key: 'conn', title: 'A', text: 'x' },
        { key: 'hex', title: 'B', text: 'y' },
      ]),
    ).toBe('\n\n---\n[以下为用户授权附加的软件内上下文]\n<<A>>\nx\n<<B>>\ny');
  });
});

describe('token estimate', () => {
  it.each([
    ['', 0],
    ['a', 1],
    ['abcd', 1],
    ['你好', 2],
    ['你好ab', 3],
    ['，。（）', 4],
  ])('%j gives %i', (text, n) => expect(estimateTokens(text)).toBe(n));
});

describe('scene user texts', () => {
  it.each([
    ['protocol', { hex: 'AA 55' }, '请识别以下字节流的协议帧结构：\nAA 55'],
    ['explainBytes', { hex: '01' }, '请解释这段选中字节：\n01'],
    ['analyzeCurve', { stats: 's' }, '请分析当前 2D 曲线各通道的统计特征：\ns'],
    ['docTemplate', undefined, '请把以下协议文档转成协议模板：\n'],
    ['interpret', { text: 'look' }, 'look'],
    ['interpret', {}, '请解读当前数据：概括设备状态与数据特征（数值范围、趋势、抖动），指出异常。'],
    ['report', { text: '' }, '请根据随附上下文生成本次会话的调试报告（连接配置、启用协议、数据统计、异常事件、结论与建议）。'],
    ['diagnose', { text: 'why' }, 'why'],
    ['qa', null, ''],
  ])('%s', (scene, payload, text) => expect(sceneUserText(scene, payload)).toBe(text));
});
