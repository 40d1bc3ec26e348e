import { beforeEach, describe, expect, it } from 'vitest';
import {
  addCommand,
  addCommandGroup,
  commandParentId,
  COMMANDS_KEY,
  exportCommandGroups,
  findCommand,
  flattenCommands,
  getCommands,
  importCommandGroups,
  moveCommandNode,
  reloadCommandsForTest,
  removeCommandNode,
  type CommandGroup,
} from './commandLibrary';
import { needsReview } from '../scripts/scriptReview';

const load = (value: unknown) => {
  localStorage.clear();
  if (value !== undefined) localStorage.setItem(COMMANDS_KEY, typeof value === 'string' ? value : JSON.stringify(value));
  reloadCommandsForTest();
};

const names = (list: readonly { name: string; items?: unknown }[] = getCommands().groups): unknown =>
  list.map((n) => (Array.isArray(n.items) ? [n.name, names(n.items as CommandGroup[])] : n.name));

// A: [a1, a2, S: [s1]], B: []
const TREE = {
  groups: [
    {
      id: 'A',
      name: 'A',
      items: [
        { id: 'a1', name: 'a1' },
        { id: 'a2', name: 'a2' },
        { id: 'S', name: 'S', items: [{ id: 's1', name: 's1' }] },
      ],
    },
    { id: 'B', name: 'B', items: [] },
  ],
};

beforeEach(() => load(TREE));

describe('loading', () => {
  it.each([
    ['nothing', undefined, [['示例分组', ['复位', '设速度']]], false],
    ['no groups key', { other: 1 }, [['示例分组', ['复位', '设速度']]], true],
    ['an empty group list', { groups: [] }, [], true],
    ['not JSON', '{', [['示例分组', ['复位', '设速度']]], false],
    ['a top-level entry that is not an object', { groups: [3] }, [['示例分组', ['复位', '设速度']]], false],
  ])('%s', (_what, value, want, kept) => {
    load(value);
    expect(names()).toEqual(want);
    expect(localStorage.getItem(COMMANDS_KEY) !== null).toBe(kept);
  });

  it('fills the defaults of commands and groups', () => {
    load({ groups: [{ items: [{}, { items: [] }] }] });
    const g = getCommands().groups[0];
    expect(g.name).toBe('分组');
    expect(g.items[0]).toMatchObject({ name: '命令', template: '', sendMode: 'ascii', note: '', script: '', scriptEnabled: false });
    expect(g.items[1]).toMatchObject({ name: '分组', items: [] });
  });
});

describe('tree edits', () => {
  it('names a new command by the number of entries, subgroups counted', () => {
    const id = addCommand('A')!;
    expect(findCommand(id)!.name).toBe('命令4');
    expect(addCommand('nope')).toBeNull();
  });

  it('adds groups at the top or inside a group, and nothing for an unknown parent', () => {
    addCommandGroup('T');
    addCommandGroup('U', 'S');
    addCommandGroup('V', 'nope');
    expect(names()).toEqual([
      ['A', ['a1', 'a2', ['S', ['s1', ['U', []]]]]],
      ['B', []],
      ['T', []],
    ]);
  });

  it('removes a group with everything below it', () => {
    removeCommandNode('A');
    expect(flattenCommands()).toEqual([]);
  });

  it("tells a node's parent", () => {
    expect([commandParentId('s1'), commandParentId('A'), commandParentId('x')]).toEqual(['S', null, undefined]);
  });

  it('flattens in tree order with depths', () => {
    expect(flattenCommands().map((e) => [e.item.name, e.depth])).toEqual([
      ['a1', 1],
      ['a2', 1],
      ['s1', 2],
    ]);
  });
});

describe('moveCommandNode', () => {
  it.each<[string, [string, string | null, string?, boolean?], boolean, unknown]>([
    ['onto itself', ['A', 'A'], false, null],
    ['a group into its own subgroup', ['A', 'S'], false, null],
    ['a node that is not there', ['zz', 'B'], false, null],
    ['into a group that is not there', ['a1', 'zz'], false, null],
    ['a command to the top level', ['a1', null], false, null],
    ['into its own parent without an anchor', ['a1', 'A'], false, null],
    [
      'before an anchor that stood after it',
      ['a1', 'A', 'S', true],
      true,
      [
        ['A', ['a2', 'a1', ['S', ['s1']]]],
        ['B', []],
      ],
    ],
    [
      'after an anchor',
      ['a1', 'A', 'a2', false],
      true,
      [
        ['A', ['a2', 'a1', ['S', ['s1']]]],
        ['B', []],
      ],
    ],
    [
      'into another group, anchor missing means the end',
      ['s1', 'A', 'zz'],
      true,
      [
        ['A', ['a1', 'a2', ['S', []], 's1']],
        ['B', []],
      ],
    ],
    [
      'a subgroup to the top level',
      ['S', null],
      true,
      [
        ['A', ['a1', 'a2']],
        ['B', []],
        ['S', ['s1']],
      ],
    ],
    [
      'a group before a top-level anchor',
      ['B', null, 'A', true],
      true,
      [
        ['B', []],
        ['A', ['a1', 'a2', ['S', ['s1']]]],
      ],
    ],
  ])('%s', (_what, args, ok, tree) => {
    const before = getCommands();
    expect(moveCommandNode(...args)).toBe(ok);
    if (ok) expect(names()).toEqual(tree);
    else expect(getCommands()).toBe(before);
  });
});

describe('import', () => {
  it('tells taken names apart and gives every node a fresh id', () => {
    load(undefined);
    const file = [{ name: '示例分组', items: [{ id: 'c', name: 'x' }] }, { name: 'N' }, { name: 'N' }];
    importCommandGroups(file);
    importCommandGroups(file);
    expect(getCommands().groups.map((g) => g.name)).toEqual(['示例分组', '示例分组 (2)', 'N', 'N (2)', '示例分组 (3)', 'N (3)', 'N (4)']);
    const ids = flattenCommands().map((e) => e.item.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).not.toContain('c');
    expect(getCommands().groups[2].items).toEqual([]);
  });

  it('exports a deep copy, and marks imported scripts for a question', () => {
    const out = exportCommandGroups();
    out[0].name = 'changed';
    expect(getCommands().groups[0].name).toBe('A');
    importCommandGroups([{ name: 'G', items: [{ script: 'log(1)', scriptEnabled: true }] }]);
    expect(needsReview('log(1)')).toBe(true);
  });
});
