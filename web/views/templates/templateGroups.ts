// How the templates panel lists templates: grouped by cluster, the current one,
// a group's frame counts and a cluster's export file.
import type { FrameStats } from '../frames/frameStats';
import { clusterKeyOf } from './presets';
import { getGroupInfo } from './clusterNames';
import type { FrameTemplate } from './ruleModel';
import type { TemplateSelection } from './templateSelection';

export const TEMPLATES_KIND = 'velkor-templates';

/** The group a template is listed in: its cluster, else its own id. */
export const groupKeyOf = (t: FrameTemplate): string => clusterKeyOf(t) ?? t.id;

export interface TemplateGroup {
  key: string;
  members: FrameTemplate[];
}

/** Groups in order of first appearance; members keep their list order. */
export function groupTemplates(list: readonly FrameTemplate[]): TemplateGroup[] {
  const byKey = new Map<string, TemplateGroup>();
  for (const t of list) {
    const key = groupKeyOf(t);
    let g = byKey.get(key);
    if (!g) byKey.set(key, (g = { key, members: [] }));
    g.members.push(t);
  }
  return [...byKey.values()];
}

/** The template the panel calls current: the selection's, else the first. */
export function currentTemplate(list: readonly FrameTemplate[], selection: TemplateSelection | null): FrameTemplate | null {
  const id = selection?.templateId;
  return (id ? list.find((t) => t.id === id) : undefined) ?? list[0] ?? null;
}

/** The member a click on a group selects: the first enabled one, else the first. */
export const firstEnabledOr = (members: readonly FrameTemplate[]): string => (members.find((m) => m.enabled) ?? members[0]).id;

/** The frames decoded and refused by a group's members together. */
export function countsOf(stats: FrameStats['tplStats'], members: readonly FrameTemplate[]): { ok: number; err: number } {
  let ok = 0;
  let err = 0;
  for (const m of members) {
    ok += stats[m.id]?.ok ?? 0;
    err += stats[m.id]?.err ?? 0;
  }
  return { ok, err };
}

/** The export file of one cluster: the members as they are and the cluster's stored name. */
export function clusterExportText(key: string, members: readonly FrameTemplate[]): string {
  const info = getGroupInfo(key);
  const data = { templates: members, groups: info ? { [key]: info } : {} };
  return JSON.stringify({ kind: TEMPLATES_KIND, version: 1, data }, null, 2);
}
