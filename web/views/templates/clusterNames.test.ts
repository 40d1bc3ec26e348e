// Cluster names, renames and cluster-wide switches.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { field } from '../../tests/templateFixtures';
import { endRulesPage, rulesPage, type RulesPage, tpl } from '../../tests/rulesPage';

let clusters: RulesPage['clusters'];
let exporting: RulesPage['exporting'];
let factories: RulesPage['factories'];
let history: RulesPage['history'];
let ruleStore: RulesPage['ruleStore'];
let updates: RulesPage['updates'];

beforeEach(async () => {
  ({ clusters, exporting, factories, history, ruleStore, updates } = await rulesPage());
});

afterEach(endRulesPage);

const templates = () => ruleStore.getTemplates();

describe('clusters', () => {
  it('stores names under vs.grps and counts each stored change', () => {
    clusters.setGroupInfo('k', {});
    expect(clusters.getGroupInfo('k')).toEqual({ name: 'k' });
    clusters.setGroupInfo('k', { name: 'K' });
    expect(JSON.parse(localStorage.getItem('vs.grps')!)).toEqual({ k: { name: 'K' } });
    expect(clusters.getGroupsRevision()).toBe(2);
    clusters.importGroups({ k: { name: 'other' }, j: { name: 'J' } });
    expect(clusters.getGroupInfo('k')).toEqual({ name: 'K' });
    expect(exporting.exportTemplatesData().groups).toEqual({ k: { name: 'K' }, j: { name: 'J' } });
  });

  it('keeps a name in memory when storage refuses it', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    clusters.setGroupInfo('k', { name: 'K' });
    expect(clusters.getGroupInfo('k')).toEqual({ name: 'K' });
    expect(clusters.getGroupsRevision()).toBe(0);
  });

  it.each([
    { what: 'not an object', text: '[1,2]', want: null },
    { what: 'unreadable', text: '{', want: null },
    { what: 'with a prototype key', text: '{"__proto__":{"name":"x"},"a":{"name":"A"}}', want: { name: 'A' } },
  ])('loads stored names $what', async ({ text, want }) => {
    localStorage.setItem('vs.grps', text);
    vi.resetModules();
    clusters = await import('./clusterNames');
    expect(clusters.getGroupInfo('a')).toEqual(want);
    expect(clusters.getGroupInfo('__proto__')).toBeNull();
  });

  it('renaming renames numbered members of the cluster; undo brings the old names back, not the stored name', () => {
    const first = factories.createCluster('Old', 2, 8);
    const key = templates()[0].groupKey!;
    factories.addTemplates([tpl('p', 'Old·帧型9', { groupKey: key, presetKey: 'wit-imu' }), tpl('q', 'free', { groupKey: key })]);
    updates.renameGroup(key, 'New');
    expect(templates().map((t) => t.name)).toEqual(['New·帧型1', 'New·帧型2', 'Old·帧型9', 'free']);
    expect(clusters.getGroupInfo(key)).toEqual({ name: 'New' });
    history.undoRules();
    expect(templates()[0].name).toBe('Old·帧型1');
    expect(clusters.getGroupInfo(key)).toEqual({ name: 'New' });
    expect(first).toBe(templates()[0].id);
  });

  it('renaming an empty cluster only stores the name', () => {
    updates.renameGroup('nobody', 'N');
    expect(clusters.getGroupInfo('nobody')).toEqual({ name: 'N' });
    expect(history.getRulesHistory().undoStack).toEqual([]);
  });

  it('switches every template the key function places in the cluster', () => {
    factories.addTemplates([tpl('a', 'A', { groupKey: 'g' }), tpl('b', 'B'), tpl('c', 'C', { groupKey: 'g' })]);
    updates.setGroupEnabled('g', false, (t) => (t.groupKey as string) ?? t.id);
    expect(templates().map((t) => t.enabled)).toEqual([false, true, false]);
  });

  it('exports deep copies', () => {
    factories.addTemplates([tpl('a', 'A', { fields: [field('f', 1)] })]);
    const out = exporting.exportTemplatesData();
    out.templates[0].fields[0].offset = 99;
    expect(templates()[0].fields[0].offset).toBe(1);
  });
});
