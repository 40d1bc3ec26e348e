// The widget hub's channel as every window uses it: the connection, the
// requests a desktop widget window makes of the main window's hub (on one
// connection while any waits, each paired with its answer by request id) and
// the theme request. Light on purpose: a desktop window loads no live stores.
import { pick } from '../../shell/i18n';
import { randomId } from '../../shell/uuid';
import type { AppActionData, AppActionResult } from '../actions/appActions';
import { errorText } from '../../shell/ipc/errors';
import { WIDGET_HUB_CHANNEL } from '../../shell/embeds/widgetHostEnv';
import { readHubMessage } from '../../shell/embeds/widgetMessageRead';
import {
  AIW,
  HUB_ANSWER_OF,
  type HubAnswer,
  type HubMessage,
  type HubRequest,
  type MessageOf,
  type SendMode,
} from '../../shell/embeds/widgetMessages';

export const HUB_CHANNEL = WIDGET_HUB_CHANNEL;
export const HUB_REQUEST_TIMEOUT_MS = 5000;
const THEME_REQUEST_CLOSE_MS = 800;

/** The part of a BroadcastChannel the hub and the requests use. */
export interface HubPort {
  postMessage(msg: HubMessage): void;
  close(): void;
  onmessage: ((ev: MessageEvent) => void) | null;
}

/** A connection of its own to the hub channel; throws where the page has none. */
export function openHubPort(): HubPort {
  return new BroadcastChannel(HUB_CHANNEL);
}

// loaded at the first action: the actions reach most of the page's stores
export async function runWidgetActionHere(kind: string, args: unknown): Promise<AppActionResult> {
  return (await import('../actions/appActions')).runAppAction(kind, args, { highPriv: false });
}

// The connection a window's requests share while any waits for its answer. One connection
// keeps them in the order they were made (a widget that sends several times without waiting):
// messages of separate connections may reach the hub in any order.
interface RequestPort {
  port: HubPort;
  waiting: Map<string, (m: HubMessage) => void>;
}
const requestPorts = new Map<() => HubPort, RequestPort>();

function requestPort(openPort: () => HubPort): RequestPort {
  const open = requestPorts.get(openPort);
  if (open) return open;
  const rp: RequestPort = { port: openPort(), waiting: new Map() };
  rp.port.onmessage = (ev: MessageEvent) => {
    const m = readHubMessage(ev.data);
    if (m && 'reqId' in m) rp.waiting.get(m.reqId)?.(m);
  };
  requestPorts.set(openPort, rp);
  return rp;
}

// The request is done; the connection goes with the last one waiting on it.
function leaveRequestPort(openPort: () => HubPort, rp: RequestPort, reqId: string): void {
  rp.waiting.delete(reqId);
  if (rp.waiting.size > 0 || requestPorts.get(openPort) !== rp) return;
  requestPorts.delete(openPort);
  rp.port.onmessage = null;
  try {
    rp.port.close();
  } catch {
    /* already closed */
  }
}

type RequestType = HubRequest['type'];
type AnswerTo<T extends RequestType> = MessageOf<HubAnswer, (typeof HUB_ANSWER_OF)[T]>;
/** A request's own fields: all but its type and the id the call gives it. */
type RequestFields<T extends RequestType> = Omit<MessageOf<HubRequest, T>, 'type' | 'reqId'>;

/**
 * One request to the main window's hub: resolves with the answer when its `ok`
 * is true, rejects with its `err` ("请求失败" without one), with the time-out
 * text after 5000 ms, or with the failure's text when no channel opens.
 */
export function hubCall<T extends RequestType>(
  type: T,
  fields: RequestFields<T>,
  timeoutText: string,
  openPort: () => HubPort = openHubPort,
): Promise<AnswerTo<T>> {
  const answerType = HUB_ANSWER_OF[type];
  return new Promise((resolve, reject) => {
    const reqId = randomId();
    let rp: RequestPort;
    try {
      rp = requestPort(openPort);
    } catch (e) {
      reject(new Error(errorText(e)));
      return;
    }
    const timer = setTimeout(() => {
      leaveRequestPort(openPort, rp, reqId);
      reject(new Error(timeoutText));
    }, HUB_REQUEST_TIMEOUT_MS);
    rp.waiting.set(reqId, (m) => {
      if (m.type !== answerType) return;
      const answer = m as AnswerTo<T>;
      clearTimeout(timer);
      leaveRequestPort(openPort, rp, reqId);
      if (answer.ok) resolve(answer);
      else reject(new Error(answer.err || pick('请求失败', 'The request failed')));
    });
    try {
      rp.port.postMessage({ ...fields, type, reqId } as MessageOf<HubRequest, T>);
    } catch (e) {
      clearTimeout(timer);
      leaveRequestPort(openPort, rp, reqId);
      reject(new Error(errorText(e)));
    }
  });
}

export const SEND_TIMEOUT = () => pick('发送请求超时（主窗口未响应）', 'The send timed out (the main window did not answer)');
export const ASK_TIMEOUT = () => pick('提问请求超时（主窗口未响应）', 'The question timed out (the main window did not answer)');
export const APP_TIMEOUT = () => pick('动作请求超时（主窗口未响应）', 'The action timed out (the main window did not answer)');

export function hubSendRequest(mode: SendMode, text: string): Promise<void> {
  return hubCall(AIW.sendReq, { mode, text }, SEND_TIMEOUT()).then(() => undefined);
}

export function hubAskRequest(text: string): Promise<void> {
  return hubCall(AIW.askReq, { text }, ASK_TIMEOUT()).then(() => undefined);
}

/**
 * An app action of a widget in a desktop window, carried out by the main
 * window (with the privilege of a widget frame); refusals come back as results.
 */
export async function hubAppRequest(kind: string, args: unknown): Promise<AppActionResult> {
  try {
    const r = await hubCall(AIW.appReq, { kind, args }, APP_TIMEOUT());
    return { ok: true, data: (r.data ?? '') as AppActionData };
  } catch (e) {
    return { ok: false, err: errorText(e) };
  }
}

/** Asks the hub to post the theme; failures are ignored. */
export function requestHubTheme(openPort: () => HubPort = openHubPort): void {
  try {
    const port = openPort();
    port.postMessage({ type: AIW.themeReq });
    setTimeout(() => {
      try {
        port.close();
      } catch {
        /* already closed */
      }
    }, THEME_REQUEST_CLOSE_MS);
  } catch {
    /* no hub to ask */
  }
}
