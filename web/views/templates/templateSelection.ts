// The template or field the panels show as selected: the template list, the
// properties editor, the legend and the frame canvas follow it. An edit that
// selects what it made, or drops what was selected, changes it together with
// the rules (stageSelection in the edit path).
import { createStore, stage, useStore, type Staged } from '../../shell/store';

export type TemplateSelection = { kind: 'template'; templateId: string } | { kind: 'field'; templateId: string; fieldId: string };

const store = createStore<TemplateSelection | null>(null);

export function getSelection(): TemplateSelection | null {
  return store.getSnapshot();
}

export function useSelection(): TemplateSelection | null {
  return useStore(store);
}

export function setSelection(selection: TemplateSelection | null): void {
  store.set(selection);
}

/** A new selection, notified with the other parts of the same change (setTogether). */
export function stageSelection(selection: TemplateSelection | null): Staged {
  return stage(store, selection);
}
