// The one way an edit of the template list lands: an undo step taken before
// it, the new list and (when the edit picks one) the new selection staged
// together and notified together, so a reader of rules and selection never
// sees one changed without the other, then a push scheduled.
import { setTogether, type Staged } from '../../shell/store';
import { recordedStep, stageHistory, type RulesHistory } from './rulesHistory';
import { getTemplates, stageRules } from './rulesStore';
import { scheduleRulesSync } from './rulesSync';
import { getSelection, stageSelection, type TemplateSelection } from './templateSelection';
import type { FrameTemplate } from './ruleModel';

/** What an edit does to the selection: the new one, or undefined to leave it. */
export type SelectionChange = (current: TemplateSelection | null) => TemplateSelection | null | undefined;

/** Selects the template an edit made. */
export const selectTemplate =
  (templateId: string): SelectionChange =>
  () => ({ kind: 'template', templateId });

/** Applies the change to the template list with an undo step; a change that changes nothing (a blur after Enter) leaves no step behind. */
export function edit(change: (templates: readonly FrameTemplate[]) => FrameTemplate[], select?: SelectionChange): void {
  const before = getTemplates();
  const templates = change(before);
  if (JSON.stringify(templates) === JSON.stringify(before)) return;
  commitEdit(recordedStep(), templates, select?.(getSelection()));
}

/** Puts an edit in place: the history taken before it, the new list, the new selection (undefined leaves it). */
export function commitEdit(history: RulesHistory, templates: FrameTemplate[], selection?: TemplateSelection | null): void {
  const changes: Staged[] = [stageRules({ templates }), stageHistory(history)];
  if (selection !== undefined) changes.push(stageSelection(selection));
  setTogether(...changes);
  scheduleRulesSync();
}
