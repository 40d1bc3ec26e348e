// Safe mode: a page opened with "#safe" in its address (the program's
// --safe-mode adds it) applies no extension's styles, themes or scripts, so a
// style that hides the page or a script that breaks it can be repaired or
// removed. Read once: the mode lasts until the page is loaded again.
export const SAFE_HASH = '#safe';

const safe = typeof location !== 'undefined' && location.hash === SAFE_HASH;

export function isSafeMode(): boolean {
  return safe;
}
