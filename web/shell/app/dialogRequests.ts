// Requests to open the settings dialog or the help, and to toggle the floating
// assistant window; the title bar and the assistant raise them, the root answers.
type Fn<T> = (v: T) => void;

function channel<T>() {
  const set = new Set<Fn<T>>();
  return {
    emit(v: T) {
      for (const l of [...set]) {
        try {
          l(v);
        } catch (e) {
          console.error('dialog request failed', e);
        }
      }
    },
    subscribe(l: Fn<T>): () => void {
      set.add(l);
      return () => {
        set.delete(l);
      };
    },
  };
}

const settings = channel<string | undefined>();
const help = channel<void>();
const aiFloat = channel<void>();

/** Opens the settings dialog, at a tab when one is named. */
export function requestOpenSettings(tab?: string): void {
  settings.emit(tab);
}
export function subscribeOpenSettings(listener: (tab: string | undefined) => void): () => void {
  return settings.subscribe(listener);
}

export function requestOpenHelp(): void {
  help.emit();
}
export function subscribeOpenHelp(listener: () => void): () => void {
  return help.subscribe(listener);
}

/** Opens the floating assistant window when closed, closes it when open. */
export function requestToggleAiFloat(): void {
  aiFloat.emit();
}
export function subscribeToggleAiFloat(listener: () => void): () => void {
  return aiFloat.subscribe(listener);
}
