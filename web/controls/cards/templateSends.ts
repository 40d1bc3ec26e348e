// Template mode: the text each card type builds from its templates and the trigger values (a
// continuous slider's through its send interval), and a group card's children, which never run
// scripts and all send with the group's mode.
import type { CardSender } from './cardSender';
import type { TriggerValues } from './cardScriptRuns';
import type { Card, GroupChild } from './controlPages';
import { formatCardTemplate, formatJoystickTemplate } from './sendTemplates';
import type { SliderSends } from './sliderSends';

/** A trigger value read as a whole number in lo … hi (lo when it is none). */
export const wholeIn = (v: unknown, lo: number, hi: number) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : lo;
};

export function createTemplateSends(sender: CardSender, sliders: SliderSends) {
  const { build, sendBuilt } = sender;

  /** One action of a card in template mode; force sends a slider at once, past its interval. */
  async function sendCard(card: Card, values: TriggerValues, force: boolean): Promise<void> {
    switch (card.type) {
      case 'slider': {
        const v = values.value !== undefined ? Number(values.value) : sliders.currentValue(card);
        if (!force && card.sendTrigger === 'continuous') sliders.sendThrottled(card, v);
        else await sliders.sendForced(card, v);
        return;
      }
      case 'button':
        await sendBuilt(card.sendMode, build(card.template));
        return;
      case 'switch': {
        const pos = values.state !== undefined ? Number(values.state) : (card.state ?? 0);
        await sendBuilt(card.sendMode, build(card.templates?.[pos] ?? ''));
        return;
      }
      case 'joystick': {
        const x = Number(values.x ?? 0);
        const y = Number(values.y ?? 0);
        await sendBuilt(
          card.sendMode,
          build(card.template, (t) => formatJoystickTemplate(t, x, y, String(card.sendMode))),
        );
        return;
      }
      case 'keypad': {
        const dir = wholeIn(values.dir ?? 0, 0, 3);
        const list = values.phase === 'release' ? card.releaseTemplates : card.templates;
        const template = list?.[dir] ?? '';
        if (template) await sendBuilt(card.sendMode, build(template));
        return;
      }
      case 'keymon': {
        const template = values.phase === 'release' ? card.releaseTemplate : card.template;
        if (template) await sendBuilt(card.sendMode, build(template));
        return;
      }
      default:
        return;
    }
  }

  async function sendGroupChild(group: Card, child: GroupChild, values: TriggerValues = {}): Promise<void> {
    const mode = group.sendMode ?? 'ascii';
    switch (child.kind) {
      case 'slider': {
        const v = values.value !== undefined ? Number(values.value) : child.min;
        await sendBuilt(
          mode,
          build(child.template, (t) => formatCardTemplate(t, v, String(mode))),
        );
        return;
      }
      case 'button':
        await sendBuilt(mode, build(child.template));
        return;
      case 'switch': {
        const template = child.templates[Number(values.state) ? 1 : 0];
        if (template) await sendBuilt(mode, build(template));
        return;
      }
      default:
        return;
    }
  }

  return { sendCard, sendGroupChild };
}
