// The names of user clusters and presets as the user set them, stored under
// "vs.grps"; a cluster's members are named "<name>·帧型<k>".
import { createStore, useStore } from '../../shell/store';
import { isPlainObject, plainCopy, readJson, safeKeys, writeJson } from '../../shell/storage';
import { mergeKeys } from './ruleModel';

const GROUPS_KEY = 'vs.grps';

/** Between a cluster's name and a member's number. */
export const FRAME_TYPE_MARK = '·帧型';

export interface GroupInfo {
  name: string;
  [key: string]: unknown;
}

const groups = loadGroups();
/** Counts the stored changes, so that panels showing names follow them. */
const revision = createStore(0);

/** Removes a trailing "·帧型" + digits. */
export function stripFrameTypeSuffix(name: string): string {
  return name.replace(/\s*·帧型\d+\s*$/, '');
}

function loadGroups(): Map<string, GroupInfo> {
  const out = new Map<string, GroupInfo>();
  const v = readJson<unknown>(GROUPS_KEY);
  if (!isPlainObject(v)) return out;
  for (const k of safeKeys(v)) {
    const g = v[k];
    if (isPlainObject(g)) out.set(k, { ...plainCopy(g), name: String(g.name ?? '') });
  }
  return out;
}

/** Copies of every stored name, by cluster key. */
export function groupsObject(): Record<string, GroupInfo> {
  const out: Record<string, GroupInfo> = {};
  for (const [k, g] of groups) out[k] = plainCopy(g);
  return out;
}

/** Merges the patch into the key's stored name (or {name: key}) and stores every name. */
export function setGroupInfo(key: string, patch: Partial<GroupInfo>): void {
  if (!safeKeys({ [key]: 0 }).length) return;
  groups.set(key, mergeKeys(groups.get(key) ?? { name: key }, patch));
  if (writeJson(GROUPS_KEY, groupsObject())) revision.set(revision.getSnapshot() + 1);
}

export function getGroupInfo(key: string): GroupInfo | null {
  const g = groups.get(key);
  return g ? { ...g } : null;
}

/** Adds the names of keys not known yet; known keys keep theirs. */
export function importGroups(map: Record<string, GroupInfo>): void {
  if (!isPlainObject(map)) return;
  for (const k of safeKeys(map)) {
    const g = map[k];
    if (groups.has(k) || !isPlainObject(g)) continue;
    setGroupInfo(k, { ...plainCopy(g), name: String(g.name ?? '') });
  }
}

/** How many changes were stored; panels that show cluster names subscribe with it. */
export function getGroupsRevision(): number {
  return revision.getSnapshot();
}

export function useGroupsRevision(): number {
  return useStore(revision);
}
