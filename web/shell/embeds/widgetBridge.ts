// The document a widget frame is given: the widget's HTML with the frame's lock-down
// (`lockFrameNetwork`) and bridge script (`runFrameBridge`, given the message names and
// limits of `widgetMessages.ts` as a value), compiled with the page, first.
import { frameApi, frameFeeds, frameLink, frameMenus, framelessDrag, runFrameBridge, type BridgeValues } from './widgetBridgeFrame';
import { lockFrameNetwork } from './widgetLockdown';
import { AIW, BROADCAST_MAX_CHARS } from './widgetMessages';

const BRIDGE_VALUES: BridgeValues = { names: AIW, broadcastMax: BROADCAST_MAX_CHARS };

/** The bridge script's text; the frameless variant adds window dragging and the automatic menu. */
export function bridgeScript(frameless: boolean): string {
  // each part goes in as a function value of its own (none names another)
  const parts =
    `{link: ${frameLink.toString()}, feeds: ${frameFeeds.toString()}, menus: ${frameMenus.toString()}, ` +
    `api: ${frameApi.toString()}, drag: ${framelessDrag.toString()}}`;
  return `(${runFrameBridge.toString()})(${parts}, ${JSON.stringify(BRIDGE_VALUES)}, ${frameless ? 'true' : 'false'});`;
}

// Only the one default policy of `lockFrameNetwork` may turn text into HTML or script; the
// document loads nothing but what it holds itself and connects nowhere, the page's own
// address included (the page's policy, which the frame inherits as well, admits that; its
// 'self' also admits WebTransport to https://127.0.0.1:PORT, UDP to the app's port number).
export const FRAME_POLICY =
  "require-trusted-types-for 'script'; trusted-types default; default-src 'none'; " +
  "script-src 'unsafe-inline' 'unsafe-eval' blob:; style-src 'unsafe-inline'; img-src data: blob:; " +
  "media-src data: blob:; font-src data: blob:; worker-src blob:; connect-src 'none'; form-action 'none'";
// A doctype with nothing but whitespace before it: the prefix goes behind it, so the widget's
// document keeps its mode. Anything else ahead of it could be (or hide) a script.
const LEADING_DOCTYPE = /^[\t\n\f\r ]*<!doctype\b[^>]*>/i;
// Attribute names are read as written (no escapes), so this finds every inline child document.
const NESTED_DOCUMENT = /srcdoc/gi;
// Tag names too: every link element of the widget's markup (and of the texts its scripts hold).
const LINK_TAG = /<link(?![^\s/>])/gi;

/**
 * The widget's HTML with its frame's policy and the lock-down and bridge scripts in front of
 * everything it holds (behind a leading doctype), and no inline child document or link element
 * (whose hints would open connections) of its own.
 */
export function wrapWidgetHtml(html: string, frameless: boolean): string {
  const prefix =
    `<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">` +
    `<script>(${lockFrameNetwork.toString()})();${bridgeScript(frameless)}</script>`;
  const body = html.replace(NESTED_DOCUMENT, (name) => `${name}_`).replace(LINK_TAG, (tag) => `${tag}_`);
  const doctype = LEADING_DOCTYPE.exec(body);
  const at = doctype ? doctype[0].length : 0;
  return `${body.slice(0, at)}${prefix}\n${body.slice(at)}`;
}
