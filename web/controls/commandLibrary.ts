// The command library as the shell uses it: groups kept in memory.
import { randomId } from '../shell/uuid';

export interface Command {
  id: string;
  name: string;
  [key: string]: unknown;
}
export interface CommandGroup {
  id: string;
  name: string;
  items: (Command | CommandGroup)[];
  [key: string]: unknown;
}

let groups: CommandGroup[] = [];

export function exportCommandGroups(): CommandGroup[] {
  return JSON.parse(JSON.stringify(groups)) as CommandGroup[];
}

/** Appends groups with new ids and the first free top-level names. */
export function importCommandGroups(list: CommandGroup[]): void {
  const names = new Set(groups.map((g) => g.name));
  const added = list.map((g) => {
    const base = String(g.name ?? '');
    let name = base;
    for (let n = 2; names.has(name); n++) name = `${base} (${n})`;
    names.add(name);
    return { ...g, id: randomId(), name };
  });
  groups = [...groups, ...added];
}
