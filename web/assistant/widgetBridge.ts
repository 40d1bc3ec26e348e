// The document a widget frame is given: the widget's HTML with the bridge
// script (`runFrameBridge`, compiled with the page) placed first.
import { runFrameBridge } from './widgetBridgeFrame';

/** The longest JSON text of one broadcast, in characters; the frame host enforces it too. */
export const BROADCAST_MAX_CHARS = 60000;

/** The bridge script's text; the frameless variant adds window dragging and the automatic menu. */
export function bridgeScript(frameless: boolean): string {
  return `(${runFrameBridge.toString()})(${frameless ? 'true' : 'false'});`;
}

const HEAD_TAG = /<head(?=[\s/>])[^>]*>/i;
const HTML_TAG = /<html(?=[\s/>])[^>]*>/i;

/** The HTML with the bridge inserted right behind its first head tag, else its html tag, else in front. */
export function wrapWidgetHtml(html: string, frameless: boolean): string {
  const script = `<script>${bridgeScript(frameless)}</script>`;
  const tag = HEAD_TAG.exec(html) ?? HTML_TAG.exec(html);
  if (!tag) return `${script}\n${html}`;
  const at = tag.index + tag[0].length;
  return `${html.slice(0, at)}\n${script}${html.slice(at)}`;
}
