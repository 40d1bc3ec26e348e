// The scripts the control canvas runs for its cards and for the command tree's script
// commands: each run's outcome in the error line, and the runs of a card that goes away (or of
// the panel, when it goes) stopped.
import { errorText } from '../../shell/ipc/errors';
import { getVariable, listVariables } from '../../views/templates/variables';
import { beep } from '../beep';
import { startScript, stopScript, type ScriptEntry } from '../scripts/scriptRuntime';
import type { CardSender } from './cardSender';
import { findCardById } from './controlPages';

/** Named values that describe one action of a card; a script sees them as variables. */
export type TriggerValues = Record<string, number | string>;

export function createScriptRuns(sender: CardSender) {
  /** Runs started here, with the card each belongs to (none for the command tree's). */
  const runs = new Map<number, string | undefined>();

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
      lastFailure = (await sender.sendReported(mode ?? 'ascii', String(text))) ?? lastFailure;
    };
    const run = startScript(script, { send, beep }, entries, {
      owner,
      label: owner ? (findCardById(owner)?.card.name ?? '') : '',
    });
    runs.set(run.id, owner);
    try {
      await run.done;
      sender.setError(lastFailure);
    } catch (e) {
      sender.setError(errorText(e));
    } finally {
      runs.delete(run.id);
    }
  }

  /** Stops the runs of cards that no page holds any more. */
  function stopRunsOfGoneCards(): void {
    for (const [id, owner] of runs) if (owner && !findCardById(owner)) stopScript(id);
  }

  function stopAll(): void {
    for (const id of runs.keys()) stopScript(id);
  }

  return { runCardScript, stopRunsOfGoneCards, stopAll };
}
