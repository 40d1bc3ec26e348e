// An edit is one change for its readers: the rules, the undo history and the
// selection it picks are all in place before any listener runs, each store
// notifies once, and a component reading them together renders once with all
// of them new.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, unmount, type Mounted } from '../../tests/render';
import { field } from '../../tests/templateFixtures';
import { rulesPage, type RulesPage, tpl } from '../../tests/rulesPage';

let ruleStore: RulesPage['ruleStore'];
let history: RulesPage['history'];
let selection: RulesPage['selection'];
let factories: RulesPage['factories'];
let updates: RulesPage['updates'];
let m: Mounted | null = null;

beforeEach(async () => {
  ({ ruleStore, history, selection, factories, updates } = await rulesPage());
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  vi.useRealTimers();
});

/** What a reader of all three sees at one moment. */
function seen() {
  return {
    ids: ruleStore.getTemplates().map((t) => `${t.id}:${t.fields.map((f) => f.id).join(',')}`),
    selection: selection.getSelection(),
    undo: history.getRulesHistory().undoStack.length,
    redo: history.getRulesHistory().redoStack.length,
  };
}

const cases: { what: string; run: () => void }[] = [
  { what: 'a template made from header bytes (selected)', run: () => void factories.createTemplateFromHeader([0xaa]) },
  { what: 'a field added (selected)', run: () => updates.addField('b', field('n', 4)) },
  { what: 'the selected field deleted (its template selected)', run: () => updates.deleteField('a', 'g') },
  { what: 'the selected template deleted (nothing selected)', run: () => updates.deleteTemplate('a') },
  { what: 'a cluster made (first member selected)', run: () => void factories.createCluster('C', 2, 8) },
  { what: 'a patch (selection kept)', run: () => updates.updateTemplate('a', { name: 'A2' }) },
  { what: 'an undo', run: () => history.undoRules() },
];

describe('an edit reaches its readers as one change', () => {
  beforeEach(() => {
    factories.addTemplates([tpl('a', 'A', { fields: [field('f', 1), field('g', 2)] }), tpl('b')]);
    updates.updateTemplate('b', { name: 'B' });
    selection.setSelection({ kind: 'field', templateId: 'a', fieldId: 'g' });
  });

  it.each(cases)('$what: a rules listener sees the whole change, once', ({ run }) => {
    const heard: ReturnType<typeof seen>[] = [];
    const off = ruleStore.subscribeRules(() => heard.push(seen()));
    run();
    off();
    expect(heard).toEqual([seen()]);
  });

  it.each(cases)('$what: a component reading rules, history and selection renders once, with all of them new', ({ run }) => {
    const rendered: ReturnType<typeof seen>[] = [];
    function Reader() {
      const rules = ruleStore.useRules();
      const h = history.useRulesHistory();
      const sel = selection.useSelection();
      rendered.push({
        ids: rules.templates.map((t) => `${t.id}:${t.fields.map((f) => f.id).join(',')}`),
        selection: sel,
        undo: h.undoStack.length,
        redo: h.redoStack.length,
      });
      return null;
    }
    m = mount(<Reader />);
    const before = rendered.length;
    act(run);
    expect(rendered.slice(before)).toEqual([seen()]);
  });

  it('the undo step is taken once, before the change, and a change that changes nothing notifies no one', () => {
    const undo = history.getRulesHistory().undoStack.length;
    const listener = vi.fn();
    ruleStore.subscribeRules(listener);
    updates.deleteTemplate('a');
    expect(history.getRulesHistory().undoStack).toHaveLength(undo + 1);
    expect(JSON.parse(history.getRulesHistory().undoStack.at(-1)!).templates.map((t: { id: string }) => t.id)).toEqual(['a', 'b']);
    updates.updateTemplate('ghost', { name: 'x' });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(history.getRulesHistory().undoStack).toHaveLength(undo + 1);
  });
});
