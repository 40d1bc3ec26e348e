// The rules behind the card widgets, free of React: display conditions, the
// slider's snapping, key names, the joystick's position and the display sizes.
import { getLocale } from '../../shell/i18n';
import type { VariableValue } from '../../views/templates/variables';

export const DIRECTION_LABELS = ['上', '下', '左', '右'] as const;

export function directionLabels(): readonly string[] {
  return getLocale() === 'en' ? ['Up', 'Down', 'Left', 'Right'] : DIRECTION_LABELS;
}

/** Whether a display card is on for the variable's current value; a missing value is off. */
export function evalCondition(op: unknown, value: unknown, strValue: unknown, v: VariableValue | undefined | null): boolean {
  if (v === undefined || v === null) return false;
  const target = Number(value);
  if (op === 'eq') return typeof v === 'string' ? v === String(strValue ?? '') : Number(v) === target;
  if (op === 'ne') return typeof v === 'string' ? v !== String(strValue ?? '') : Number(v) !== target;
  const n = typeof v === 'string' ? (v.trim() === '' ? NaN : Number(v)) : v;
  if (!Number.isFinite(n)) return false;
  switch (op) {
    case 'gt':
      return n > target;
    case 'ge':
      return n >= target;
    case 'lt':
      return n < target;
    case 'le':
      return n <= target;
    default:
      return false;
  }
}

export function formatCardValue(n: number): string {
  if (Number.isInteger(n)) return String(n);
  return n.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
}

/** The value on the slider's step grid from its minimum, then limited to min..max. */
export function snapSliderValue(v: number, min: number, max: number, step: number): number {
  const st = step > 0 ? step : 1;
  const s = Number((min + Math.round((v - min) / st) * st).toFixed(6));
  return Math.min(max, Math.max(min, s));
}

export function normalizeKeyName(k: string): string {
  return k.length === 1 ? k.toLowerCase() : k;
}

const ARROWS: Record<string, string> = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' };

export function keyDisplayName(k: string): string {
  if (k === ' ') return 'Space';
  if (ARROWS[k]) return ARROWS[k];
  return k.length === 1 ? k.toUpperCase() : k;
}

export function isTextEntryTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  const tag = el.tagName;
  return (
    tag === 'INPUT' ||
    tag === 'TEXTAREA' ||
    tag === 'SELECT' ||
    el.isContentEditable === true ||
    el.getAttribute('contenteditable') === 'true'
  );
}

/**
 * Whether a window key event is left to the rest of the page: repeats, keys typed
 * into fields, and shortcuts held with Ctrl, Meta or Alt (so Ctrl+K never fires a card).
 */
export function ignoredKeyEvent(e: Pick<KeyboardEvent, 'repeat' | 'target' | 'ctrlKey' | 'metaKey' | 'altKey'>): boolean {
  return e.repeat || e.ctrlKey || e.metaKey || e.altKey || isTextEntryTarget(e.target);
}

/** Display size of an LED dot or a buzzer bell for the card's drawn size. */
export function displayDiameter(width: number, height: number): number {
  return Math.max(22, Math.min(110, Math.floor(Math.min(width - 28, height - 46))));
}

/** The stick inside the unit circle and the output it reports (up is positive). */
export function joystickPosition(
  dxFromCentre: number,
  dyFromCentre: number,
  padWidth: number,
  padHeight: number,
  range: number,
): { nx: number; ny: number; x: number; y: number } {
  let nx = dxFromCentre / (padWidth / 2);
  let ny = dyFromCentre / (padHeight / 2);
  const d = Math.hypot(nx, ny);
  if (d > 1) {
    nx /= d;
    ny /= d;
  }
  return { nx, ny, x: Math.round(nx * range) || 0, y: Math.round(-ny * range) || 0 };
}
