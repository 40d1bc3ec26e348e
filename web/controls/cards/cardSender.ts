// How a card's text goes out and how the outcome shows: each send is handed to the connection
// store at once, and its outcome goes into the control canvas's one error line (a success
// clears it, a failure shows the back end's text as it came).
import { errorText } from '../../shell/ipc/errors';
import { createStore } from '../../shell/store';
import { interpolateVariables } from '../../views/templates/variables';

export type SendData = (mode: 'ascii' | 'hex', text: string) => Promise<unknown>;

const modeOf = (m: unknown): 'ascii' | 'hex' => (m === 'hex' ? 'hex' : 'ascii');

export function createCardSender(sendData: SendData) {
  const errorLine = createStore<string | null>(null);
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

  /** A template through the variables and then fn; a bad format is reported like a failed send. */
  function build(template: string | undefined, fn: (t: string) => string = (t) => t): string | null {
    try {
      return fn(interpolateVariables(String(template ?? '')));
    } catch (e) {
      setError(errorText(e));
      return null;
    }
  }

  /** Sends what `build` gave (nothing when it failed); true when it went out. */
  async function sendBuilt(mode: string | undefined, text: string | null): Promise<boolean> {
    return text !== null && (await sendReported(mode ?? 'ascii', text)) === null;
  }

  return { errorLine, setError, sendReported, build, sendBuilt };
}

export type CardSender = ReturnType<typeof createCardSender>;
