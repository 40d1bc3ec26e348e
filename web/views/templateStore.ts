// The template store as the shell uses it: loads "vs.rules" and hands the
// rules to the parser once at start; templates and groups kept in memory.
import { invoke } from '../shell/ipc';
import { isPlainObject, readJson, removeKey, writeJson } from '../shell/storage';

export const RULES_KEY = 'vs.rules';
const PUSH_DELAY_MS = 250;

export type FrameTemplate = Record<string, unknown> & { id?: string; name?: string; presetKey?: string };
export interface ClusterName {
  name: string;
}

let templates: FrameTemplate[] = [];
let groups: Record<string, ClusterName> = {};
let selectedId: string | null = null;
let started = false;
let pushTimer: ReturnType<typeof setTimeout> | null = null;

function schedulePush(): void {
  if (pushTimer !== null) clearTimeout(pushTimer);
  pushTimer = setTimeout(() => {
    pushTimer = null;
    const rules = { templates };
    writeJson(RULES_KEY, rules);
    invoke('parser_set_rules', { rules }).catch((e) => console.error('parser_set_rules', e));
  }, PUSH_DELAY_MS);
}

/** Starts the store once: stored rules are read and pushed to the parser 250 ms later. */
export function initRules(): void {
  if (started) return;
  started = true;
  const stored = readJson<unknown>(RULES_KEY);
  let found = false;
  if (stored !== undefined) {
    if (isPlainObject(stored) && Array.isArray(stored.templates)) {
      templates = stored.templates.filter(isPlainObject) as FrameTemplate[];
      found = true;
    } else removeKey(RULES_KEY);
  }
  invoke<boolean>('demo_running').catch(() => false);
  if (found) schedulePush();
}

function deepCopy<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

export function exportTemplatesData(): { templates: FrameTemplate[]; groups: Record<string, ClusterName> } {
  return { templates: deepCopy(templates), groups: deepCopy(groups) };
}

/** Adds the cluster keys not known yet; known keys keep their names. */
export function importGroups(map: Record<string, ClusterName>): void {
  const next = { ...groups };
  for (const [k, v] of Object.entries(map ?? {})) {
    if (k === '__proto__' || k in next) continue;
    next[k] = { name: String(v?.name ?? '') };
  }
  groups = next;
}

export function addTemplates(list: FrameTemplate[], presetKey?: string): void {
  if (!list.length) return;
  const names = new Set(templates.map((t) => String(t.name ?? '')));
  const added = list.map((t) => {
    const copy: FrameTemplate = { ...t };
    if (presetKey) copy.presetKey = presetKey;
    const base = String(copy.name ?? '');
    if (names.has(base)) {
      let n = 2;
      while (names.has(`${base} (${n})`)) n++;
      copy.name = `${base} (${n})`;
    }
    names.add(String(copy.name ?? ''));
    return copy;
  });
  templates = [...templates, ...added];
  selectedId = (added[added.length - 1].id as string | undefined) ?? null;
  schedulePush();
}

export function getTemplates(): readonly FrameTemplate[] {
  return templates;
}

export function getSelectedTemplateId(): string | null {
  return selectedId;
}
