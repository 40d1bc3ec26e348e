// Variables: the fields of the enabled templates as named values holding the
// newest valid decoded value, plus whatever scripts set. Cards, scripts and
// send templates read them; interpolateVariables fills "{name:format}".
import { subscribeFrames, type FrameBatch } from '../../shell/ipc/channelClient';
import { pick } from '../../shell/i18n';
import { createStore, throttle, useStore } from '../../shell/store';
import { getTemplates, subscribeRules } from './rulesStore';
import type { FrameTemplate } from './ruleModel';

export interface Variable {
  name: string;
  tplId: string;
  /** the field's id; "<field id>#<n>" for a channel of a "csv" field */
  fieldId: string;
  kind: 'str' | 'num';
}

export type VariableValue = number | string;

export interface VariablesSnapshot {
  version: number;
  variables: readonly Variable[];
}

export const NOTIFY_MS = 100;

const store = createStore<VariablesSnapshot>({ version: 0, variables: [] });
let list: Variable[] = [];
let byField = new Map<string, Variable>();
const values = new Map<string, VariableValue>();
let started = false;
let builtFrom = '';
let pendingNotify = false;

/** The store's read side; its snapshot changes with every notification. */
export const variablesStore: { getSnapshot(): VariablesSnapshot; subscribe(listener: () => void): () => void } = {
  getSnapshot: store.getSnapshot,
  subscribe: store.subscribe,
};

export function useVariables(): VariablesSnapshot {
  return useStore(variablesStore);
}

function notifyNow(): void {
  store.set({ version: store.getSnapshot().version + 1, variables: list });
}

// At most one notification per 100 ms while changes keep coming, and one more after the last burst.
const later = throttle(() => {
  if (pendingNotify) {
    pendingNotify = false;
    later.schedule();
  }
  notifyNow();
}, NOTIFY_MS);

function scheduleVariablesNotify(): void {
  if (later.pending()) pendingNotify = true;
  else later.schedule();
}

/** What the variables are built from: enabled templates' fields other than headers. */
function sourceOf(templates: readonly FrameTemplate[]): string {
  return JSON.stringify(
    templates
      .filter((t) => t.enabled)
      .map((t) => [t.id, (t.fields ?? []).filter((f) => f.role !== 'header').map((f) => [f.id, f.name, f.type])]),
  );
}

function build(templates: readonly FrameTemplate[]): Variable[] {
  const out: Variable[] = [];
  const names = new Set<string>();
  for (const t of templates) {
    if (!t.enabled) continue;
    for (const f of t.fields ?? []) {
      if (f.role === 'header') continue;
      const base = String(f.name ?? '').trim() || String(f.id);
      let name = base;
      for (let k = 1; names.has(name); k++) name = `${base}_${k}`;
      names.add(name);
      out.push({ name, tplId: t.id, fieldId: f.id, kind: f.type === 'ascii' ? 'str' : 'num' });
    }
  }
  return out;
}

/**
 * Rebuilds the list when the templates it comes from changed (not on a
 * push answer or any other notice of the rules store). Values of variables
 * that stay, and values scripts set under other names, are kept.
 */
export function rebuildVariables(): void {
  const templates = getTemplates();
  const source = sourceOf(templates);
  if (source === builtFrom && started) return;
  builtFrom = source;
  const before = list;
  const next = build(templates);
  const kept = new Set(next.map((v) => `${v.name}\u0000${v.fieldId}`));
  for (const v of before) if (!kept.has(`${v.name}\u0000${v.fieldId}`)) values.delete(v.name);
  list = next;
  byField = new Map();
  for (const v of next) byField.set(v.fieldId, v);
  later.cancel();
  pendingNotify = false;
  notifyNow();
}

function takeBatch(batch: FrameBatch): void {
  if (!list.length) return;
  let changed = false;
  for (const row of batch.rows) {
    if (!row.valid) continue;
    for (const rec of row.fields) {
      let v = byField.get(rec.id);
      if (!v && rec.text === null) {
        const hash = rec.id.indexOf('#');
        const parent = hash > 0 ? byField.get(rec.id.slice(0, hash)) : undefined;
        if (parent) {
          v = { name: rec.name, tplId: parent.tplId, fieldId: rec.id, kind: 'num' };
          byField.set(rec.id, v);
          list = [...list, v];
          changed = true;
        }
      }
      if (!v) continue;
      const value: VariableValue = v.kind === 'str' ? (rec.text ?? '') : rec.value;
      if (!Object.is(values.get(v.name), value)) {
        values.set(v.name, value);
        changed = true;
      }
    }
  }
  if (changed) scheduleVariablesNotify();
}

/** Starts the variables once: follows the rules store and the decoded frames. */
export function initVariables(): void {
  if (started) return;
  rebuildVariables();
  started = true;
  subscribeRules(rebuildVariables);
  subscribeFrames(takeBatch);
}

export function subscribeVariables(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function getVariablesVersion(): number {
  return store.getSnapshot().version;
}

export function listVariables(): readonly Variable[] {
  return list;
}

export function getVariable(name: string): VariableValue | undefined {
  return values.get(name);
}

/** Stores a value under any name (scripts' `set`); listeners hear of it within 100 ms. */
export function setVariable(name: string, value: VariableValue): void {
  values.set(name, value);
  scheduleVariablesNotify();
}

/** x with n decimals, from its exact binary value, halves away from zero. */
function fixed(x: number, digits: number, name: string, format: string): string {
  if (digits > 100)
    throw new RangeError(
      pick(`变量 ${name} 的格式 ${format} 超过 100 位小数`, `The format ${format} of variable ${name} asks for more than 100 decimals`),
    );
  return x.toFixed(digits);
}

function formatValue(value: VariableValue, format: string | undefined, name: string): string {
  if (format === 'str' || typeof value === 'string') return String(value);
  const x = Number(value);
  if (format === 'd') return String(Math.round(x)); // halves toward +infinity; -0 prints as 0
  const f = format ? (/^\.(\d+)f$/.exec(format) ?? /^(\d+)$/.exec(format)) : null;
  if (f) return fixed(x, Number(f[1]), name, format!);
  return String(Number(x.toFixed(6)));
}

/**
 * Replaces every "{name}" or "{name:format}" whose name holds a value; the
 * others stay as written. Throws for a precision above 100 decimals.
 */
export function interpolateVariables(text: string): string {
  if (!text.includes('{')) return text;
  return text.replace(/\{([^{}]+)\}/g, (whole, inside: string) => {
    const parts = inside.split(':').map((p) => p.trim());
    const name = parts[0];
    if (!values.has(name)) return whole;
    return formatValue(values.get(name)!, parts[1], name);
  });
}
