// Undo and redo of the template list.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endRulesPage, pushesOf, type RulesPage, rulesPage, settle, tpl } from '../../tests/rulesPage';

let ipc: RulesPage['ipc'];
let factories: RulesPage['factories'];
let history: RulesPage['history'];
let ruleStore: RulesPage['ruleStore'];
let selection: RulesPage['selection'];
let updates: RulesPage['updates'];

beforeEach(async () => {
  ({ ipc, factories, history, ruleStore, selection, updates } = await rulesPage());
});

afterEach(endRulesPage);

const templates = () => ruleStore.getTemplates();
const pushes = () => pushesOf(ipc);
/** Every store an edit may touch, to see that nothing changed. */
const snapshots = () => [ruleStore.getRules(), history.getRulesHistory(), selection.getSelection()];

describe('undo and redo', () => {
  it('keeps the newest 50 snapshots', () => {
    factories.addTemplates([tpl('a')]);
    for (let i = 0; i < 50; i++) updates.updateTemplate('a', { name: `n${i}` });
    expect(history.getRulesHistory().undoStack).toHaveLength(50);
    for (let i = 0; i < 50; i++) history.undoRules();
    expect(templates()[0].name).toBe('a');
    expect(history.getRulesHistory().redoStack).toHaveLength(50);
    const before = snapshots();
    history.undoRules();
    snapshots().forEach((s, i) => expect(s).toBe(before[i]));
    history.redoRules();
    expect(templates()[0].name).toBe('n0');
  });

  it('a commit that changes nothing records nothing, so one undo takes back the last real change', () => {
    factories.addTemplates([tpl('a')]);
    updates.updateBoundary('a', { fixedLength: 600 }); // Enter
    const depth = history.getRulesHistory().undoStack.length;
    const rules = ruleStore.getRules();
    updates.updateBoundary('a', { fixedLength: 600 }); // the blur commits the same value again
    updates.updateTemplate('ghost', { name: 'x' });
    expect(history.getRulesHistory().undoStack).toHaveLength(depth);
    expect(ruleStore.getRules()).toBe(rules);
    history.undoRules();
    expect(templates()[0].boundary.fixedLength).toBe(12);
    expect(history.getRulesHistory().redoStack).toHaveLength(1);
  });

  it('an edit after an undo empties the redo stack; undo restores templates only', () => {
    factories.addTemplates([tpl('a')]);
    updates.updateTemplate('a', { name: 'b' });
    selection.setSelection({ kind: 'template', templateId: 'zzz' });
    history.undoRules();
    expect(templates()[0].name).toBe('a');
    expect(selection.getSelection()).toEqual({ kind: 'template', templateId: 'zzz' });
    expect(history.getRulesHistory().redoStack).toHaveLength(1);
    updates.updateTemplate('a', { color: '#000000' });
    expect(history.getRulesHistory().redoStack).toEqual([]);
  });

  it('schedules a push after undo', async () => {
    factories.addTemplates([tpl('a')]);
    vi.advanceTimersByTime(250);
    history.undoRules();
    vi.advanceTimersByTime(250);
    await settle();
    expect(pushes().at(-1)!.args.rules).toEqual({ templates: [] });
  });
});
