// What a script's setControl asks for (the window event "vs-control-trigger"): the card of that
// id, found on any page, acts as if operated, and its widget is told the very values it sends.
import { ListenerSet } from '../../shell/store';
import { controlTriggers } from '../scripts/scriptRuntime';
import type { TriggerValues } from './cardScriptRuns';
import { findCardById, updateCard, type Card } from './controlPages';
import type { SliderSends } from './sliderSends';
import { wholeIn } from './templateSends';

/** A card's values as a script's setControl set them. */
export interface ScriptSet {
  cardId: string;
  values: TriggerValues;
}

type TriggerCard = (card: Card, values?: TriggerValues, force?: boolean) => Promise<void>;

/** Listens until dispose(). */
export function listenControlTriggers(triggerCard: TriggerCard, sliders: SliderSends) {
  const scriptSets = new ListenerSet<ScriptSet>();

  /** The card's widget shows the very values the trigger sends. */
  function triggerSet(card: Card, values: TriggerValues, force = false): Promise<void> {
    scriptSets.notify({ cardId: card.id, values });
    return triggerCard(card, values, force);
  }

  function onControlTrigger(detail: unknown): Promise<void> {
    const d = (detail ?? {}) as { cardId?: unknown; value?: unknown };
    if (typeof d.cardId !== 'string' || !d.cardId) return Promise.resolve();
    const hit = findCardById(d.cardId);
    if (!hit) return Promise.resolve();
    const card = hit.card;
    switch (card.type) {
      case 'button':
        return triggerCard(card);
      case 'switch': {
        const state = wholeIn(d.value, 0, (card.positions ?? 2) - 1);
        if (card.state !== state) updateCard(hit.pageId, card.id, { state });
        return triggerCard({ ...card, state }, { state });
      }
      case 'slider': {
        const v = Number(d.value);
        sliders.setValue(card, v);
        updateCard(hit.pageId, card.id, { defaultValue: v });
        return triggerSet(card, { value: v }, true);
      }
      case 'keypad':
        return triggerSet(card, { dir: wholeIn(d.value, 0, 3), phase: 'press' });
      case 'keymon':
        return triggerSet(card, { phase: 'press' });
      default:
        return Promise.resolve();
    }
  }

  const dispose = controlTriggers.subscribe((detail) => void onControlTrigger(detail));
  return { onControlTrigger, subscribeScriptSets: (listener: (set: ScriptSet) => void) => scriptSets.add(listener), dispose };
}
