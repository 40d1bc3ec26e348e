// What the card settings dialog writes for an entry: the bounds of its number
// fields and the changes that touch more than one field.
import { MAX_GROUP_CHILDREN, newGroupChild, type Card, type GroupChild, type GroupChildKind } from './cardModel';
import { KEYPAD_SCRIPT_EXAMPLE } from './settingsFields';

const roundIn = (lo: number, hi: number) => (v: number) => Math.min(hi, Math.max(lo, Math.round(v)));
const atLeast = (lo: number) => (v: number) => Math.max(lo, v);

/** A step that is not above 0 becomes 1. */
export const positiveStep = (v: number): number => (v > 0 ? v : 1);

/** Bounds of the number fields, by field and, where the card types differ, by type. */
export const NUMBER_RULES = {
  freq: roundIn(20, 20000),
  durationMs: roundIn(30, 5000),
  gapMs: roundIn(30, 10000),
  decimals: (v: number) => Math.min(8, Math.max(0, v)),
  sliderInterval: atLeast(10),
  buttonInterval: atLeast(50),
  step: positiveStep,
} as const;

/** Switching between template and script; an empty keypad script gets the example. */
export function commandModePatch(card: Card, useScript: boolean): Partial<Card> {
  if (useScript && card.type === 'keypad' && !String(card.script ?? '').trim()) return { useScript, script: KEYPAD_SCRIPT_EXAMPLE };
  return { useScript };
}

const padTo = (list: readonly string[] | undefined, n: number): string[] => {
  const out = [...(list ?? [])];
  while (out.length < n) out.push('');
  return out;
};

/** A switch's position count; its templates and labels are padded, never shortened. */
export function switchPositionsPatch(card: Card, positions: number): Partial<Card> {
  return { positions, templates: padTo(card.templates, positions), labels: padTo(card.labels, positions) };
}

/** One entry of a list field changed; missing earlier entries become empty texts. */
export function listEntryPatch(list: readonly string[] | undefined, index: number, text: string): string[] {
  const out = padTo(list, index + 1);
  out[index] = text;
  return out;
}

/** A new child of a kind at the end, or null when the group is full. */
export function addGroupChild(card: Card, kind: GroupChildKind): GroupChild[] | null {
  const children = card.children ?? [];
  if (children.length >= MAX_GROUP_CHILDREN) return null;
  return [...children, newGroupChild(kind)];
}

export function updateGroupChild(card: Card, childId: string, patch: Partial<GroupChild>): GroupChild[] {
  return (card.children ?? []).map((c) => (c.id === childId ? { ...c, ...patch } : c));
}

export function removeGroupChild(card: Card, childId: string): GroupChild[] {
  return (card.children ?? []).filter((c) => c.id !== childId);
}
