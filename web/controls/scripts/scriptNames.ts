// Which names a script receives as plain identifiers. A name that passes here
// is safe to put into a parameter list: it cannot close the list, carry code
// or hide one of the script functions.

/** The script functions, in the order they follow the entries. */
export const SCRIPT_FUNCTIONS = ['send', 'beep', 'delay_ms', 'get', 'set', 'log', 'waitParse', 'setControl', 'repeat'] as const;

// Reserved words of strict-mode async functions, and the two names strict mode forbids as parameters.
const RESERVED = new Set(
  (
    'break case catch class const continue debugger default delete do else enum export extends false finally ' +
    'for function if import in instanceof new null return super switch this throw true try typeof var void ' +
    'while with yield let static implements interface package private protected public await eval arguments'
  ).split(' '),
);

const RULE = /^[\p{L}_$][\p{L}\p{N}_$]*$/u;
// what the language takes in a name: excludes numbers such as "²" that RULE lets through
const IDENTIFIER = /^[\p{ID_Start}_$][\p{ID_Continue}$]*$/u;

export function isScriptEntryName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    RULE.test(name) &&
    IDENTIFIER.test(name) &&
    !RESERVED.has(name) &&
    !(SCRIPT_FUNCTIONS as readonly string[]).includes(name)
  );
}

export interface ScriptEntry {
  name: string;
  value: unknown;
}

/** The usable entries as parallel lists; of two entries of one name the later wins. */
export function scriptParameters(entries: readonly ScriptEntry[]): { names: string[]; values: unknown[] } {
  const byName = new Map<string, unknown>();
  for (const e of entries) {
    if (!isScriptEntryName(e.name)) continue;
    byName.delete(e.name);
    byName.set(e.name, e.value);
  }
  return { names: [...byName.keys()], values: [...byName.values()] };
}
