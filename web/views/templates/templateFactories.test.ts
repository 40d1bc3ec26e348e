// New templates, added copies and pasted ones.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { field } from '../../tests/templateFixtures';
import { endRulesPage, rulesPage, type RulesPage, tpl } from '../../tests/rulesPage';
import type { FrameTemplate } from './ruleModel';
import { TEMPLATE_COLORS } from '../common/palette';

let clipboard: RulesPage['clipboard'];
let clusters: RulesPage['clusters'];
let factories: RulesPage['factories'];
let history: RulesPage['history'];
let ruleStore: RulesPage['ruleStore'];
let selection: RulesPage['selection'];
let updates: RulesPage['updates'];

beforeEach(async () => {
  ({ clipboard, clusters, factories, history, ruleStore, selection, updates } = await rulesPage());
});

afterEach(endRulesPage);

const templates = () => ruleStore.getTemplates();
/** Every store an edit may touch, to see that nothing changed. */
const snapshots = () => [ruleStore.getRules(), history.getRulesHistory(), selection.getSelection()];

describe('building templates', () => {
  it('makes a template from header bytes, disabled and selected', () => {
    factories.addTemplates([tpl('a')]);
    const id = factories.createTemplateFromHeader([0xaa, 0x55]);
    const t = templates().find((x) => x.id === id)!;
    expect(t).toMatchObject({
      name: '模板2',
      color: '#3fb950',
      enabled: false,
      boundary: { mode: 'fixedLength', headerBytes: [0xaa, 0x55], fixedLength: 10, maxLength: 512 },
      checksum: { algo: 'sum8', coverageStart: 0, coverageEnd: -1, endian: 'little' },
      fields: [],
    });
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: id });
  });

  it('numbers blank templates by the user templates and makes room for long frames', () => {
    factories.addTemplates([tpl('p1'), tpl('p2')], 'ano-v7');
    factories.addTemplates([tpl('u1')]);
    const id = factories.createBlankTemplate(20);
    expect(templates().find((t) => t.id === id)).toMatchObject({
      name: '协议 2',
      color: TEMPLATE_COLORS[3],
      presetKey: null,
      checksum: null,
      boundary: { fixedLength: 20, maxLength: 256, headerBytes: [] },
    });
    const long = factories.createBlankTemplate(400);
    expect(templates().find((t) => t.id === long)!.boundary).toMatchObject({ fixedLength: 400, maxLength: 400 });
  });

  it.each([
    { count: 0, members: 1 },
    { count: 3, members: 3 },
    { count: 100, members: 64 },
  ])('a cluster asked for $count templates gets $members', ({ count, members }) => {
    const first = factories.createCluster('X', count, 12);
    const made = templates();
    expect(made).toHaveLength(members);
    expect(made[0].id).toBe(first);
    expect(made.map((t) => t.name).slice(0, 2)).toEqual(['X·帧型1', 'X·帧型2'].slice(0, members));
    expect(new Set(made.map((t) => t.groupKey)).size).toBe(1);
    expect(made[0].groupKey).toMatch(/^usr-[0-9a-z]+-0$/);
    expect(clusters.getGroupInfo(made[0].groupKey!)).toEqual({ name: 'X' });
    expect('presetKey' in made[0]).toBe(false);
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: first });
    expect(history.getRulesHistory().undoStack).toHaveLength(1);
  });

  it('a second cluster of the same name gets a new base name and keeps its own cluster name', () => {
    factories.createCluster('X', 1, 600);
    factories.createCluster('X', 2, 8);
    const second = templates().slice(1);
    expect(second.map((t) => t.name)).toEqual(['X (2)·帧型1', 'X (2)·帧型2']);
    expect(clusters.getGroupInfo(second[0].groupKey!)).toEqual({ name: 'X' });
    expect(templates()[0].boundary.maxLength).toBe(600);
  });

  it.each([
    { lineEnd: 'CRLF', footer: [13, 10] },
    { lineEnd: 'CR', footer: [13] },
    { lineEnd: 'TAB', footer: [9] },
    { lineEnd: 'LF', footer: [10] },
  ])('a text frame ending in $lineEnd', ({ lineEnd, footer }) => {
    factories.createTextFrameTemplate(';', 'uint8', lineEnd);
    const t = templates()[0];
    expect(t).toMatchObject({ name: '自适应文本帧', enabled: true, color: '#39c5cf', presetKey: null });
    expect(t.boundary).toEqual({ mode: 'footer', headerBytes: [], footerBytes: footer, maxLength: 512 });
    expect(t.fields[0]).toMatchObject({ name: '通道', type: 'csv', csvDelim: ';', csvType: 'uint8', offset: 0 });
  });

  it('names against existing names without the frame-type mark', () => {
    factories.addTemplates([tpl('a', 'N·帧型3'), tpl('b', 'N (2)')]);
    expect(factories.uniqueTemplateName('N')).toBe('N (3)');
    expect(factories.uniqueTemplateName('M')).toBe('M');
    expect(clusters.stripFrameTypeSuffix('N ·帧型12 ')).toBe('N');
  });
});

describe('adding and pasting', () => {
  it('renames against the names present before the call, not within the list', () => {
    factories.addTemplates([tpl('a', 'A'), tpl('b', 'A (2)')]);
    factories.addTemplates([tpl('c', 'A'), tpl('d', 'B'), tpl('e', 'B')]);
    expect(templates().map((t) => t.name)).toEqual(['A', 'A (2)', 'A (3)', 'B', 'B']);
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: 'e' });
    expect(history.getRulesHistory().undoStack).toHaveLength(2);
  });

  it('gives fresh ids to templates and fields whose ids are taken, and marks preset copies', () => {
    factories.addTemplates([tpl('a', 'A', { fields: [field('f1', 1)] })]);
    factories.addTemplates([tpl('a', 'A', { fields: [field('f1', 1), field('f2', 2)], presetKey: 'x' })], null);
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
    expect(factories.addTemplates([...bad, tpl('ok')])).toBe(1);
    expect(templates().map((t) => t.id)).toEqual(['ok']);
    expect(factories.addTemplates(bad)).toBe(0);
    expect(templates()).toHaveLength(1);
  });

  it('keeps template keys when no preset key is given, and ignores an empty list', () => {
    factories.addTemplates([tpl('a', 'A', { presetKey: 'wit-imu', groupKey: 'g' })]);
    expect(templates()[0]).toMatchObject({ presetKey: 'wit-imu', groupKey: 'g' });
    const before = snapshots();
    factories.addTemplates([]);
    snapshots().forEach((s, i) => expect(s).toBe(before[i]));
  });

  it('pastes copies with one copy mark, new ids and the target group', () => {
    factories.addTemplates([tpl('a', 'A (副本)', { fields: [field('f1', 1)], presetKey: 'p' })]);
    expect(clipboard.pasteTemplate('g')).toBeNull();
    expect(clipboard.copyTemplate('nope')).toBe(false);
    expect(clipboard.copyTemplate('a')).toBe(true);
    expect(clipboard.hasCopiedTemplate()).toBe(true);
    updates.updateTemplate('a', { name: 'changed' });
    const id = clipboard.pasteTemplate('g')!;
    const again = clipboard.pasteTemplate('h')!;
    const copy = templates().find((t) => t.id === id)!;
    expect(copy).toMatchObject({ name: 'A (副本)', groupKey: 'g', presetKey: 'p' });
    expect(copy.fields[0].id).not.toBe('f1');
    expect(templates().find((t) => t.id === again)!.fields[0].id).not.toBe(copy.fields[0].id);
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: again });
  });
});
