// Where a desktop widget window's page lives and which window label it speaks for: the one rule
// the page that opens the window and the page in it both follow (the back end admits a page only
// under the label its window was created with). Depends on nothing but the text hash, so browser
// tests use it too.
import { cyrb53 } from './textHash';

export const WIDGET_ROUTE = '#/aiwidget-desktop/';
const LABEL_PREFIX = 'aiwidget-';
/** The window service's longest label. */
const LABEL_MAX = 64;
// Ids of this form go into the label as they are: letters, digits and '-', as ids made here and
// those of most packs are. Others ('_', other characters, too long) go in as a digest, after a
// '_' that the plain form never holds, so the two forms never meet.
const PLAIN_ID = /^[A-Za-z0-9-]+$/;

/** The widget id of a desktop widget page's address fragment; empty for any other. */
export function widgetIdFromHash(hash: string): string {
  if (!hash.startsWith(WIDGET_ROUTE)) return '';
  const rest = hash.slice(WIDGET_ROUTE.length);
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

/** The label of a widget's desktop window: one of its own for every widget id. */
export function widgetWindowLabel(widgetId: string): string {
  if (PLAIN_ID.test(widgetId) && LABEL_PREFIX.length + widgetId.length <= LABEL_MAX) return LABEL_PREFIX + widgetId;
  return `${LABEL_PREFIX}_${hex14(widgetId, 1)}${hex14(widgetId, 2)}`;
}

/** A seed's hash of the text as 14 hex digits; two seeds give 106 bits. */
const hex14 = (text: string, seed: number) => cyrb53(text, seed).toString(16).padStart(14, '0');
