// The rules' way to the parser: loaded from storage at start, and after every
// edit stored and handed to the parser 250 ms after the last change. A
// template the parser refuses is left out, so the others still decode; the
// refusals and the last push error are kept for the panels.
import { pick } from '../../shell/i18n';
import { invoke } from '../../shell/ipc/ipc';
import { rejectionMessage } from '../../shell/ipc/errors';
import { createStore, debounce, setTogether, stage, useStore } from '../../shell/store';
import { learnDemoRunning } from './demoSource';
import { trackInstall } from './rulesInstall';
import { getRules, loadRulesFromStorage, rulesNotice, setRulesSilently, storeRules } from './rulesStore';
import { normalizeRules, readRefusals, refusalText, type ParseRules, type RuleRefusal } from './ruleModel';

const PUSH_DELAY_MS = 250;

export interface RulesSyncState {
  syncError: string | null;
  /** templates the parser refused at the last push, by id, with the reason; the others decode */
  refusals: Readonly<Record<string, string>>;
}

const store = createStore<RulesSyncState>({ syncError: null, refusals: {} });

let started = false;
let pushSerial = 0;
const pushLater = debounce(() => void syncRules(), PUSH_DELAY_MS);

export function getRulesSync(): RulesSyncState {
  return store.getSnapshot();
}

export function useRulesSync(): RulesSyncState {
  return useStore(store);
}

/** Loads the stored rules, learns whether the demo runs, and pushes once. Later calls do nothing. */
export async function initRules(): Promise<void> {
  if (started) return;
  started = true;
  // edits of the last 250 ms before the page goes are stored, not lost
  if (typeof window !== 'undefined') window.addEventListener('pagehide', storePending);
  const stored = loadRulesFromStorage();
  if (stored) setRulesSilently(stored);
  const demo = await learnDemoRunning();
  scheduleRulesSync();
  setTogether(rulesNotice, demo);
}

function storePending(): void {
  if (!pushLater.pending()) return;
  pushLater.cancel();
  storeRules(normalizedRules());
}

export function scheduleRulesSync(): void {
  pushLater.schedule();
}

/** The current rules normalised; the rules as they are when they cannot be. */
function normalizedRules(): ParseRules {
  const current = getRules();
  try {
    return normalizeRules(current);
  } catch {
    return current;
  }
}

export const STORAGE_FAILED = () =>
  pick('模板未能写入本地存储，重启后将丢失', 'Templates could not be saved to local storage and will be lost on restart');

/** The parser's refusals of these rules; none when it cannot be asked. */
export async function askRefusals(rules: ParseRules): Promise<RuleRefusal[]> {
  try {
    return readRefusals(await invoke('parser_check_rules', { rules }));
  } catch {
    return [];
  }
}

interface PushResult {
  ok: boolean;
  error: string | null;
  refusals: Record<string, string>;
}

/**
 * Hands the rules to the parser. When it refuses them, it is asked which
 * templates it refuses and why, and the others are installed without them, so
 * one bad template never stops the rest from decoding.
 */
async function pushRules(rules: ParseRules): Promise<PushResult> {
  try {
    await trackInstall(invoke('parser_set_rules', { rules }));
    return { ok: true, error: null, refusals: {} };
  } catch (e) {
    const whole = rejectionMessage(e);
    const list = await askRefusals(rules);
    const named = list.filter((r) => r.template !== null && r.template < rules.templates.length);
    if (!named.length || named.length !== list.length) {
      return { ok: false, error: list.length ? refusalText(list[0], null) : whole, refusals: {} };
    }
    // keyed by template ids from outside: no prototype to reach
    const refusals: Record<string, string> = Object.create(null) as Record<string, string>;
    for (const r of named) {
      const t = rules.templates[r.template as number];
      refusals[t.id] = refusalText(r, String(t.name ?? ''));
    }
    const accepted = rules.templates.filter((t) => !Object.prototype.hasOwnProperty.call(refusals, t.id));
    let error = Object.values(refusals).join('；');
    try {
      await trackInstall(invoke('parser_set_rules', { rules: { templates: accepted } }));
    } catch (e2) {
      error = `${error}；${rejectionMessage(e2)}`;
    }
    return { ok: false, error, refusals };
  }
}

/**
 * One push: normalise, store, hand to the parser. Only the newest push's
 * answer sets the sync error, so a slow older answer cannot overwrite it.
 */
async function syncRules(): Promise<boolean> {
  pushLater.cancel();
  const rules = normalizedRules();
  // the same content keeps its identity, so readers comparing by identity see no change
  if (JSON.stringify(rules) !== JSON.stringify(getRules())) setRulesSilently(rules);
  const stored = storeRules(rules);
  const serial = ++pushSerial;
  const result = await pushRules(rules);
  if (serial !== pushSerial) return result.ok;
  let error = result.error;
  if (!stored) error = error ? `${error}；${STORAGE_FAILED()}` : STORAGE_FAILED();
  // the rules' listeners hear the answer too: normalised rules reach them here
  setTogether(stage(store, { syncError: error, refusals: result.refusals }), rulesNotice);
  return result.ok;
}

/** Pushes at once; true when the parser accepted the rules. */
export function syncRulesNow(): Promise<boolean> {
  return syncRules();
}
