import { beforeEach, describe, expect, it } from 'vitest';
import { emptyStores } from '../../tests/emptyStores';
import { getCommands, isCommandGroup, reloadCommandsForTest, COMMANDS_KEY, type Command } from '../../controls/commands/commandLibrary';
import { activePage, updateCard, addCard } from '../../controls/cards/controlPages';
import { needsReview } from '../../controls/scripts/scriptReview';
import { getUserCodecs } from '../../controls/codecs/userCodecStore';
import { TEMPLATE_COLORS } from '../../views/common/palette';
import { getTemplates } from '../../views/templates/rulesStore';
import { getSelection } from '../../views/templates/templateSelection';
import { readBlockBytes, readBlockInt, writeCardBlock, writeCodecBlock, writeCommandBlock, writeTemplateBlock } from './blockWriters';

const PARSE_FAIL = 'JSON 解析失败：代码块内容不是合法 JSON';
const HIGH = { highPriv: true };

beforeEach(() => {
  emptyStores();
});

const templates = () => getTemplates();
const lastTemplate = () => templates().at(-1)!;
const aiCommands = (): Command[] => {
  const groups = getCommands().groups.filter((g) => g.name === 'AI 生成');
  return (groups.at(-1)?.items ?? []) as Command[];
};

describe('reading numbers and bytes', () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [-0.4, 0],
    ['0x10', 16],
    [' 7 ', 7],
    ['1.5', 2],
    ['abc', undefined],
    ['', undefined],
    [null, undefined],
    [Infinity, undefined],
    [true, undefined],
  ])('%j → %j', (v, want) => {
    expect(readBlockInt(v)).toBe(want);
  });

  it.each([
    [
      [170, '0x55'],
      [170, 85],
    ],
    [
      ['0xAA', '12'],
      [170, 12],
    ],
    [[1, 256], undefined],
    [[1, 2.5], undefined],
    [[1, -1], undefined],
    [[1, 'x'], undefined],
    ['AA', undefined],
    [[], []],
  ])('bytes %j → %j', (v, want) => {
    expect(readBlockBytes(v)).toEqual(want);
  });
});

describe('template blocks', () => {
  it('writes a footer-only block disabled, with 0D 0A and no checksum or fields', () => {
    const r = writeTemplateBlock('{"boundary":{"mode":"footer"}}');
    expect(r).toEqual({ ok: true, msg: '模板「AI 识别协议」已写入协议模板（默认停用，请在协议模板面板启用）' });
    const t = lastTemplate();
    expect(t).toMatchObject({ name: 'AI 识别协议', enabled: false, checksum: null, fields: [], presetKey: null });
    expect(t.boundary).toEqual({ mode: 'footer', headerBytes: [], footerBytes: [13, 10], maxLength: 512 });
    expect(TEMPLATE_COLORS).toContain(t.color);
    expect(getSelection()).toMatchObject({ templateId: t.id });
  });

  it.each([
    ['absent', '{"mode":"fixedLength","headerBytes":[170,"0x55"]}'],
    ['null', '{"mode":"fixedLength","headerBytes":[170,"0x55"],"fixedLength":null}'],
    ['no mode', '{"headerBytes":[170,"0x55"],"fixedLength":"x"}'],
  ])('fixedLength %s gives header + 8', (_what, boundary) => {
    expect(writeTemplateBlock(`{"boundary":${boundary}}`).ok).toBe(true);
    expect(lastTemplate().boundary).toEqual({ mode: 'fixedLength', headerBytes: [170, 85], fixedLength: 10, maxLength: 512 });
  });

  it('takes only the keys of the length-field mode, with their defaults', () => {
    writeTemplateBlock('{"boundary":{"mode":"lengthField","headerBytes":[170,85],"lengthEndian":"BIG","fixedLength":9,"discOffset":2}}');
    expect(lastTemplate().boundary).toEqual({
      mode: 'lengthField',
      headerBytes: [170, 85],
      lengthOffset: 2,
      lengthSize: 1,
      lengthEndian: 'little',
      lengthAdjust: 0,
      maxLength: 512,
    });
  });

  it.each([
    ['a byte above 255', '{"boundary":{"headerBytes":[1,256]}}'],
    ['no header', '{"boundary":{"mode":"lengthField"}}'],
    ['the value null', 'null'],
  ])('refuses %s outside footer mode', (_what, code) => {
    expect(writeTemplateBlock(code)).toEqual({ ok: false, msg: '帧头 headerBytes 缺失或非法，无法写入模板' });
    expect(templates()).toHaveLength(0);
  });

  it('writes [1, 256] in footer mode with an empty header', () => {
    expect(writeTemplateBlock('{"boundary":{"mode":"footer","headerBytes":[1,256],"footerBytes":["0x0A"]}}').ok).toBe(true);
    expect(lastTemplate().boundary).toMatchObject({ headerBytes: [], footerBytes: [10] });
  });

  it('leaves out unknown types and negative offsets, numbering and colouring the rest as if they were not there', () => {
    writeTemplateBlock(
      JSON.stringify({
        boundary: { headerBytes: [170] },
        fields: [
          { type: 'int64', offset: 0 },
          { type: 'uint8', offset: -1 },
          'x',
          { type: 'uint8', offset: 2, extra: 1 },
          { name: ' 温度 ', type: 'int16', offset: '0x03', role: 'bogus', endian: 'big', size: 2.5, scale: 0.1, unit: '℃' },
          { name: '  ', type: 'uint8' },
        ],
      }),
    );
    const fields = lastTemplate().fields;
    expect(fields.map(({ id: _id, ...f }) => f)).toEqual([
      {
        name: '字段1',
        role: 'data',
        offset: 2,
        type: 'uint8',
        endian: 'little',
        size: null,
        scale: null,
        unit: null,
        color: TEMPLATE_COLORS[0],
      },
      { name: '温度', role: 'data', offset: 3, type: 'int16', endian: 'big', size: 3, scale: 0.1, unit: '℃', color: TEMPLATE_COLORS[1] },
    ]);
    expect(new Set(fields.map((f) => f.id)).size).toBe(2);
  });

  it.each([
    [{ algo: 'crc32' }, { algo: 'crc32', coverageStart: 0, coverageEnd: -1, endian: 'little' }],
    [
      { algo: 'sum8', coverageStart: '1', coverageEnd: -2, endian: 'big' },
      { algo: 'sum8', coverageStart: 1, coverageEnd: -2, endian: 'big' },
    ],
    [{ algo: 'md5' }, null],
    [{ algo: 'none' }, null],
    ['crc32', null],
  ])('checksum %j → %j', (checksum, want) => {
    writeTemplateBlock(JSON.stringify({ boundary: { headerBytes: [170] }, checksum }));
    expect(lastTemplate().checksum).toEqual(want);
  });

  it('stores a taken name as "<name> (2)" and names the block\'s own in the result', () => {
    writeTemplateBlock('{"name":"IMU","boundary":{"headerBytes":[170]}}');
    const r = writeTemplateBlock('{"name":" IMU ","boundary":{"headerBytes":[170]}}');
    expect(r.msg).toBe('模板「IMU」已写入协议模板（默认停用，请在协议模板面板启用）');
    expect(templates().map((t) => t.name)).toEqual(['IMU', 'IMU (2)']);
  });

  it('refuses text that is no JSON', () => {
    expect(writeTemplateBlock('{name: 1}')).toEqual({ ok: false, msg: PARSE_FAIL });
  });
});

describe('command blocks', () => {
  const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `c${i + 1}`, template: `T${i + 1}` }));

  it('writes at most 32 of 40 into the group "AI 生成", noting each', () => {
    const r = writeCommandBlock(JSON.stringify(entries(40)), HIGH);
    expect(r.ok).toBe(true);
    expect(r.msg.startsWith('32 条命令已写入命令库「AI 生成」分组：c1、c2、')).toBe(true);
    expect(r.msg.endsWith('、c32')).toBe(true);
    expect(aiCommands()).toHaveLength(32);
    expect(aiCommands()[0]).toMatchObject({ name: 'c1', template: 'T1', sendMode: 'ascii', note: '由 AI 助手生成', scriptEnabled: false });
  });

  it.each([
    ['{"commands":[]}', 'commands 数组为空'],
    ['[]', 'commands 数组为空'],
    ['[1, "x", {"name":"n"}]', '没有可写入的命令（template 与 script 均缺失或非法）'],
    ['{"name":"n","template":"  "}', '命令内容为空（template 与 script 均缺失）'],
    ['null', '命令内容为空（template 与 script 均缺失）'],
    ['[', PARSE_FAIL],
  ])('%s is refused with "%s"', (code, msg) => {
    expect(writeCommandBlock(code, HIGH)).toEqual({ ok: false, msg });
  });

  it.each([
    [
      'only a script, switched on',
      { script: 'send("A")', scriptEnabled: true },
      HIGH,
      { template: '', script: 'send("A")', scriptEnabled: true },
    ],
    ['a template, switched on, no script', { template: ' AB ', scriptEnabled: true }, HIGH, { template: 'AB', scriptEnabled: false }],
    ['a script switched on by a widget', { script: 'send("A")', scriptEnabled: true }, { highPriv: false }, { scriptEnabled: false }],
    ['"scriptEnabled": "true"', { script: 'x()', scriptEnabled: 'true' }, HIGH, { scriptEnabled: false }],
    ['hex, unnamed', { template: 'AA 55', sendMode: 'hex' }, HIGH, { name: 'AI 指令', sendMode: 'hex' }],
  ])('%s', (_what, entry, opts, want) => {
    const r = writeCommandBlock(JSON.stringify(entry), opts);
    expect(r.ok).toBe(true);
    expect(aiCommands().at(-1)).toMatchObject(want);
  });

  it('marks a written script for review before its first run', () => {
    writeCommandBlock('{"name":"s","script":"send(\\"Z\\")"}', HIGH);
    expect(needsReview('send("Z")')).toBe(true);
  });

  it('uses the later of two top-level "AI 生成" groups; a nested one does not count', () => {
    localStorage.setItem(
      COMMANDS_KEY,
      JSON.stringify({
        groups: [
          { id: 'g1', name: 'AI 生成', items: [] },
          { id: 'g2', name: 'AI 生成', items: [] },
          { id: 'g3', name: 'other', items: [{ id: 'g4', name: 'AI 生成', items: [] }] },
        ],
      }),
    );
    reloadCommandsForTest();
    expect(writeCommandBlock('{"name":"x","template":"X"}', HIGH).msg).toBe('命令「x」已加入命令库的「AI 生成」分组');
    const [g1, g2, g3] = getCommands().groups;
    expect([g1.items.length, g2.items.length]).toEqual([0, 1]);
    expect(isCommandGroup(g3.items[0]) && g3.items[0].items).toEqual([]);
  });
});

describe('card blocks', () => {
  const page = () => activePage();

  it('writes eight of ten custom cards onto a page without custom cards', () => {
    const cards = Array.from({ length: 10 }, (_, i) => ({ type: 'custom', name: `k${i + 1}`, html: '<p>x</p>' }));
    const r = writeCardBlock(JSON.stringify({ cards }));
    expect(r.ok).toBe(true);
    expect(r.msg).toBe(
      `8 张卡片已写入控制页「控制页 1」（自动流式排布）：${cards
        .slice(0, 8)
        .map((c) => c.name)
        .join('、')}`,
    );
    expect(page().cards.filter((c) => c.type === 'custom')).toHaveLength(8);
  });

  it('refuses a ninth custom card on a page and a custom card without html', () => {
    for (let i = 0; i < 8; i++) updateCard(page().id, addCard(page().id, 'custom'), {});
    expect(writeCardBlock('{"type":"custom","html":"<p>x</p>"}').msg).toBe('当前控制页自定义卡片已达上限（8 个），请换页或先删除部分');
    expect(writeCardBlock('{"type":"custom","html":"  "}').msg).toBe('custom 卡片缺少 html 字段');
  });

  it('writes an unknown type as a slider at the first free cell, cut to the page', () => {
    updateCard(page().id, addCard(page().id, 'button'), {});
    const r = writeCardBlock('{"type":"dial","name":"速度","useScript":true,"script":"x()","varName":"v"}');
    expect(r).toEqual({ ok: true, msg: '卡片「速度」已写入控制页「控制页 1」（位置已按网格校正）' });
    expect(page().cards.at(-1)).toMatchObject({ type: 'slider', name: '速度', x: 1, y: 0, w: 2, h: 1, useScript: false, script: 'x()' });
    expect(needsReview('x()')).toBe(true);
    writeCardBlock('{"w":99,"x":5}');
    expect(page().cards.at(-1)).toMatchObject({ x: 0, w: page().cols });
  });

  it.each([
    [
      'an empty object',
      '{}',
      { type: 'slider', name: 'slider_1', w: 2, h: 1 },
      '卡片「slider」已写入控制页「控制页 1」（位置已按网格校正）',
    ],
    ['a group of five children', '{"type":"group","name":"g","children":[{},{},{},{},{}]}', { type: 'group', w: 2, h: 4 }, null],
    ['x, y and w as text', '{"type":"button","x":"2","y":1.5,"w":"0x2","sendMode":"hex"}', { x: 2, y: 2, w: 2, sendMode: 'hex' }, null],
  ])('%s', (_what, code, want, msg) => {
    const r = writeCardBlock(code);
    expect(r.ok).toBe(true);
    if (msg) expect(r.msg).toBe(msg);
    expect(page().cards.at(-1)).toMatchObject(want);
  });

  it.each([
    ['{"cards":[]}', 'cards 数组为空'],
    ['[1, 2]', '没有可写入的卡片（类型或字段不合法）'],
    ['{"cards":', PARSE_FAIL],
  ])('%s is refused with "%s"', (code, msg) => {
    expect(writeCardBlock(code)).toEqual({ ok: false, msg });
  });
});

describe('codec blocks', () => {
  it('writes a codec checked and built once, with the default note', () => {
    const code = JSON.stringify({
      name: ' 电机 ',
      segs: [
        { kind: 'fixed', bytes: 'AA 55' },
        { kind: 'var', type: 'u16', le: 0 },
        { kind: 'var', type: 'i64' },
        { kind: 'len' },
        { kind: 'check', algo: 'sum8', be: 'yes' },
      ],
    });
    expect(writeCodecBlock(code)).toEqual({
      ok: true,
      msg: '自定义协议「电机」已加入指令工厂（打开控制台 → 指令工厂 → 我的协议 即可使用）',
    });
    expect(getUserCodecs().codecs.at(-1)).toMatchObject({
      name: '电机',
      note: '由 AI 助手生成',
      segs: [
        { kind: 'fixed', label: '固定', bytes: 'AA 55' },
        { kind: 'var', name: '字段1', type: 'u16', le: true },
        { kind: 'len' },
        { kind: 'check', algo: 'sum8', be: false },
      ],
    });
  });

  it.each([
    [
      'a crc segment after the two-entry test',
      { name: 'c', segs: [{ kind: 'fixed', bytes: 'AA' }, { kind: 'crc' }] },
      '协议校验失败：至少需要 2 个段（例如帧头 + 校验）',
    ],
    ['no name', { segs: [{}, {}] }, '缺少协议名 name'],
    ['one segment', { name: 'c', segs: [{ kind: 'fixed', bytes: 'AA' }] }, 'segs 缺失或不足 2 段（至少帧头 + 校验）'],
    [
      'bad fixed bytes',
      { name: 'c', segs: [{ kind: 'fixed', label: '头', bytes: 'ZZ' }, { kind: 'len' }] },
      '协议校验失败：头：「头」含无效字节：ZZ',
    ],
    [
      'a default out of range',
      {
        name: 'c',
        segs: [
          { kind: 'fixed', bytes: 'AA' },
          { kind: 'var', name: 'v', type: 'u8', def: '300' },
        ],
      },
      '试组帧失败（默认参数无法组出合法帧）：「v」超出范围 0~255',
    ],
  ])('%s', (_what, block, msg) => {
    expect(writeCodecBlock(JSON.stringify(block))).toEqual({ ok: false, msg });
    expect(getUserCodecs().codecs).toHaveLength(0);
  });

  it('keeps a second codec of the same name beside the first', () => {
    const code = '{"name":"c","note":"mine","segs":[{"kind":"fixed","bytes":"AA"},{"kind":"var","name":"t","type":"ascii"}]}';
    expect(writeCodecBlock(code).ok).toBe(true);
    expect(writeCodecBlock(code).ok).toBe(true);
    expect(getUserCodecs().codecs.map((c) => [c.name, c.note])).toEqual([
      ['c', 'mine'],
      ['c', 'mine'],
    ]);
  });
});
