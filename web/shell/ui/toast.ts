// Short notices in the page's corner for app actions and script extensions.
// The text is set as text content: a toast never carries markup.
export const TOAST_MS = 2600;
export const TOAST_MAX_CHARS = 200;

function host(): HTMLElement {
  let el = document.querySelector<HTMLElement>('body > .ai-toast-host');
  if (!el) {
    el = document.createElement('div');
    el.className = 'ai-toast-host';
    el.setAttribute('role', 'status');
    document.body.appendChild(el);
  }
  return el;
}

/** Shows the first 200 characters of msg for 2600 ms; toasts stack, newest last. */
export function showToast(msg: unknown): void {
  const toast = document.createElement('div');
  toast.className = 'ai-toast';
  toast.textContent = String(msg).slice(0, TOAST_MAX_CHARS);
  host().appendChild(toast);
  setTimeout(() => toast.remove(), TOAST_MS);
}
