// The command library: saved send commands in groups that nest, groups only at
// the top. Changes notify at once and are written to "vs.commands" 250 ms after
// the last one.
import { createStore, debounce, useStore } from '../../shell/store';
import { isPlainObject, readJson, removeKey, writeJson } from '../../shell/storage';
import { randomId } from '../../shell/uuid';
import { markScriptsForReview } from '../scripts/scriptReview';

export const COMMANDS_KEY = 'vs.commands';
export const SAVE_DELAY_MS = 250;

export interface Command {
  id: string;
  name: string;
  template: string;
  sendMode: string;
  note: string;
  script: string;
  scriptEnabled: boolean;
}

export interface CommandGroup {
  id: string;
  name: string;
  items: CommandNode[];
}

export type CommandNode = Command | CommandGroup;

export interface CommandsState {
  groups: CommandGroup[];
}

export function isCommandGroup(node: unknown): node is CommandGroup {
  return isPlainObject(node) && 'items' in node;
}

class BadStoredCommands extends Error {}

const str = (v: unknown, d: string) => (v === undefined || v === null ? d : String(v));
const idOf = (v: unknown) => (typeof v === 'string' && v ? v : randomId());

function readCommand(raw: Record<string, unknown>): Command {
  return {
    id: idOf(raw.id),
    name: str(raw.name, '命令'),
    template: str(raw.template, ''),
    sendMode: raw.sendMode === undefined ? 'ascii' : (raw.sendMode as string),
    note: str(raw.note, ''),
    script: str(raw.script, ''),
    scriptEnabled: Boolean(raw.scriptEnabled),
  };
}

function readGroup(raw: unknown): CommandGroup {
  if (!isPlainObject(raw)) throw new BadStoredCommands();
  const items = Array.isArray(raw.items) ? raw.items : [];
  return { id: idOf(raw.id), name: str(raw.name, '分组'), items: items.map(normalizeCommandNode) };
}

/** A stored node: an entry with `items` is a group (read recursively), any other a command. */
export function normalizeCommandNode(raw: unknown): CommandNode {
  if (!isPlainObject(raw)) throw new BadStoredCommands();
  return 'items' in raw ? readGroup(raw) : readCommand(raw);
}

function defaultLibrary(): CommandsState {
  const cmd = (name: string, template: string, note: string) => readCommand({ name, template, note, sendMode: 'ascii' });
  return {
    groups: [
      {
        id: randomId(),
        name: '示例分组',
        items: [cmd('复位', 'RST!', '下位机复位'), cmd('设速度', 'SPD:%d!', '%d 会被替换为整数')],
      },
    ],
  };
}

export function loadCommands(): CommandsState {
  const stored = readJson<unknown>(COMMANDS_KEY);
  if (stored === undefined) return defaultLibrary();
  try {
    if (!isPlainObject(stored)) throw new BadStoredCommands();
    if (!('groups' in stored)) return defaultLibrary();
    if (!Array.isArray(stored.groups)) throw new BadStoredCommands();
    return { groups: stored.groups.map(readGroup) };
  } catch {
    removeKey(COMMANDS_KEY);
    return defaultLibrary();
  }
}

const store = createStore<CommandsState>(loadCommands());
const save = debounce(() => writeJson(COMMANDS_KEY, store.getSnapshot()), SAVE_DELAY_MS);

export function commitCommands(groups: CommandGroup[]): void {
  store.set({ groups });
  save.schedule();
}

export const commandsStore = {
  getSnapshot: (): CommandsState => store.getSnapshot(),
  subscribe: (listener: () => void): (() => void) => store.subscribe(listener),
};

export function getCommands(): CommandsState {
  return store.getSnapshot();
}

export function subscribeCommands(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useCommands(): CommandsState {
  return useStore(store);
}

/** The node's list and position, depth-first; parent null at the top level. */
function locate(
  list: CommandNode[],
  id: string,
  parent: CommandGroup | null = null,
): { list: CommandNode[]; index: number; parent: CommandGroup | null } | null {
  for (let i = 0; i < list.length; i++) {
    const n = list[i];
    if (n.id === id) return { list, index: i, parent };
    if (isCommandGroup(n)) {
      const hit = locate(n.items, id, n);
      if (hit) return hit;
    }
  }
  return null;
}

function cloneGroups(): CommandGroup[] {
  return structuredClone(store.getSnapshot().groups);
}

/** Edits a copy of the library; fn returns false to leave everything unchanged. */
function edit(fn: (groups: CommandGroup[]) => boolean): boolean {
  const groups = cloneGroups();
  if (!fn(groups)) return false;
  commitCommands(groups);
  return true;
}

export function addCommandGroup(name: string, parentId?: string | null): void {
  const group: CommandGroup = { id: randomId(), name, items: [] };
  edit((groups) => {
    if (parentId === undefined || parentId === null) {
      groups.push(group);
      return true;
    }
    const hit = locate(groups, parentId);
    const parent = hit?.list[hit.index];
    if (!isCommandGroup(parent)) return false;
    parent.items.push(group);
    return true;
  });
}

export function renameCommandGroup(id: string, name: string): void {
  edit((groups) => {
    const hit = locate(groups, id);
    if (!hit) return false;
    hit.list[hit.index].name = name;
    return true;
  });
}

export function removeCommandNode(id: string): void {
  edit((groups) => {
    const hit = locate(groups, id);
    if (!hit) return false;
    hit.list.splice(hit.index, 1);
    return true;
  });
}

/** Appends "命令<n>" to a group; returns the new id, or null for an unknown group. */
export function addCommand(groupId: string): string | null {
  let id: string | null = null;
  edit((groups) => {
    const hit = locate(groups, groupId);
    const group = hit?.list[hit.index];
    if (!isCommandGroup(group)) return false;
    const cmd = readCommand({ name: `命令${group.items.length + 1}` });
    group.items.push(cmd);
    id = cmd.id;
    return true;
  });
  return id;
}

export function updateCommand(id: string, patch: Partial<Command>): void {
  edit((groups) => {
    const hit = locate(groups, id);
    const node = hit?.list[hit.index];
    if (!hit || !node || isCommandGroup(node)) return false;
    hit.list[hit.index] = { ...node, ...patch, id: node.id };
    return true;
  });
}

export function findCommand(id: string): Command | null {
  const hit = locate(store.getSnapshot().groups, id);
  const node = hit?.list[hit.index];
  return node && !isCommandGroup(node) ? node : null;
}

/** The id of the node's group, null at the top level, undefined when the node is not found. */
export function commandParentId(id: string): string | null | undefined {
  const hit = locate(store.getSnapshot().groups, id);
  if (!hit) return undefined;
  return hit.parent ? hit.parent.id : null;
}

function contains(group: CommandGroup, id: string): boolean {
  return group.items.some((n) => n.id === id || (isCommandGroup(n) && contains(n, id)));
}

/**
 * Moves a node into a group (or the top level for null): at the end, or next
 * to an anchor of that list. False when refused or when nothing would change.
 */
export function moveCommandNode(id: string, target: string | null, anchor?: string | null, before?: boolean): boolean {
  return edit((groups) => {
    if (id === target) return false;
    const from = locate(groups, id);
    if (!from) return false;
    const node = from.list[from.index];
    let dest: CommandNode[] = groups;
    if (target !== null) {
      const hit = locate(groups, target);
      const group = hit?.list[hit.index];
      if (!isCommandGroup(group)) return false;
      if (isCommandGroup(node) && contains(node, target)) return false;
      dest = group.items;
    } else if (!isCommandGroup(node)) return false;
    if (from.list === dest && (anchor === undefined || anchor === null)) return false;
    from.list.splice(from.index, 1);
    const at = anchor === undefined || anchor === null ? -1 : dest.findIndex((n) => n.id === anchor);
    if (at < 0) dest.push(node);
    else dest.splice(before ? at : at + 1, 0, node);
    return true;
  });
}

/** Every command in tree order with the number of groups above it. */
export function flattenCommands(library: CommandsState = store.getSnapshot()): { item: Command; depth: number }[] {
  const out: { item: Command; depth: number }[] = [];
  const walk = (list: CommandNode[], depth: number) => {
    for (const n of list) {
      if (isCommandGroup(n)) walk(n.items, depth + 1);
      else out.push({ item: n, depth });
    }
  };
  walk(library.groups, 0);
  return out;
}

export function exportCommandGroups(): CommandGroup[] {
  return cloneGroups();
}

function freshIds(node: CommandNode): CommandNode {
  return isCommandGroup(node) ? { ...node, id: randomId(), items: node.items.map(freshIds) } : { ...node, id: randomId() };
}

function scriptsOf(node: CommandNode): string[] {
  return isCommandGroup(node) ? node.items.flatMap(scriptsOf) : [node.script];
}

/**
 * Appends groups read like stored ones, every node with a fresh id and each
 * taken top-level name told apart as "<name> (<n>)". Entries that are not
 * objects are skipped. Their scripts ask before their first run.
 */
export function importCommandGroups(list: readonly unknown[]): void {
  const taken = new Set(store.getSnapshot().groups.map((g) => g.name));
  const added: CommandGroup[] = [];
  for (const raw of list) {
    if (!isPlainObject(raw)) continue;
    const group = freshIds(readGroup(raw)) as CommandGroup;
    let name = group.name;
    for (let n = 2; taken.has(name); n++) name = `${group.name} (${n})`;
    taken.add(name);
    added.push({ ...group, name });
  }
  markScriptsForReview(added.flatMap(scriptsOf));
  commitCommands([...cloneGroups(), ...added]);
}

/** Test hook: reloads from storage without writing. */
export function reloadCommandsForTest(): void {
  save.cancel();
  store.set(loadCommands());
}

export function flushCommands(): void {
  save.flush();
}
