// The frame templates as the page holds them, and their copy in local storage
// under "vs.rules". Panels read them here; only the edit path, the history and
// the push to the parser write them (through stageRules and setRulesSilently).
import { createStore, stage, useStore, type Staged } from '../../shell/store';
import { readJson, removeKey, writeJson } from '../../shell/storage';
import { loadStoredRules, type FrameTemplate, type ParseRules } from './ruleModel';

const RULES_KEY = 'vs.rules';

const store = createStore<ParseRules>({ templates: [] });

export function getRules(): ParseRules {
  return store.getSnapshot();
}

export function getTemplates(): readonly FrameTemplate[] {
  return store.getSnapshot().templates;
}

export function findTemplate(id: string): FrameTemplate | undefined {
  return getTemplates().find((t) => t.id === id);
}

/** Listeners run synchronously, in subscription order, after every change of the rules. */
export function subscribeRules(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useRules(): ParseRules {
  return useStore(store);
}

/** New rules, notified with the other parts of the same change (setTogether). */
export function stageRules(rules: ParseRules): Staged {
  return stage(store, rules);
}

/** Rules of the same content in a new form (loaded, normalised); readers hear of them with the next notice. */
export function setRulesSilently(rules: ParseRules): void {
  store.setSilently(rules);
}

/** A notice to every rules listener, changed or not (a push answered, the start-up done). */
export const rulesNotice: Staged = { notify: () => store.notify() };

/** The stored rules, read into shape; null when there are none, and a copy that cannot be read is dropped. */
export function loadRulesFromStorage(): ParseRules | null {
  const stored = readJson<unknown>(RULES_KEY);
  if (stored === undefined) return null;
  try {
    return loadStoredRules(stored).rules;
  } catch {
    removeKey(RULES_KEY);
    return null;
  }
}

/** Stores the rules; false when storage refuses them. */
export function storeRules(rules: ParseRules): boolean {
  return writeJson(RULES_KEY, rules);
}
