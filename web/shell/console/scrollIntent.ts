// Tells a scroll the user made from one the layout made. A zoom change or a
// resize moves a view's scroll position too, and such a move must not count as
// the user leaving the newest lines.

/** How long after the last wheel, key or touch a scroll still counts as the user's (smooth and kinetic scrolling). */
export const USER_SCROLL_GRACE_MS = 1000;

const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

export interface ScrollIntent {
  /** true while the user is scrolling the element or did so a moment ago */
  isUserScroll(): boolean;
  dispose(): void;
}

/** Watches the input that scrolls `el`: the wheel (not Ctrl+wheel, which zooms), a press on it or its scroll bar, touch, and the scrolling keys. */
export function watchScrollIntent(el: HTMLElement, now: () => number = Date.now): ScrollIntent {
  const win = el.ownerDocument.defaultView ?? window;
  let until = -Infinity;
  let pressed = false;
  const mark = () => {
    until = now() + USER_SCROLL_GRACE_MS;
  };
  const onWheel = (e: WheelEvent) => {
    if (!e.ctrlKey) mark();
  };
  const onPress = () => {
    pressed = true;
    mark();
  };
  const onRelease = () => {
    if (!pressed) return;
    pressed = false;
    mark();
  };
  const onKey = (e: KeyboardEvent) => {
    if (!SCROLL_KEYS.has(e.key)) return;
    const t = e.target as HTMLElement | null;
    // keys typed into a field scroll the field, not the view
    if (t && t !== el && t.closest?.('input, textarea, select, [contenteditable="true"]')) return;
    mark();
  };
  el.addEventListener('wheel', onWheel, { passive: true });
  el.addEventListener('pointerdown', onPress);
  el.addEventListener('touchstart', onPress, { passive: true });
  el.addEventListener('touchmove', mark, { passive: true });
  win.addEventListener('pointerup', onRelease);
  win.addEventListener('pointercancel', onRelease);
  win.addEventListener('touchend', onRelease);
  // a release outside the window may never arrive
  win.addEventListener('blur', onRelease);
  win.addEventListener('keydown', onKey);
  return {
    isUserScroll: () => pressed || now() <= until,
    dispose() {
      el.removeEventListener('wheel', onWheel);
      el.removeEventListener('pointerdown', onPress);
      el.removeEventListener('touchstart', onPress);
      el.removeEventListener('touchmove', mark);
      win.removeEventListener('pointerup', onRelease);
      win.removeEventListener('pointercancel', onRelease);
      win.removeEventListener('touchend', onRelease);
      win.removeEventListener('blur', onRelease);
      win.removeEventListener('keydown', onKey);
    },
  };
}
