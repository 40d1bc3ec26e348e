import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FieldDef, FrameTemplate } from './ruleModel';
import { freshPage } from '../../tests/freshPage';

type TS = typeof import('./templateStore');
type Mock = typeof import('../../tests/ipcMock');

let ts: TS;
let ipc: Mock['ipcMock'];

beforeEach(async () => {
  ipc = await freshPage();
  ipc.handle('parser_set_rules', () => null);
  ipc.handle('demo_running', () => false);
  ts = await import('./templateStore');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const state = () => ts.getRulesState();
const templates = () => state().rules.templates;
const stored = () => JSON.parse(localStorage.getItem('vs.rules') ?? 'null');
const pushes = () => ipc.calls.filter((c) => c.cmd === 'parser_set_rules');

function field(id: string, offset: number, extra: Partial<FieldDef> = {}): FieldDef {
  return { id, name: id, role: 'data', offset, type: 'uint8', endian: 'little', color: '#3fb950', ...extra };
}

function tpl(id: string, name = id, extra: Partial<FrameTemplate> = {}): FrameTemplate {
  return {
    id,
    name,
    color: '#4e9cef',
    enabled: true,
    boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 12, maxLength: 64 },
    checksum: null,
    fields: [],
    ...extra,
  };
}

/** Lets pending promise callbacks run (fake timers do not touch them). */
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('start-up', () => {
  it('normalises stored rules, learns the demo flag and pushes once 250 ms later', async () => {
    localStorage.setItem(
      'vs.rules',
      JSON.stringify({
        templates: [
          {
            ...tpl('a'),
            boundary: { mode: 'footer', footerBytes: [10] },
            fields: [field('x', 2, { scale: null }), { ...field('y', 2), name: 'x' }, field('z', 3)],
            extraKey: 1,
          },
        ],
        other: true,
      }),
    );
    ipc.handle('demo_running', () => true);
    const heard = vi.fn();
    ts.subscribeRules(heard);
    await ts.initRules();
    await ts.initRules();
    expect(ipc.count('demo_running')).toBe(1);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(state().demoRunning).toBe(true);
    const t = templates()[0];
    expect(t.boundary).toEqual({ mode: 'footer', footerBytes: [10], headerBytes: [], maxLength: 512, discs: [] });
    // the second field repeats the first (scale absent and null count as equal)
    expect(t.fields.map((f) => f.id)).toEqual(['x', 'z']);
    expect(t.extraKey).toBe(1);
    expect(Object.keys(state().rules)).toEqual(['templates']);
    expect(state().undoStack).toEqual([]);
    vi.advanceTimersByTime(249);
    expect(pushes()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(pushes()).toHaveLength(1);
  });

  it.each([
    { what: 'a stored null', text: 'null' },
    { what: 'unreadable JSON', text: '{templates' },
  ])('removes $what and stores the empty list with the first push', async ({ text }) => {
    localStorage.setItem('vs.rules', text);
    await ts.initRules();
    expect(localStorage.getItem('vs.rules')).toBeNull();
    expect(templates()).toEqual([]);
    vi.advanceTimersByTime(250);
    expect(localStorage.getItem('vs.rules')).toBe('{"templates":[]}');
  });

  it('drops only the stored templates it cannot read and keeps the rest', async () => {
    const good = tpl('good');
    localStorage.setItem('vs.rules', JSON.stringify({ templates: [{ id: 'a', name: 'A' }, good, { ...tpl('b'), fields: 'x' }, 7] }));
    await ts.initRules();
    expect(templates().map((t) => t.id)).toEqual(['good']);
    vi.advanceTimersByTime(250);
    expect(stored().templates.map((t: FrameTemplate) => t.id)).toEqual(['good']);
  });

  it('counts the demo as stopped when the back end cannot say', async () => {
    ipc.handle('demo_running', () => {
      throw 'down';
    });
    await ts.initRules();
    expect(state().demoRunning).toBe(false);
  });

  it('drops keys that would reach a prototype from stored templates', async () => {
    localStorage.setItem(
      'vs.rules',
      '{"templates":[{"id":"a","name":"A","color":"c","enabled":true,"__proto__":{"polluted":1},"boundary":{"mode":"footer","footerBytes":[10]}}]}',
    );
    await ts.initRules();
    expect(Object.keys(templates()[0])).not.toContain('__proto__');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe('push', () => {
  it('folds a burst of edits into one push, after the rules were stored', async () => {
    let storedAtPush: unknown = null;
    ipc.handle('parser_set_rules', (a) => {
      storedAtPush = stored();
      expect(storedAtPush).toEqual(a.rules);
      return null;
    });
    ts.addTemplates([tpl('a')]);
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(200);
      ts.updateTemplate('a', { name: `A${i}` });
    }
    vi.advanceTimersByTime(249);
    expect(pushes()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(pushes()).toHaveLength(1);
    expect((storedAtPush as { templates: FrameTemplate[] }).templates[0].name).toBe('A4');
  });

  it('installs the templates the parser accepts, marks the refused one with its name and key, and clears both after a success', async () => {
    const bad = (rules: unknown) => (rules as { templates: FrameTemplate[] }).templates.findIndex((t) => t.boundary.fixedLength === 600);
    ipc.handle('parser_set_rules', (a) => {
      if (bad(a.rules) >= 0) throw 'invalid args `rules` for command `parser_set_rules`: whatever the wording';
      return null;
    });
    ipc.handle('parser_check_rules', (a) => {
      const i = bad(a.rules);
      return i < 0
        ? []
        : [
            {
              code: 'fixed_length',
              template: i,
              key: 'boundary.fixedLength',
              text: '固定帧长不合法（需≥帧头长度且≤最大帧长）',
              expected: '',
            },
          ];
    });
    ts.addTemplates([tpl('a', 'A'), tpl('b', 'B')]);
    ts.updateBoundary('a', { fixedLength: 600 });
    expect(await ts.syncRulesNow()).toBe(false);
    const reason = '模板「A」的 fixedLength：固定帧长不合法（需≥帧头长度且≤最大帧长）';
    expect(state().syncError).toBe(reason);
    expect(state().refusals).toEqual({ a: reason });
    // the last push holds the others only; the store keeps the refused one for the user to mend
    expect((pushes().at(-1)!.args.rules as { templates: FrameTemplate[] }).templates.map((t) => t.id)).toEqual(['b']);
    expect(stored().templates.map((t: FrameTemplate) => t.id)).toEqual(['a', 'b']);
    ts.updateBoundary('a', { fixedLength: 12 });
    expect(await ts.syncRulesNow()).toBe(true);
    expect(state().syncError).toBeNull();
    expect(state().refusals).toEqual({});
  });

  it('shows the rejection as it is when the parser cannot say which template it refuses', async () => {
    ipc.handle('parser_set_rules', () => {
      throw '解析引擎锁中毒';
    });
    ts.addTemplates([tpl('a')]);
    expect(await ts.syncRulesNow()).toBe(false);
    expect(state().syncError).toBe('解析引擎锁中毒');
    expect(state().refusals).toEqual({});
  });

  it('lets only the newest push set the error, whatever order the answers come in', async () => {
    const answers: { resolve: () => void; reject: (e: string) => void }[] = [];
    ipc.handle('parser_set_rules', () => new Promise<null>((resolve, reject) => answers.push({ resolve: () => resolve(null), reject })));
    ts.addTemplates([tpl('a')]);
    const older = ts.syncRulesNow();
    const newer = ts.syncRulesNow();
    answers[1].resolve();
    await newer;
    answers[0].reject('模板[a]缺少帧尾字节');
    expect(await older).toBe(false);
    expect(state().syncError).toBeNull();

    const third = ts.syncRulesNow();
    const fourth = ts.syncRulesNow();
    answers[3].reject('模板[a]缺少帧尾字节');
    await fourth;
    answers[2].resolve();
    expect(await third).toBe(true);
    expect(state().syncError).toBe('模板[a]缺少帧尾字节');
  });

  it('still hands the rules to the parser when storage refuses them, and says so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    ts.addTemplates([tpl('a')]);
    expect(await ts.syncRulesNow()).toBe(true);
    expect(pushes()).toHaveLength(1);
    expect(state().syncError).toBe(ts.STORAGE_FAILED());
  });

  it('stores an edit of the last 250 ms when the page goes away', async () => {
    await ts.initRules();
    vi.advanceTimersByTime(250);
    ts.addTemplates([tpl('late')]);
    window.dispatchEvent(new Event('pagehide'));
    expect(stored().templates.map((t: FrameTemplate) => t.id)).toEqual(['late']);
    vi.advanceTimersByTime(1000);
    expect(pushes()).toHaveLength(1); // the start-up push only
  });

  it('normalises before storing and pushing', async () => {
    ts.setTemplates([{ ...tpl('a'), boundary: { mode: 'footer', footerBytes: [10] } as FrameTemplate['boundary'] }]);
    await ts.syncRulesNow();
    expect(pushes()[0].args.rules).toEqual(stored());
    expect(stored().templates[0].boundary.discs).toEqual([]);
    expect(templates()[0].boundary.maxLength).toBe(512);
  });
});

describe("the parser's refusals in the page's words", () => {
  const refusal = (code: string, key: string, text = '', expected = '') => ({ code, template: 0, key, text, expected });
  it.each([
    [
      refusal('invalid_type', 'boundary.maxLength', 'invalid type: string "abc", expected u64', 'u64'),
      '模板「X」的 maxLength：类型不对，应为非负整数',
    ],
    [
      refusal('invalid_type', 'boundary.discs', 'invalid type: null, expected a sequence', 'a sequence'),
      '模板「X」的 discs：类型不对，应为列表',
    ],
    [
      refusal('invalid_value', 'fields[2].offset', 'invalid value: integer `-1`, expected u64', 'u64'),
      '模板「X」的 fields[2].offset：超出范围，应为非负整数',
    ],
    [refusal('missing_field', 'boundary'), '模板「X」的 boundary：缺少此项'],
    [
      refusal('invalid_type', '', 'invalid type: integer `7`, expected struct FrameTemplate', 'struct FrameTemplate'),
      '模板「X」：类型不对，应为对象',
    ],
    [refusal('field_offset', 'fields[0].offset', '字段[v]偏移70超出最大帧长'), '模板「X」的 fields[0].offset：字段[v]偏移70超出最大帧长'],
  ])('%j', (r, want) => {
    expect(ts.refusalText(r, 'X')).toBe(want);
  });

  it('reads only well-formed refusals from the answer', () => {
    expect(ts.readRefusals([{ code: 'max_length', template: 1, key: 'boundary.maxLength', text: 't', expected: '' }, 5, null])).toEqual([
      { code: 'max_length', template: 1, key: 'boundary.maxLength', text: 't', expected: '' },
    ]);
    expect(ts.readRefusals({})).toEqual([]);
    expect(ts.readRefusals([{ code: 'x', template: -1 }])[0].template).toBeNull();
  });
});

describe('undo and redo', () => {
  it('keeps the newest 50 snapshots', () => {
    ts.addTemplates([tpl('a')]);
    for (let i = 0; i < 50; i++) ts.updateTemplate('a', { name: `n${i}` });
    expect(state().undoStack).toHaveLength(50);
    for (let i = 0; i < 50; i++) ts.undoRules();
    expect(templates()[0].name).toBe('a');
    expect(state().redoStack).toHaveLength(50);
    const before = state();
    ts.undoRules();
    expect(state()).toBe(before);
    ts.redoRules();
    expect(templates()[0].name).toBe('n0');
  });

  it('a commit that changes nothing records nothing, so one undo takes back the last real change', () => {
    ts.addTemplates([tpl('a')]);
    ts.updateBoundary('a', { fixedLength: 600 }); // Enter
    const depth = state().undoStack.length;
    const rules = state().rules;
    ts.updateBoundary('a', { fixedLength: 600 }); // the blur commits the same value again
    ts.updateTemplate('ghost', { name: 'x' });
    expect(state().undoStack).toHaveLength(depth);
    expect(state().rules).toBe(rules);
    ts.undoRules();
    expect(templates()[0].boundary.fixedLength).toBe(12);
    expect(state().redoStack).toHaveLength(1);
  });

  it('an edit after an undo empties the redo stack; undo restores templates only', () => {
    ts.addTemplates([tpl('a')]);
    ts.updateTemplate('a', { name: 'b' });
    ts.setSelection({ kind: 'template', templateId: 'zzz' });
    ts.undoRules();
    expect(templates()[0].name).toBe('a');
    expect(state().selection).toEqual({ kind: 'template', templateId: 'zzz' });
    expect(state().redoStack).toHaveLength(1);
    ts.updateTemplate('a', { color: '#000000' });
    expect(state().redoStack).toEqual([]);
  });

  it('schedules a push after undo', async () => {
    ts.addTemplates([tpl('a')]);
    vi.advanceTimersByTime(250);
    ts.undoRules();
    vi.advanceTimersByTime(250);
    await settle();
    expect(pushes().at(-1)!.args.rules).toEqual({ templates: [] });
  });
});

describe('building templates', () => {
  it('makes a template from header bytes, disabled and selected', () => {
    ts.addTemplates([tpl('a')]);
    const id = ts.createTemplateFromHeader([0xaa, 0x55]);
    const t = templates().find((x) => x.id === id)!;
    expect(t).toMatchObject({
      name: '模板2',
      color: '#3fb950',
      enabled: false,
      boundary: { mode: 'fixedLength', headerBytes: [0xaa, 0x55], fixedLength: 10, maxLength: 512 },
      checksum: { algo: 'sum8', coverageStart: 0, coverageEnd: -1, endian: 'little' },
      fields: [],
    });
    expect(state().selection).toEqual({ kind: 'template', templateId: id });
  });

  it('numbers blank templates by the user templates and makes room for long frames', () => {
    ts.addTemplates([tpl('p1'), tpl('p2')], 'ano-v7');
    ts.addTemplates([tpl('u1')]);
    const id = ts.createBlankTemplate(20);
    expect(templates().find((t) => t.id === id)).toMatchObject({
      name: '协议 2',
      color: ts.TEMPLATE_COLORS[3],
      presetKey: null,
      checksum: null,
      boundary: { fixedLength: 20, maxLength: 256, headerBytes: [] },
    });
    const long = ts.createBlankTemplate(400);
    expect(templates().find((t) => t.id === long)!.boundary).toMatchObject({ fixedLength: 400, maxLength: 400 });
  });

  it.each([
    { count: 0, members: 1 },
    { count: 3, members: 3 },
    { count: 100, members: 64 },
  ])('a cluster asked for $count templates gets $members', ({ count, members }) => {
    const first = ts.createCluster('X', count, 12);
    const made = templates();
    expect(made).toHaveLength(members);
    expect(made[0].id).toBe(first);
    expect(made.map((t) => t.name).slice(0, 2)).toEqual(['X·帧型1', 'X·帧型2'].slice(0, members));
    expect(new Set(made.map((t) => t.groupKey)).size).toBe(1);
    expect(made[0].groupKey).toMatch(/^usr-[0-9a-z]+-0$/);
    expect(ts.getGroupInfo(made[0].groupKey!)).toEqual({ name: 'X' });
    expect('presetKey' in made[0]).toBe(false);
    expect(state().selection).toEqual({ kind: 'template', templateId: first });
    expect(state().undoStack).toHaveLength(1);
  });

  it('a second cluster of the same name gets a new base name and keeps its own cluster name', () => {
    ts.createCluster('X', 1, 600);
    ts.createCluster('X', 2, 8);
    const second = templates().slice(1);
    expect(second.map((t) => t.name)).toEqual(['X (2)·帧型1', 'X (2)·帧型2']);
    expect(ts.getGroupInfo(second[0].groupKey!)).toEqual({ name: 'X' });
    expect(templates()[0].boundary.maxLength).toBe(600);
  });

  it.each([
    { lineEnd: 'CRLF', footer: [13, 10] },
    { lineEnd: 'CR', footer: [13] },
    { lineEnd: 'TAB', footer: [9] },
    { lineEnd: 'LF', footer: [10] },
  ])('a text frame ending in $lineEnd', ({ lineEnd, footer }) => {
    ts.createTextFrameTemplate(';', 'uint8', lineEnd);
    const t = templates()[0];
    expect(t).toMatchObject({ name: '自适应文本帧', enabled: true, color: '#39c5cf', presetKey: null });
    expect(t.boundary).toEqual({ mode: 'footer', headerBytes: [], footerBytes: footer, maxLength: 512 });
    expect(t.fields[0]).toMatchObject({ name: '通道', type: 'csv', csvDelim: ';', csvType: 'uint8', offset: 0 });
  });

  it('names against existing names without the frame-type mark', () => {
    ts.addTemplates([tpl('a', 'N·帧型3'), tpl('b', 'N (2)')]);
    expect(ts.uniqueTemplateName('N')).toBe('N (3)');
    expect(ts.uniqueTemplateName('M')).toBe('M');
    expect(ts.stripFrameTypeSuffix('N ·帧型12 ')).toBe('N');
  });
});

describe('adding and pasting', () => {
  it('renames against the names present before the call, not within the list', () => {
    ts.addTemplates([tpl('a', 'A'), tpl('b', 'A (2)')]);
    ts.addTemplates([tpl('c', 'A'), tpl('d', 'B'), tpl('e', 'B')]);
    expect(templates().map((t) => t.name)).toEqual(['A', 'A (2)', 'A (3)', 'B', 'B']);
    expect(state().selection).toEqual({ kind: 'template', templateId: 'e' });
    expect(state().undoStack).toHaveLength(2);
  });

  it('gives fresh ids to templates and fields whose ids are taken, and marks preset copies', () => {
    ts.addTemplates([tpl('a', 'A', { fields: [field('f1', 1)] })]);
    ts.addTemplates([tpl('a', 'A', { fields: [field('f1', 1), field('f2', 2)], presetKey: 'x' })], null);
    const [first, second] = templates();
    expect(second.id).not.toBe('a');
    expect(second.fields[0].id).not.toBe('f1');
    expect(second.fields[1].id).toBe('f2');
    expect(second.presetKey).toBeNull();
    expect(first.id).toBe('a');
  });

  it('refuses templates without boundary or field list and counts only those added', () => {
    const bad = [
      { id: 'x', name: 'X' },
      { ...tpl('y'), boundary: 3 },
    ] as unknown as FrameTemplate[];
    expect(ts.addTemplates([...bad, tpl('ok')])).toBe(1);
    expect(templates().map((t) => t.id)).toEqual(['ok']);
    expect(ts.addTemplates(bad)).toBe(0);
    expect(templates()).toHaveLength(1);
  });

  it('keeps template keys when no preset key is given, and ignores an empty list', () => {
    ts.addTemplates([tpl('a', 'A', { presetKey: 'wit-imu', groupKey: 'g' })]);
    expect(templates()[0]).toMatchObject({ presetKey: 'wit-imu', groupKey: 'g' });
    const before = state();
    ts.addTemplates([]);
    expect(state()).toBe(before);
  });

  it('pastes copies with one copy mark, new ids and the target group', () => {
    ts.addTemplates([tpl('a', 'A (副本)', { fields: [field('f1', 1)], presetKey: 'p' })]);
    expect(ts.pasteTemplate('g')).toBeNull();
    expect(ts.copyTemplate('nope')).toBe(false);
    expect(ts.copyTemplate('a')).toBe(true);
    expect(ts.hasCopiedTemplate()).toBe(true);
    ts.updateTemplate('a', { name: 'changed' });
    const id = ts.pasteTemplate('g')!;
    const again = ts.pasteTemplate('h')!;
    const copy = templates().find((t) => t.id === id)!;
    expect(copy).toMatchObject({ name: 'A (副本)', groupKey: 'g', presetKey: 'p' });
    expect(copy.fields[0].id).not.toBe('f1');
    expect(templates().find((t) => t.id === again)!.fields[0].id).not.toBe(copy.fields[0].id);
    expect(state().selection).toEqual({ kind: 'template', templateId: again });
  });
});

describe('edits', () => {
  it('merges patches one level deep, without prototype keys', () => {
    ts.addTemplates([tpl('a', 'A', { fields: [field('f', 1)] })]);
    ts.updateTemplate('a', JSON.parse('{"name":"B","__proto__":{"polluted":1}}'));
    ts.updateBoundary('a', { fixedLength: 20 });
    ts.updateField('a', 'f', { scale: 2 });
    const t = templates()[0];
    expect(t.name).toBe('B');
    expect(t.boundary).toMatchObject({ mode: 'fixedLength', fixedLength: 20, headerBytes: [0xaa] });
    expect(t.fields[0]).toMatchObject({ scale: 2, offset: 1 });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('a field discriminator replaces the template-level ones; null removes it', () => {
    ts.addTemplates([tpl('a', 'A', { fields: [field('f', 1)] })]);
    ts.updateBoundary('a', { discOffset: 2, discValue: [1], discs: [{ offset: 3, value: [4] }] });
    ts.setFieldDiscriminator('a', 'f', [7]);
    expect(templates()[0].fields[0].disc).toEqual([7]);
    expect(templates()[0].boundary).toMatchObject({ discOffset: null, discValue: null, discs: [] });
    ts.setFieldDiscriminator('a', 'f', null);
    expect('disc' in templates()[0].fields[0]).toBe(false);
  });

  it('a checksum patch starts from sum8 when there is none; an unknown template records nothing', () => {
    ts.addTemplates([tpl('a')]);
    ts.updateChecksum('a', { algo: 'xor8' });
    expect(templates()[0].checksum).toEqual({ algo: 'xor8', coverageStart: 0, coverageEnd: -1, endian: 'little' });
    const depth = state().undoStack.length;
    ts.updateChecksum('ghost', { algo: 'crc32' });
    expect(state().undoStack).toHaveLength(depth);
  });

  it('deletions drop plot channels (a failing plot store is ignored) and fix the selection', async () => {
    const removeByTpl = vi.fn((_tplId: string, _fieldId: string | null) => {
      throw new Error('plot gone');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    (await import('./templateRemovals')).templateRemovals.subscribe(({ tplId, fieldId }) => removeByTpl(tplId, fieldId));
    ts.addTemplates([tpl('a', 'A', { fields: [field('f', 1), field('g', 2)] }), tpl('b')]);
    ts.addField('a', field('h', 3));
    expect(state().selection).toEqual({ kind: 'field', templateId: 'a', fieldId: 'h' });
    ts.deleteField('a', 'h');
    expect(state().selection).toEqual({ kind: 'template', templateId: 'a' });
    ts.setSelection({ kind: 'field', templateId: 'a', fieldId: 'g' });
    ts.deleteField('a', 'f');
    expect(state().selection).toEqual({ kind: 'field', templateId: 'a', fieldId: 'g' });
    ts.deleteTemplate('a');
    expect(removeByTpl.mock.calls).toEqual([
      ['a', 'h'],
      ['a', 'f'],
      ['a', null],
    ]);
    expect(templates().map((t) => t.id)).toEqual(['b']);
    expect(state().selection).toBeNull();
  });

  it('setTemplates replaces the list and leaves the selection', () => {
    ts.addTemplates([tpl('a'), tpl('b')]);
    ts.setTemplates([tpl('c')]);
    expect(templates().map((t) => t.id)).toEqual(['c']);
    expect(state().selection).toEqual({ kind: 'template', templateId: 'b' });
  });

  it('locate requests always get a new nonce', () => {
    ts.requestLocate(40);
    const first = state().locateReq;
    ts.requestLocate(40);
    expect(first).toEqual({ seq: 40, nonce: 1 });
    expect(state().locateReq).toEqual({ seq: 40, nonce: 2 });
    expect(state().undoStack).toEqual([]);
  });
});

describe('cells', () => {
  const cellTemplates = () => [
    tpl('t', 'T', { fields: [field('v', 4, { name: '速度', type: 'uint16' })] }),
    tpl('footer', 'F', { boundary: { mode: 'footer', headerBytes: [], footerBytes: [10] } }),
    tpl('short', 'S', { boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 2 } }),
  ];

  it.each([
    { op: 'insertCell', tpl: 'ghost', at: 3, want: '模板不存在' },
    { op: 'insertCell', tpl: 'footer', at: 3, want: '仅「固定长度」模式支持插入格' },
    { op: 'insertCell', tpl: 't', at: 0, want: '不能插入到帧头内部' },
    { op: 'insertCell', tpl: 't', at: 12, want: '插入位置超出帧长' },
    { op: 'insertCell', tpl: 't', at: 5, want: '位置被字段「速度」占用，请先取消该字段' },
    { op: 'deleteCell', tpl: 'ghost', at: 3, want: '模板不存在' },
    { op: 'deleteCell', tpl: 'footer', at: 3, want: '仅「固定长度」模式支持删除格' },
    { op: 'deleteCell', tpl: 't', at: 0, want: '不能删除帧头字节（请用帧头编辑）' },
    { op: 'deleteCell', tpl: 't', at: 12, want: '位置超出帧长' },
    { op: 'deleteCell', tpl: 'short', at: 1, want: '删除后帧长不能小于帧头 + 1 字节' },
    { op: 'deleteCell', tpl: 't', at: 4, want: '位置被字段「速度」占用，请先取消该字段' },
  ] as const)('$op on $tpl at $at is refused: $want', ({ op, tpl: id, at, want }) => {
    ts.addTemplates(cellTemplates());
    const depth = state().undoStack.length;
    const rules = state().rules;
    expect(ts[op](id, at)).toBe(want);
    expect(state().rules).toBe(rules);
    expect(state().undoStack).toHaveLength(depth);
  });

  it('English texts where a pair exists', () => {
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    ts.addTemplates(cellTemplates());
    expect(ts.insertCell('t', 5)).toBe('Position is occupied by field "速度" — undefine it first');
    expect(ts.insertCell('ghost', 5)).toBe('Template not found');
    expect(ts.deleteCell('ghost', 5)).toBe('模板不存在');
  });

  it('inserting before a field moves it; deleting behind it pulls later fields forward', () => {
    ts.addTemplates(cellTemplates());
    expect(ts.insertCell('t', 4)).toBeNull();
    let t = templates()[0];
    expect(t.boundary.fixedLength).toBe(13);
    expect(t.fields[0].offset).toBe(5);
    expect(ts.deleteCell('t', 2)).toBeNull();
    t = templates()[0];
    expect(t.boundary).toMatchObject({ fixedLength: 12, maxLength: 64 });
    expect(t.fields[0].offset).toBe(4);
  });
});

describe('checkFieldPlacement', () => {
  it.each([
    { what: 'past a fixed frame', t: tpl('t'), args: [10, 4], want: { overFrame: '字段将延伸到 14 B，超出帧长 12 B' } },
    {
      what: 'inside a length-field frame without maximum',
      t: tpl('t', 'T', { boundary: { mode: 'lengthField', headerBytes: [] } }),
      args: [12, 4],
      want: {},
    },
    {
      what: 'into the next field',
      t: tpl('t', 'T', { fields: [field('a', 0), field('b', 8, { name: 'B' }), field('c', 6, { name: 'C' })] }),
      args: [4, 4],
      want: { overlapName: 'C', overlapBytes: 2 },
    },
    { what: 'for an unknown template', t: tpl('other'), args: [10, 40], want: {} },
  ])('$what', ({ t, args, want }) => {
    ts.addTemplates([t]);
    expect(ts.checkFieldPlacement('t', 'self', args[0], args[1])).toEqual(want);
  });
});

describe('clusters', () => {
  it('stores names under vs.grps and counts each stored change', () => {
    ts.setGroupInfo('k', {});
    expect(ts.getGroupInfo('k')).toEqual({ name: 'k' });
    ts.setGroupInfo('k', { name: 'K' });
    expect(JSON.parse(localStorage.getItem('vs.grps')!)).toEqual({ k: { name: 'K' } });
    expect(state().grpRev).toBe(2);
    ts.importGroups({ k: { name: 'other' }, j: { name: 'J' } });
    expect(ts.getGroupInfo('k')).toEqual({ name: 'K' });
    expect(ts.exportTemplatesData().groups).toEqual({ k: { name: 'K' }, j: { name: 'J' } });
  });

  it('keeps a name in memory when storage refuses it', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    ts.setGroupInfo('k', { name: 'K' });
    expect(ts.getGroupInfo('k')).toEqual({ name: 'K' });
    expect(state().grpRev).toBe(0);
  });

  it.each([
    { what: 'not an object', text: '[1,2]', want: null },
    { what: 'unreadable', text: '{', want: null },
    { what: 'with a prototype key', text: '{"__proto__":{"name":"x"},"a":{"name":"A"}}', want: { name: 'A' } },
  ])('loads stored names $what', async ({ text, want }) => {
    localStorage.setItem('vs.grps', text);
    vi.resetModules();
    ts = await import('./templateStore');
    expect(ts.getGroupInfo('a')).toEqual(want);
    expect(ts.getGroupInfo('__proto__')).toBeNull();
  });

  it('renaming renames numbered members of the cluster; undo brings the old names back, not the stored name', () => {
    const first = ts.createCluster('Old', 2, 8);
    const key = templates()[0].groupKey!;
    ts.addTemplates([tpl('p', 'Old·帧型9', { groupKey: key, presetKey: 'wit-imu' }), tpl('q', 'free', { groupKey: key })]);
    ts.renameGroup(key, 'New');
    expect(templates().map((t) => t.name)).toEqual(['New·帧型1', 'New·帧型2', 'Old·帧型9', 'free']);
    expect(ts.getGroupInfo(key)).toEqual({ name: 'New' });
    ts.undoRules();
    expect(templates()[0].name).toBe('Old·帧型1');
    expect(ts.getGroupInfo(key)).toEqual({ name: 'New' });
    expect(first).toBe(templates()[0].id);
  });

  it('renaming an empty cluster only stores the name', () => {
    ts.renameGroup('nobody', 'N');
    expect(ts.getGroupInfo('nobody')).toEqual({ name: 'N' });
    expect(state().undoStack).toEqual([]);
  });

  it('switches every template the key function places in the cluster', () => {
    ts.addTemplates([tpl('a', 'A', { groupKey: 'g' }), tpl('b', 'B'), tpl('c', 'C', { groupKey: 'g' })]);
    ts.setGroupEnabled('g', false, (t) => (t.groupKey as string) ?? t.id);
    expect(templates().map((t) => t.enabled)).toEqual([false, true, false]);
  });

  it('exports deep copies', () => {
    ts.addTemplates([tpl('a', 'A', { fields: [field('f', 1)] })]);
    const out = ts.exportTemplatesData();
    out.templates[0].fields[0].offset = 99;
    expect(templates()[0].fields[0].offset).toBe(1);
  });
});

describe('demo source', () => {
  it('starts and stops, and leaves the flag when the back end refuses', async () => {
    ipc.handle('demo_start', () => null);
    ipc.handle('demo_stop', () => null);
    await ts.toggleDemo();
    expect(state().demoRunning).toBe(true);
    await ts.toggleDemo();
    expect(state().demoRunning).toBe(false);
    ipc.handle('demo_start', () => {
      throw '演示数据源已在运行';
    });
    await expect(ts.toggleDemo()).rejects.toBe('演示数据源已在运行');
    expect(state().demoRunning).toBe(false);
  });
});

describe('fieldByteSize', () => {
  it.each([
    { f: { type: 'csv', size: 9 }, n: 1 },
    { f: { type: 'uint16', size: 9 }, n: 2 },
    { f: { type: 'ascii', size: 5 }, n: 5 },
    { f: { type: 'ascii' }, n: 4 },
    { f: { type: 'bcd' }, n: 2 },
    { f: { type: 'uint8', disc: [1, 2, 3] }, n: 3 },
  ])('$f.type → $n', ({ f, n }) => {
    expect(ts.fieldByteSize(f)).toBe(n);
  });
});
