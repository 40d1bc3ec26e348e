// Undo and redo of the rules: the newest 50 states of the template list as
// JSON. The edit path records a step with each change (recordedStep); undo and
// redo restore templates only, never the selection.
import { createStore, setTogether, stage, useStore, type Staged } from '../../shell/store';
import { getRules, stageRules } from './rulesStore';
import { scheduleRulesSync } from './rulesSync';
import type { ParseRules } from './ruleModel';

const UNDO_LIMIT = 50;

export interface RulesHistory {
  undoStack: readonly string[];
  redoStack: readonly string[];
}

const store = createStore<RulesHistory>({ undoStack: [], redoStack: [] });

export function getRulesHistory(): RulesHistory {
  return store.getSnapshot();
}

export function useRulesHistory(): RulesHistory {
  return useStore(store);
}

/** The history with the current rules as its newest step (once: the same rules twice are one step), redo emptied. */
export function recordedStep(): RulesHistory {
  const h = store.getSnapshot();
  const json = JSON.stringify(getRules());
  if (h.undoStack[h.undoStack.length - 1] === json) return h;
  return { undoStack: [...h.undoStack, json].slice(-UNDO_LIMIT), redoStack: [] };
}

/** A new history, notified with the other parts of the same change (setTogether). */
export function stageHistory(history: RulesHistory): Staged {
  return stage(store, history);
}

function restore(text: string): ParseRules {
  return JSON.parse(text) as ParseRules;
}

export function undoRules(): void {
  const h = store.getSnapshot();
  if (!h.undoStack.length) return;
  const top = h.undoStack[h.undoStack.length - 1];
  const current = JSON.stringify(getRules());
  const undoStack = h.undoStack.slice(0, -1);
  if (top === current) {
    store.set({ ...h, undoStack });
    return;
  }
  setTogether(stageRules(restore(top)), stage(store, { undoStack, redoStack: [...h.redoStack, current] }));
  scheduleRulesSync();
}

export function redoRules(): void {
  const h = store.getSnapshot();
  if (!h.redoStack.length) return;
  const top = h.redoStack[h.redoStack.length - 1];
  const next: RulesHistory = {
    redoStack: h.redoStack.slice(0, -1),
    undoStack: [...h.undoStack, JSON.stringify(getRules())].slice(-UNDO_LIMIT),
  };
  setTogether(stageRules(restore(top)), stage(store, next));
  scheduleRulesSync();
}
