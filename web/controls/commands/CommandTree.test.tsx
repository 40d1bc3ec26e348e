import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { mount, unmount, type Mounted } from '../../tests/render';
import { setVariable } from '../../views/templates/variables';
import { createCardActions, type CardActions } from '../cards/cardActions';
import { CommandTree } from './CommandTree';
import { COMMANDS_KEY, getCommands, reloadCommandsForTest, type CommandGroup } from './commandLibrary';
import { commandDropPosition, groupDropPosition, moveTreeNode, moveTreeNodeToTop } from './commandTreeMoves';

const cmd = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: id,
  template: '',
  sendMode: 'ascii',
  note: '',
  script: '',
  scriptEnabled: false,
  ...extra,
});

// A: [a1, S: [s1, T: [t1]]], B: [b1], C: []
const TREE = {
  groups: [
    { id: 'A', name: 'A', items: [cmd('a1'), { id: 'S', name: 'S', items: [cmd('s1'), { id: 'T', name: 'T', items: [cmd('t1')] }] }] },
    { id: 'B', name: 'B', items: [cmd('b1')] },
    { id: 'C', name: 'C', items: [] },
  ],
};

function load(tree: unknown = TREE) {
  localStorage.clear();
  localStorage.setItem(COMMANDS_KEY, JSON.stringify(tree));
  reloadCommandsForTest();
}

const shape = (list: readonly unknown[] = getCommands().groups): unknown =>
  (list as { id: string; items?: unknown[] }[]).map((n) => (n.items ? [n.id, shape(n.items)] : n.id));

beforeEach(() => load());

describe('drop positions', () => {
  it.each([
    [0, 'before'],
    [9, 'before'],
    [10, 'into'],
    [20, 'into'],
    [21, 'after'],
    [29, 'after'],
  ])('a group row of 30 px at y %i takes %s', (y, pos) => {
    expect(groupDropPosition(100 + y, 100, 30)).toBe(pos);
  });
  it.each([
    [0, 'before'],
    [15, 'before'],
    [16, 'after'],
  ])('a command row of 30 px at y %i takes %s', (y, pos) => {
    expect(commandDropPosition(100 + y, 100, 30)).toBe(pos);
  });
  it('reads a row of no height as one pixel high', () => {
    expect(groupDropPosition(105, 100, 0)).toBe('after');
  });
});

describe('moveTreeNode', () => {
  it.each<[string, string, 'before' | 'after' | 'into', unknown]>([
    [
      'C',
      'A',
      'before',
      [
        ['C', []],
        ['A', ['a1', ['S', ['s1', ['T', ['t1']]]]]],
        ['B', ['b1']],
      ],
    ],
    [
      'C',
      'A',
      'after',
      [
        ['A', ['a1', ['S', ['s1', ['T', ['t1']]]]]],
        ['C', []],
        ['B', ['b1']],
      ],
    ],
    [
      'C',
      'A',
      'into',
      [
        ['A', ['a1', ['S', ['s1', ['T', ['t1']]]], ['C', []]]],
        ['B', ['b1']],
      ],
    ],
    [
      'b1',
      'S',
      'before',
      [
        ['A', ['a1', 'b1', ['S', ['s1', ['T', ['t1']]]]]],
        ['B', []],
        ['C', []],
      ],
    ],
    [
      'b1',
      'S',
      'after',
      [
        ['A', ['a1', ['S', ['s1', ['T', ['t1']]]], 'b1']],
        ['B', []],
        ['C', []],
      ],
    ],
    [
      'b1',
      's1',
      'before',
      [
        ['A', ['a1', ['S', ['b1', 's1', ['T', ['t1']]]]]],
        ['B', []],
        ['C', []],
      ],
    ],
  ])('%s %s… %s', (node, target, pos, after) => {
    expect(moveTreeNode(node, target, pos)).toBeNull();
    expect(shape()).toEqual(after);
  });

  it.each<[string, string]>([
    ['A', 'T'],
    ['a1', 'A'],
  ])('refuses %s into %s with the subgroup text', (node, target) => {
    const before = shape();
    expect(moveTreeNode(node, target, 'into')).toBe('不能移动到自己的子分组内');
    expect(shape()).toEqual(before);
  });

  it('leaves a command dropped next to a top-level group where it was, without a text', () => {
    const before = shape();
    expect(moveTreeNode('a1', 'B', 'before')).toBeNull();
    expect(moveTreeNode('a1', 'B', 'after')).toBeNull();
    expect(shape()).toEqual(before);
  });

  it('leaves a group dropped next to its own descendant where it was', () => {
    const before = shape();
    expect(moveTreeNode('S', 't1', 'before')).toBeNull();
    expect(shape()).toEqual(before);
  });

  it('moves a nested group to the end of the top level from the empty area, and refuses a command', () => {
    expect(moveTreeNodeToTop('S')).toBeNull();
    expect(shape()).toEqual([
      ['A', ['a1']],
      ['B', ['b1']],
      ['C', []],
      ['S', ['s1', ['T', ['t1']]]],
    ]);
    expect(moveTreeNodeToTop('b1')).toBe('无法移动');
    expect(moveTreeNodeToTop('A')).toBe('无法移动');
  });
});

describe('CommandTree', () => {
  let m: Mounted | undefined;
  let actions: CardActions;
  const sent: [string, string][] = [];
  beforeEach(() => {
    sent.length = 0;
    actions = createCardActions({ sendData: async (mode, text) => void sent.push([mode, text]) });
  });
  afterEach(() => {
    if (m) unmount(m);
    m = undefined;
    actions.dispose();
  });
  const row = (id: string) => document.querySelector(`[data-node-id="${id}"]`) as HTMLElement;

  it('sends a template through the variables and leaves "%d" as written; an empty script sends the template', async () => {
    load({
      groups: [
        {
          id: 'G',
          name: 'G',
          items: [cmd('v', { template: 'SPD:{speed:d}/%d!' }), cmd('e', { template: 'E!', scriptEnabled: true, script: '' })],
        },
      ],
    });
    setVariable('speed', 12.6);
    m = mount(<CommandTree actions={actions} />);
    await act(async () => row('v').click());
    await act(async () => row('e').click());
    expect(sent).toEqual([
      ['ascii', 'SPD:13/%d!'],
      ['ascii', 'E!'],
    ]);
    expect(row('e').classList.contains('flash')).toBe(true);
  });

  it('names a new group after the number of top-level nodes', () => {
    m = mount(<CommandTree actions={actions} />);
    act(() => (document.querySelector('[data-testid="tree-add-group"]') as HTMLElement).click());
    expect(getCommands().groups.map((g: CommandGroup) => g.name)).toEqual(['A', 'B', 'C', '分组4']);
  });

  it('closes the settings dialog when its command is deleted from the menu', () => {
    m = mount(<CommandTree actions={actions} />);
    act(() => void row('b1').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(document.querySelector('[data-testid="command-settings"]')).not.toBeNull();
    expect(document.querySelector('.tree-editing')).not.toBeNull();
    act(() => void row('b1').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 })));
    act(() => (document.querySelector('[data-testid="command-menu-delete"]') as HTMLElement).click());
    expect(document.querySelector('[data-testid="command-settings"]')).toBeNull();
    expect(row('b1')).toBeNull();
  });

  it('folds a group and adds a subgroup from its add menu', () => {
    m = mount(<CommandTree actions={actions} />);
    act(() => (row('A').querySelector('.tree-fold') as HTMLElement).click());
    expect(row('a1')).toBeNull();
    act(() => (row('C').querySelector('[data-testid="tree-add"]') as HTMLElement).click());
    act(() => (document.querySelector('[data-testid="tree-add-subgroup"]') as HTMLElement).click());
    expect(getCommands().groups[2].items.map((n) => n.name)).toEqual(['子分组']);
    expect(document.querySelector('[data-testid="tree-add-menu"]')).toBeNull();
  });
});
