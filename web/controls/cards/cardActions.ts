// What a card does when the user (or a script's setControl) acts on it: run its script or
// build its text from the template, and report the outcome in the canvas's error line. One
// instance lives with the control canvas panel; dispose() cancels its timers and runs. Its parts:
// sending and the error line (cardSender), script runs (cardScriptRuns), slider values and their
// send interval (sliderSends), the texts of template mode (templateSends) and setControl's
// events (controlTriggerEvents).
import { connectionStore } from '../../shell/connection/connectionStore';
import { useStore } from '../../shell/store';
import { createCardSender, type SendData } from './cardSender';
import { createScriptRuns, type TriggerValues } from './cardScriptRuns';
import { findCardById, subscribeControls, updateCard, type Card } from './controlPages';
import { listenControlTriggers } from './controlTriggerEvents';
import { createSliderSends } from './sliderSends';
import { createTemplateSends } from './templateSends';

export type { SendData } from './cardSender';
export type { TriggerValues } from './cardScriptRuns';
export type { ScriptSet } from './controlTriggerEvents';

export interface CardActionsDeps {
  sendData?: SendData;
  now?: () => number;
}

const NO_ACTION_TYPES = new Set(['led', 'buzzer', 'monitor', 'group', 'custom']);

export const emptyScriptText = (name: string) => `「${name}」已选择脚本模式但脚本为空，请在卡片设置中填写脚本或切回模板串`;

/** The trigger values of "立即发送" for the four card types that offer it. */
export function sendNowValues(card: Card, current: number): TriggerValues | null {
  switch (card.type) {
    case 'slider':
      return { value: current };
    case 'switch':
      return { state: card.state ?? 0 };
    case 'joystick':
      return { x: 0, y: 0 };
    case 'button':
      return {};
    default:
      return null;
  }
}

export function createCardActions(deps: CardActionsDeps = {}) {
  const sender = createCardSender(deps.sendData ?? ((mode, text) => connectionStore.sendData(mode, text)));
  const scripts = createScriptRuns(sender);
  const sliders = createSliderSends(sender, deps.now ?? (() => Date.now()));
  const templates = createTemplateSends(sender, sliders);

  /** Sends and shows the outcome in the error line; never fails. */
  async function sendAndReport(mode: string, text: string): Promise<void> {
    await sender.sendReported(mode, text);
  }

  async function triggerCard(card: Card, values: TriggerValues = {}, force = false): Promise<void> {
    if (card.type === 'switch' && values.state !== undefined && card.state !== Number(values.state)) {
      const hit = findCardById(card.id);
      if (hit) updateCard(hit.pageId, card.id, { state: Number(values.state) });
    }
    if (NO_ACTION_TYPES.has(card.type) || !card.useScript) return templates.sendCard(card, values, force);
    const script = String(card.script ?? '');
    if (!script.trim()) {
      sender.setError(emptyScriptText(card.name));
      return;
    }
    await scripts.runCardScript(script, values, card.id);
  }

  /** The slider's value while dragging. */
  function onValue(card: Card, v: number): void {
    sliders.setValue(card, v);
    if (card.sendTrigger !== 'continuous') return;
    if (card.useScript) void triggerCard(card, { value: v });
    else sliders.sendThrottled(card, v);
  }

  function onRelease(card: Card, v: number): void {
    sliders.setValue(card, v);
    if (card.sendTrigger === 'onRelease') void triggerCard(card, { value: v }, true);
  }

  /** The slider's value snapped to a new range: kept as its current value, nothing sent. */
  function onHold(card: Card, v: number): void {
    sliders.setValue(card, v);
  }

  /** The card menu's "立即发送". */
  function sendNow(card: Card): Promise<void> {
    const values = sendNowValues(card, sliders.currentValue(card));
    return values ? triggerCard(card, values, true) : Promise.resolve();
  }

  const triggers = listenControlTriggers(triggerCard, sliders);

  // a card that goes away takes its pending slider value and its running scripts with it
  const offControls = subscribeControls(() => {
    scripts.stopRunsOfGoneCards();
    sliders.dropGone();
  });

  function dispose(): void {
    offControls();
    triggers.dispose();
    scripts.stopAll();
    sliders.dispose();
  }

  return {
    errorLine: { getSnapshot: sender.errorLine.getSnapshot, subscribe: sender.errorLine.subscribe },
    setError: sender.setError,
    sendAndReport,
    triggerCard,
    onValue,
    onRelease,
    onHold,
    sendGroupChild: templates.sendGroupChild,
    sendNow,
    runCardScript: scripts.runCardScript,
    onControlTrigger: triggers.onControlTrigger,
    currentValue: sliders.currentValue,
    subscribeScriptSets: triggers.subscribeScriptSets,
    dispose,
  };
}

export type CardActions = ReturnType<typeof createCardActions>;

export function useErrorLine(actions: CardActions): string | null {
  return useStore(actions.errorLine);
}
