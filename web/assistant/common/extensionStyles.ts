// The style layer of the main window: enabled themes set their variables on
// the root element's inline style, and the CSS of themes and style layers
// fills one style element; a second one holds a style previewed from an
// answer. In safe mode nothing of the extensions is applied.
import { isSafeMode } from '../../shell/common/safeMode';
import { getExtensionsSnapshot } from './extensions';

const EXT_ATTR = 'data-ai-ext';
const PREVIEW_ATTR = 'data-ai-ext-preview';

// the names the last application set, so the next one removes exactly those
let appliedVars: string[] = [];

function styleElement(attr: string): HTMLStyleElement {
  let el = document.head.querySelector<HTMLStyleElement>(`style[${attr}]`);
  if (!el) {
    el = document.createElement('style');
    el.setAttribute(attr, '1');
    document.head.appendChild(el);
  }
  return el;
}

// a name that closed the comment would turn the rest of it into CSS
const commentSafe = (name: string) => name.replace(/\*\//g, '* /');

/** Recomputes the root element's extension variables and the extension style element. */
export function applyExtensionStyles(): void {
  const root = document.documentElement;
  for (const name of appliedVars) root.style.removeProperty(name);
  appliedVars = [];
  const blocks: string[] = [];
  if (!isSafeMode()) {
    for (const e of getExtensionsSnapshot().exts) {
      if (!e.enabled) continue;
      if (e.type === 'theme') {
        for (const [name, value] of Object.entries(e.vars ?? {})) {
          // only custom properties: a theme must not move, hide or cover the page
          if (!name.startsWith('--')) continue;
          root.style.setProperty(name, value);
          appliedVars.push(name);
        }
        if (e.css) blocks.push(`/* theme: ${commentSafe(e.name)} */\n${e.css}`);
      } else if (e.type === 'style' && e.css) {
        blocks.push(`/* style: ${commentSafe(e.name)} */\n${e.css}`);
      }
    }
  }
  styleElement(EXT_ATTR).textContent = blocks.join('\n\n');
}

/** The preview element's text becomes css, or empty for null and undefined. */
export function setStylePreview(css?: string | null): void {
  styleElement(PREVIEW_ATTR).textContent = css ?? '';
}
