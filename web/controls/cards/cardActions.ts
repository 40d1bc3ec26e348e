// What a card does when the user (or a script's setControl) acts on it: run its
// script or build its text from the template, throttle continuous sliders, send
// through the connection store and report the outcome in the canvas's error line.
// One instance lives with the control canvas panel; dispose() cancels its timers.
import { connectionStore } from '../../shell/connection/connectionStore';
import { errorText } from '../../shell/ipc/errors';
import { createStore, ListenerSet, useStore } from '../../shell/store';
import { getVariable, interpolateVariables, listVariables } from '../../views/templates/variables';
import { beep } from '../beep';
import { findCardById, subscribeControls, updateCard, type Card, type GroupChild } from './controlPages';
import { controlTriggers, startScript, stopScript, type ScriptEntry } from '../scripts/scriptRuntime';
import { dropPending, newThrottle, throttleSend, type Throttle } from './sendThrottle';
import { formatCardTemplate, formatJoystickTemplate } from './sendTemplates';

export type TriggerValues = Record<string, number | string>;
/** A card's values as a script's setControl set them. */
export interface ScriptSet {
  cardId: string;
  values: TriggerValues;
}
export type SendData = (mode: 'ascii' | 'hex', text: string) => Promise<unknown>;

export interface CardActionsDeps {
  sendData?: SendData;
  now?: () => number;
}

const NO_ACTION_TYPES = new Set(['led', 'buzzer', 'monitor', 'group', 'custom']);
const clampInt = (v: unknown, lo: number, hi: number) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : lo;
};
const modeOf = (m: unknown): 'ascii' | 'hex' => (m === 'hex' ? 'hex' : 'ascii');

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
  const sendData: SendData = deps.sendData ?? ((mode, text) => connectionStore.sendData(mode, text));
  const now = deps.now ?? (() => Date.now());
  const errorLine = createStore<string | null>(null);
  const sliderValues = new Map<string, number>();
  /** What a script's setControl put on a card, for its widget to show. */
  const scriptSets = new ListenerSet<ScriptSet>();
  const throttles = new Map<string, Throttle<number>>();
  /** Runs this panel started, with the card each belongs to (none for the command tree's). */
  const runs = new Map<number, string | undefined>();
  let disposed = false;

  const setError = (text: string | null) => errorLine.set(text);

  /** Sends and reports; the failure's text, or null when the send went out. */
  async function sendReported(mode: string, text: string): Promise<string | null> {
    try {
      // handed over at once: the back end writes a link's sends in the order they came, so
      // the device gets them in the order of the user's actions (a slider's last value last)
      await sendData(modeOf(mode), text);
      setError(null);
      return null;
    } catch (e) {
      const failure = errorText(e);
      setError(failure);
      return failure;
    }
  }

  async function sendReporting(mode: string, text: string): Promise<boolean> {
    return (await sendReported(mode, text)) === null;
  }

  /** Sends and shows the outcome in the error line; never fails. */
  async function sendAndReport(mode: string, text: string): Promise<void> {
    await sendReported(mode, text);
  }

  /** A template through the variables and then fn; a bad format is reported like a failed send. */
  function build(template: string | undefined, fn: (t: string) => string = (t) => t): string | null {
    try {
      return fn(interpolateVariables(String(template ?? '')));
    } catch (e) {
      setError(errorText(e));
      return null;
    }
  }

  function sendBuilt(mode: string | undefined, text: string | null): Promise<boolean> {
    return text === null ? Promise.resolve(false) : sendReporting(mode ?? 'ascii', text);
  }

  /**
   * Runs a card's or command's script and reports its outcome in the error line; never fails. A
   * run that completes clears the line only when every send it made went out, else it keeps the
   * last failed send's text (a script's `send` never throws, so nothing else would tell).
   */
  async function runCardScript(script: string, values: TriggerValues = {}, owner?: string): Promise<void> {
    const entries: ScriptEntry[] = listVariables().map((v) => ({
      name: v.name,
      value: getVariable(v.name) ?? (v.kind === 'str' ? '' : 0),
    }));
    for (const [name, value] of Object.entries(values)) entries.push({ name, value });
    let lastFailure: string | null = null;
    const send = async (text: unknown, mode: string | null | undefined) => {
      lastFailure = (await sendReported(mode ?? 'ascii', String(text))) ?? lastFailure;
    };
    const run = startScript(script, { send, beep }, entries, {
      owner,
      label: owner ? (findCardById(owner)?.card.name ?? '') : '',
    });
    runs.set(run.id, owner);
    try {
      await run.done;
      setError(lastFailure);
    } catch (e) {
      setError(errorText(e));
    } finally {
      runs.delete(run.id);
    }
  }

  const currentValue = (card: Card) => sliderValues.get(card.id) ?? card.defaultValue ?? 50;

  function throttleOf(card: Card): Throttle<number> {
    let t = throttles.get(card.id);
    if (!t) {
      t = newThrottle<number>();
      throttles.set(card.id, t);
    }
    return t;
  }

  function sliderSend(card: Card, v: number): Promise<boolean> {
    return sendBuilt(
      card.sendMode,
      build(card.template, (t) => formatCardTemplate(t, v, String(card.sendMode))),
    );
  }

  async function sliderSendForced(card: Card, v: number): Promise<void> {
    if (!(await sliderSend(card, v))) return;
    const t = throttles.get(card.id);
    if (!t) return;
    t.last = now();
    dropPending(t);
  }

  function throttled(card: Card, v: number): void {
    // a value that waited goes out with the card as it is then (an edit may have come meanwhile)
    const send = (x: number) => {
      const current = findCardById(card.id)?.card;
      if (current) void sliderSend(current, x);
    };
    throttleSend(throttleOf(card), v, Number(card.minIntervalMs ?? 50), now, send, !disposed);
  }

  async function triggerCard(card: Card, values: TriggerValues = {}, force = false): Promise<void> {
    if (card.type === 'switch' && values.state !== undefined && card.state !== Number(values.state)) {
      const hit = findCardById(card.id);
      if (hit) updateCard(hit.pageId, card.id, { state: Number(values.state) });
    }
    if (!NO_ACTION_TYPES.has(card.type) && card.useScript) {
      const script = String(card.script ?? '');
      if (!script.trim()) {
        setError(emptyScriptText(card.name));
        return;
      }
      await runCardScript(script, values, card.id);
      return;
    }
    switch (card.type) {
      case 'slider': {
        const v = values.value !== undefined ? Number(values.value) : currentValue(card);
        if (!force && card.sendTrigger === 'continuous') throttled(card, v);
        else await sliderSendForced(card, v);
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
        const dir = clampInt(values.dir ?? 0, 0, 3);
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

  /** The slider's value while dragging. */
  function onValue(card: Card, v: number): void {
    sliderValues.set(card.id, v);
    if (card.sendTrigger !== 'continuous') return;
    if (card.useScript) void triggerCard(card, { value: v });
    else throttled(card, v);
  }

  function onRelease(card: Card, v: number): void {
    sliderValues.set(card.id, v);
    if (card.sendTrigger === 'onRelease') void triggerCard(card, { value: v }, true);
  }

  /** The slider's value snapped to a new range: kept as its current value, nothing sent. */
  function onHold(card: Card, v: number): void {
    sliderValues.set(card.id, v);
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

  /** The card menu's "立即发送". */
  function sendNow(card: Card): Promise<void> {
    const values = sendNowValues(card, currentValue(card));
    return values ? triggerCard(card, values, true) : Promise.resolve();
  }

  /** What setControl asks for: found by id on any page. */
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
        const state = clampInt(d.value, 0, (card.positions ?? 2) - 1);
        if (card.state !== state) updateCard(hit.pageId, card.id, { state });
        return triggerCard({ ...card, state }, { state });
      }
      case 'slider': {
        const v = Number(d.value);
        sliderValues.set(card.id, v);
        updateCard(hit.pageId, card.id, { defaultValue: v });
        return triggerSet(card, { value: v }, true);
      }
      case 'keypad':
        return triggerSet(card, { dir: clampInt(d.value, 0, 3), phase: 'press' });
      case 'keymon':
        return triggerSet(card, { phase: 'press' });
      default:
        return Promise.resolve();
    }
  }

  /** The card's widget shows the very values the trigger sends. */
  function triggerSet(card: Card, values: TriggerValues, force = false): Promise<void> {
    scriptSets.notify({ cardId: card.id, values });
    return triggerCard(card, values, force);
  }

  const offTriggers = controlTriggers.subscribe((detail) => void onControlTrigger(detail));

  // a card that goes away takes its pending slider value and its running scripts with it
  const offControls = subscribeControls(() => {
    for (const [id, owner] of runs) if (owner && !findCardById(owner)) stopScript(id);
    for (const [cardId, t] of throttles) {
      if (findCardById(cardId)) continue;
      dropPending(t);
      throttles.delete(cardId);
    }
  });

  function dispose(): void {
    disposed = true;
    offControls();
    offTriggers();
    for (const id of runs.keys()) stopScript(id);
    for (const t of throttles.values()) dropPending(t);
    throttles.clear();
  }

  return {
    errorLine: { getSnapshot: errorLine.getSnapshot, subscribe: errorLine.subscribe },
    setError,
    sendAndReport,
    triggerCard,
    onValue,
    onRelease,
    onHold,
    sendGroupChild,
    sendNow,
    runCardScript,
    onControlTrigger,
    currentValue,
    subscribeScriptSets: (listener: (set: ScriptSet) => void) => scriptSets.add(listener),
    dispose,
  };
}

export type CardActions = ReturnType<typeof createCardActions>;

export function useErrorLine(actions: CardActions): string | null {
  return useStore(actions.errorLine);
}
