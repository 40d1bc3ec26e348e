import { beforeEach, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import type { FrameTemplate, ParseRules } from './ruleModel';
import { freshPage } from '../../tests/freshPage';

type P = typeof import('./presets');
type Mock = typeof import('../../tests/ipcMock');
let p: P;
let clusters: typeof import('./clusterNames');
let history: typeof import('./rulesHistory');
let ruleStore: typeof import('./rulesStore');
let sync: typeof import('./rulesSync');
let selection: typeof import('./templateSelection');
let updates: typeof import('./templateUpdates');
let ipc: Mock['ipcMock'];

beforeEach(async () => {
  ipc = await freshPage();
  ipc.handle('parser_set_rules', () => null);
  clusters = await import('./clusterNames');
  history = await import('./rulesHistory');
  ruleStore = await import('./rulesStore');
  sync = await import('./rulesSync');
  selection = await import('./templateSelection');
  updates = await import('./templateUpdates');
  p = await import('./presets');
});

const preset = (key: string) => p.PRESET_LIBRARY.find((x) => x.key === key)!;
const templates = () => ruleStore.getTemplates();

describe('the library', () => {
  it('lists the five presets in menu order', () => {
    expect(p.PRESET_LIBRARY.map((x) => `${x.tag} ${x.name}`)).toEqual([
      '飞控 匿名 V7 飞控协议',
      '通用 自适应文本帧',
      '工业 Modbus RTU',
      '导航 NMEA 0183 (GPS)',
      '惯导 维特 WIT 陀螺仪',
    ]);
    expect(preset('csv-delim').desc).toBe(
      '分隔浮点文本帧：无帧头，按分隔符（默认逗号）自适应切分为 通道1…通道N，每帧段数可变；行尾 \\n 结帧。字段属性中可改分隔符（如 \\ ; 空格）与元素类型（float/uint8…）。',
    );
  });

  it('builds new ids on every call, from the time and a counter', () => {
    const a = preset('nmea-0183').build()[0];
    const b = preset('nmea-0183').build()[0];
    expect(a.id).toMatch(/^nmea-loyw3v28-[0-9a-z]+$/);
    expect(a.fields[0].id).toMatch(/^f-loyw3v28-[0-9a-z]+$/);
    expect(b.id).not.toBe(a.id);
  });

  it('gives every WIT template its own TYPE field', () => {
    const wit = preset('wit-imu').build();
    const ids = wit.map((t) => t.fields[0].id);
    expect(new Set(ids).size).toBe(wit.length);
    expect(wit.map((t) => t.fields[0].disc![0])).toEqual([0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a]);
  });

  it('keeps every field little-endian but the two data fields of the Modbus request', () => {
    const big = p.PRESET_LIBRARY.flatMap((x) => x.build())
      .flatMap((t) => t.fields.map((f) => [t.name, f.name, f.endian] as const))
      .filter(([, , e]) => e !== 'little');
    expect(big).toEqual([
      ['Modbus·标准请求帧', '起始地址', 'big'],
      ['Modbus·标准请求帧', '数量/值', 'big'],
    ]);
  });
});

describe('applying a preset', () => {
  it('adds enabled copies in function-code order, selects the last, and a second time renames', () => {
    p.applyPresetProtocol(preset('ano-v7'));
    const first = templates();
    expect(first).toHaveLength(22);
    expect(first.every((t) => t.enabled && t.presetKey === 'ano-v7')).toBe(true);
    expect(first[0].name).toBe('V7·0x01惯性传感');
    expect(first.map((t) => t.fields[1].disc![0])).toEqual([
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x21, 0x30, 0x32, 0x33, 0x34, 0x40, 0x41,
    ]);
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: first[21].id });
    expect(first[21].name).toBe('V7·0x41实时控制');
    expect(history.getRulesHistory().undoStack).toHaveLength(1);
    p.applyPresetProtocol(preset('ano-v7'));
    const second = templates().slice(22);
    expect(second.map((t) => t.name)).toEqual(first.map((t) => `${t.name} (2)`));
    expect(new Set(templates().map((t) => p.clusterKeyOf(t)))).toEqual(new Set(['ano-v7']));
    expect(p.clusterTitle('ano-v7', second[0])).toBe('匿名 V7 飞控协议');
  });
});

describe('clusters', () => {
  const t = (name: string, keys: Partial<FrameTemplate> = {}) => ({ name, ...keys });

  it.each([
    { what: 'an old CSV template', t: t('逗号分隔数据帧'), key: 'csv-delim', title: '自适应文本帧' },
    { what: 'an old demo template with a copy index', t: t('演示-姿态帧 (2)'), key: 'demo', title: '演示模板' },
    { what: 'a keyless copy of a WIT template', t: t('WIT·0x51加速度'), key: 'wit-imu', title: '维特 WIT 陀螺仪' },
    { what: 'both keys', t: t('x', { presetKey: 'modbus-rtu', groupKey: 'usr-1' }), key: 'modbus-rtu', title: 'Modbus RTU' },
    { what: 'a user cluster', t: t('x', { presetKey: null, groupKey: 'usr-1' }), key: 'usr-1', title: 'x' },
    { what: 'a template of its own', t: t('mine (3)'), key: null, title: 'mine' },
  ])('$what', ({ t: tpl, key, title }) => {
    expect(p.clusterKeyOf(tpl)).toBe(key);
    expect(p.clusterTitle(key ?? 'own-id', tpl)).toBe(title);
  });

  it('titles a user cluster by its stored name', () => {
    clusters.setGroupInfo('usr-1', { name: '我的簇' });
    expect(p.clusterTitle('usr-1', { name: 'x·帧型1' })).toBe('我的簇');
    clusters.setGroupInfo('usr-1', { name: '' });
    expect(p.clusterTitle('usr-1', { name: 'x (2)' })).toBe('x');
  });

  it('strips one trailing copy index', () => {
    expect(p.stripCopyIndex('A (2) ')).toBe('A');
    expect(p.stripCopyIndex('A (x)')).toBe('A (x)');
  });
});

// The rules each preset makes the store push; the back end's tests install
// this file through the real rule reader and decode frames with it.
const FIXTURE = path.resolve(import.meta.dirname, '../../../tests/fixtures/presets.json');

describe('the shared fixture', () => {
  it('is current (a run rewrites it when the presets changed)', async () => {
    const out: { key: string; rules: ParseRules }[] = [];
    for (const x of p.PRESET_LIBRARY) {
      updates.setTemplates([]);
      p.applyPresetProtocol(x);
      await sync.syncRulesNow();
      out.push({ key: x.key, rules: ipc.calls.at(-1)!.args.rules as ParseRules });
    }
    const text = `${JSON.stringify({ presets: out }, null, 2)}\n`;
    const before = fs.existsSync(FIXTURE) ? fs.readFileSync(FIXTURE, 'utf8') : '';
    if (before !== text) fs.writeFileSync(FIXTURE, text);
    expect(before === text, `${FIXTURE} was out of date and has been rewritten`).toBe(true);
  });
});
