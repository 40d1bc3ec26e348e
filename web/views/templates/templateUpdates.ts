// Changes to templates already in the list: patches of a template, its
// boundary, checksum and fields, deletions (announced, and the selection
// follows), and cluster-wide switches and renames. Each goes through the edit
// path, so it is one undo step.
import { FRAME_TYPE_MARK, setGroupInfo } from './clusterNames';
import { recordedStep } from './rulesHistory';
import { findTemplate, getTemplates } from './rulesStore';
import { commitEdit, edit } from './templateEdit';
import { templateRemovals } from '../common/templateRemovals';
import { mergeKeys, type Boundary, type ChecksumCfg, type FieldDef, type FrameTemplate } from './ruleModel';

export const DEFAULT_CHECKSUM: Readonly<ChecksumCfg> = Object.freeze({
  algo: 'sum8',
  coverageStart: 0,
  coverageEnd: -1,
  endian: 'little',
});

export const mapTemplate = (id: string, fn: (t: FrameTemplate) => FrameTemplate) => (list: readonly FrameTemplate[]) =>
  list.map((t) => (t.id === id ? fn(t) : t));

const mapField = (fieldId: string, fn: (f: FieldDef) => FieldDef) => (t: FrameTemplate) => ({
  ...t,
  fields: t.fields.map((f) => (f.id === fieldId ? fn(f) : f)),
});

// a failing listener is logged by the channel and stops no deletion
function announceRemoval(tplId: string, fieldId: string | null): void {
  templateRemovals.emit({ tplId, fieldId });
}

export function deleteTemplate(id: string): void {
  announceRemoval(id, null);
  edit(
    (l) => l.filter((t) => t.id !== id),
    () => null,
  );
}

/** Replaces the whole list (a group deleted at once); plot channels and the selection stay. */
export function setTemplates(list: readonly FrameTemplate[]): void {
  edit(() => [...list]);
}

export function updateTemplate(id: string, patch: Partial<FrameTemplate>): void {
  edit(mapTemplate(id, (t) => mergeKeys(t, patch)));
}

export function updateBoundary(id: string, patch: Partial<Boundary>): void {
  edit(mapTemplate(id, (t) => ({ ...t, boundary: mergeKeys(t.boundary, patch) })));
}

/** A field discriminator replaces the template-level ones. */
export function setFieldDiscriminator(tplId: string, fieldId: string, bytes: readonly number[] | null): void {
  edit(
    mapTemplate(tplId, (t) => ({
      ...mapField(fieldId, (f) => {
        if (bytes !== null) return { ...f, disc: [...bytes] };
        const { disc: _gone, ...rest } = f;
        void _gone;
        return rest as FieldDef;
      })(t),
      boundary: { ...t.boundary, discOffset: null, discValue: null, discs: [] },
    })),
  );
}

export function updateChecksum(id: string, patch: Partial<ChecksumCfg>): void {
  if (!findTemplate(id)) return;
  edit(mapTemplate(id, (t) => ({ ...t, checksum: mergeKeys(t.checksum ?? { ...DEFAULT_CHECKSUM }, patch) })));
}

/** Appends the field as given and selects it. */
export function addField(tplId: string, field: FieldDef): void {
  edit(
    mapTemplate(tplId, (t) => ({ ...t, fields: [...t.fields, field] })),
    () => ({ kind: 'field', templateId: tplId, fieldId: field.id }),
  );
}

export function updateField(tplId: string, fieldId: string, patch: Partial<FieldDef>): void {
  edit(
    mapTemplate(
      tplId,
      mapField(fieldId, (f) => mergeKeys(f, patch)),
    ),
  );
}

export function deleteField(tplId: string, fieldId: string): void {
  announceRemoval(tplId, fieldId);
  edit(
    mapTemplate(tplId, (t) => ({ ...t, fields: t.fields.filter((f) => f.id !== fieldId) })),
    (s) => (s?.kind === 'field' && s.fieldId === fieldId ? { kind: 'template', templateId: tplId } : undefined),
  );
}

/** The cluster key this store uses: the preset key, else the user cluster key. */
function ownClusterKey(t: FrameTemplate): string | null | undefined {
  return t.presetKey || t.groupKey;
}

/** Renames a cluster; members named "<old>·帧型<k>" follow the new name. */
export function renameGroup(key: string, name: string): void {
  const members = getTemplates().filter((t) => ownClusterKey(t) === key);
  if (!members.length) {
    setGroupInfo(key, { name });
    return;
  }
  const history = recordedStep();
  setGroupInfo(key, { name });
  const templates = getTemplates().map((t) => {
    if (ownClusterKey(t) !== key || t.presetKey) return t;
    const m = /^.*·帧型(\d+)$/.exec(String(t.name ?? ''));
    return m ? { ...t, name: `${name}${FRAME_TYPE_MARK}${m[1]}` } : t;
  });
  commitEdit(history, templates);
}

/** Switches every template of the cluster; keyOf says which cluster a template is in. */
export function setGroupEnabled(key: string, enabled: boolean, keyOf: (t: FrameTemplate) => string | null): void {
  edit((l) => l.map((t) => (keyOf(t) === key ? { ...t, enabled } : t)));
}
