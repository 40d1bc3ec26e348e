// Scripts that arrived from outside (an imported file, the assistant) and have
// not yet been shown to the user. Their first run asks first; the list is kept
// under "vs.scriptReview" so that a restart does not skip the question.
import { cyrb53 } from '../../shell/common/textHash';
import { readJson, removeKey, writeJson } from '../../shell/storage';

export const SCRIPT_REVIEW_KEY = 'vs.scriptReview';
const LIMIT = 500;

/** A short fingerprint of a script text (53-bit string hash). */
export function scriptFingerprint(script: string): string {
  return cyrb53(script, script.length).toString(36);
}

function load(): string[] {
  const v = readJson<unknown>(SCRIPT_REVIEW_KEY);
  if (v === undefined) return [];
  if (!Array.isArray(v) || !v.every((x) => typeof x === 'string')) {
    removeKey(SCRIPT_REVIEW_KEY);
    return [];
  }
  return v;
}

/** Marks scripts from outside so that their first run asks; empty texts need no question. */
export function markScriptsForReview(scripts: readonly unknown[]): void {
  const list = load();
  const seen = new Set(list);
  for (const s of scripts) {
    if (typeof s !== 'string' || !s.trim()) continue;
    const f = scriptFingerprint(s);
    if (!seen.has(f)) {
      seen.add(f);
      list.push(f);
    }
  }
  writeJson(SCRIPT_REVIEW_KEY, list.slice(-LIMIT));
}

export function needsReview(script: string): boolean {
  return load().includes(scriptFingerprint(script));
}

/** The user has seen and accepted the script. */
export function markScriptReviewed(script: string): void {
  const f = scriptFingerprint(script);
  const list = load();
  if (list.includes(f))
    writeJson(
      SCRIPT_REVIEW_KEY,
      list.filter((x) => x !== f),
    );
}
