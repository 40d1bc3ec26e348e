// A slider card's sends: its current value, the send interval of a continuous slider (values
// within it collapse to the newest, which goes out when the interval has passed, with the card
// as it is then), and a forced send (release, "立即发送", setControl) that ends the interval.
import type { CardSender } from './cardSender';
import { findCardById, type Card } from './controlPages';
import { dropPending, newThrottle, throttleSend, type Throttle } from './sendThrottle';
import { formatCardTemplate } from './sendTemplates';

export function createSliderSends(sender: CardSender, now: () => number) {
  const values = new Map<string, number>();
  const throttles = new Map<string, Throttle<number>>();
  let disposed = false;

  const currentValue = (card: Card) => values.get(card.id) ?? card.defaultValue ?? 50;
  const setValue = (card: Card, v: number) => values.set(card.id, v);

  function throttleOf(card: Card): Throttle<number> {
    let t = throttles.get(card.id);
    if (!t) {
      t = newThrottle<number>();
      throttles.set(card.id, t);
    }
    return t;
  }

  function send(card: Card, v: number): Promise<boolean> {
    return sender.sendBuilt(
      card.sendMode,
      sender.build(card.template, (t) => formatCardTemplate(t, v, String(card.sendMode))),
    );
  }

  /** At once; once it went out, no value that waited for the interval follows it. */
  async function sendForced(card: Card, v: number): Promise<void> {
    if (!(await send(card, v))) return;
    const t = throttles.get(card.id);
    if (!t) return;
    t.last = now();
    dropPending(t);
  }

  function sendThrottled(card: Card, v: number): void {
    // a value that waited goes out with the card as it is then (an edit may have come meanwhile)
    const sendNow = (x: number) => {
      const current = findCardById(card.id)?.card;
      if (current) void send(current, x);
    };
    throttleSend(throttleOf(card), v, Number(card.minIntervalMs ?? 50), now, sendNow, !disposed);
  }

  /** A card that went away takes its waiting value with it. */
  function dropGone(): void {
    for (const [cardId, t] of throttles) {
      if (findCardById(cardId)) continue;
      dropPending(t);
      throttles.delete(cardId);
    }
  }

  function dispose(): void {
    disposed = true;
    for (const t of throttles.values()) dropPending(t);
    throttles.clear();
  }

  return { currentValue, setValue, sendThrottled, sendForced, dropGone, dispose };
}

export type SliderSends = ReturnType<typeof createSliderSends>;
