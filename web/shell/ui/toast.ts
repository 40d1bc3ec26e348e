// Short notices in the page's corner for app actions and script extensions.
// The text is set as text content: a toast never carries markup.
import { pick } from '../i18n';

export const TOAST_MS = 2600;
export const TOAST_MAX_CHARS = 200;
/** Toasts on screen at once; a script that floods them shows the newest and a count of the rest. */
export const TOAST_MAX_SHOWN = 3;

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

// The host keeps its toasts oldest first, every one older than the newest
// three hidden; it is drawn as a reversed column, so the newest stands on top
// and the count of the hidden ones below the last one shown. Only the toasts
// at that edge are touched, so a flood costs the same per toast.
function layout(el: HTMLElement): void {
  let more = el.firstElementChild?.classList.contains('ai-toast-more') ? (el.firstElementChild as HTMLElement) : null;
  const first = more ? 1 : 0;
  const count = el.children.length - first;
  const hidden = Math.max(0, count - TOAST_MAX_SHOWN);
  for (let i = Math.max(0, hidden - 1); i < count; i++) (el.children[first + i] as HTMLElement).hidden = i < hidden;
  if (!hidden) {
    more?.remove();
    return;
  }
  if (!more) {
    more = document.createElement('div');
    more.className = 'ai-toast-more';
    el.prepend(more);
  }
  more.textContent = pick(`还有 ${hidden} 条通知`, `${hidden} more notices`);
}

/** Shows the first 200 characters of msg for 2600 ms; the newest three are on screen. */
export function showToast(msg: unknown): void {
  const toast = document.createElement('div');
  toast.className = 'ai-toast';
  toast.textContent = String(msg).slice(0, TOAST_MAX_CHARS);
  const el = host();
  el.appendChild(toast);
  layout(el);
  setTimeout(() => {
    toast.remove();
    layout(el);
  }, TOAST_MS);
}
