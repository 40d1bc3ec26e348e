// Edits of templates in the list, deletions and what they do to the selection.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { field } from '../../tests/templateFixtures';
import { endRulesPage, rulesPage, type RulesPage, tpl } from '../../tests/rulesPage';

let factories: RulesPage['factories'];
let history: RulesPage['history'];
let ruleStore: RulesPage['ruleStore'];
let selection: RulesPage['selection'];
let updates: RulesPage['updates'];

beforeEach(async () => {
  ({ factories, history, ruleStore, selection, updates } = await rulesPage());
});

afterEach(endRulesPage);

const templates = () => ruleStore.getTemplates();

describe('edits', () => {
  it('merges patches one level deep, without prototype keys', () => {
    factories.addTemplates([tpl('a', 'A', { fields: [field('f', 1)] })]);
    updates.updateTemplate('a', JSON.parse('{"name":"B","__proto__":{"polluted":1}}'));
    updates.updateBoundary('a', { fixedLength: 20 });
    updates.updateField('a', 'f', { scale: 2 });
    const t = templates()[0];
    expect(t.name).toBe('B');
    expect(t.boundary).toMatchObject({ mode: 'fixedLength', fixedLength: 20, headerBytes: [0xaa] });
    expect(t.fields[0]).toMatchObject({ scale: 2, offset: 1 });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('a field discriminator replaces the template-level ones; null removes it', () => {
    factories.addTemplates([tpl('a', 'A', { fields: [field('f', 1)] })]);
    updates.updateBoundary('a', { discOffset: 2, discValue: [1], discs: [{ offset: 3, value: [4] }] });
    updates.setFieldDiscriminator('a', 'f', [7]);
    expect(templates()[0].fields[0].disc).toEqual([7]);
    expect(templates()[0].boundary).toMatchObject({ discOffset: null, discValue: null, discs: [] });
    updates.setFieldDiscriminator('a', 'f', null);
    expect('disc' in templates()[0].fields[0]).toBe(false);
  });

  it('a checksum patch starts from sum8 when there is none; an unknown template records nothing', () => {
    factories.addTemplates([tpl('a')]);
    updates.updateChecksum('a', { algo: 'xor8' });
    expect(templates()[0].checksum).toEqual({ algo: 'xor8', coverageStart: 0, coverageEnd: -1, endian: 'little' });
    const depth = history.getRulesHistory().undoStack.length;
    updates.updateChecksum('ghost', { algo: 'crc32' });
    expect(history.getRulesHistory().undoStack).toHaveLength(depth);
  });

  it('deletions drop plot channels (a failing plot store is ignored) and fix the selection', async () => {
    const removeByTpl = vi.fn((_tplId: string, _fieldId: string | null) => {
      throw new Error('plot gone');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    (await import('../common/templateRemovals')).templateRemovals.subscribe(({ tplId, fieldId }) => removeByTpl(tplId, fieldId));
    factories.addTemplates([tpl('a', 'A', { fields: [field('f', 1), field('g', 2)] }), tpl('b')]);
    updates.addField('a', field('h', 3));
    expect(selection.getSelection()).toEqual({ kind: 'field', templateId: 'a', fieldId: 'h' });
    updates.deleteField('a', 'h');
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: 'a' });
    selection.setSelection({ kind: 'field', templateId: 'a', fieldId: 'g' });
    updates.deleteField('a', 'f');
    expect(selection.getSelection()).toEqual({ kind: 'field', templateId: 'a', fieldId: 'g' });
    updates.deleteTemplate('a');
    expect(removeByTpl.mock.calls).toEqual([
      ['a', 'h'],
      ['a', 'f'],
      ['a', null],
    ]);
    expect(templates().map((t) => t.id)).toEqual(['b']);
    expect(selection.getSelection()).toBeNull();
  });

  it('setTemplates replaces the list and leaves the selection', () => {
    factories.addTemplates([tpl('a'), tpl('b')]);
    updates.setTemplates([tpl('c')]);
    expect(templates().map((t) => t.id)).toEqual(['c']);
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: 'b' });
  });
});
