// What a widget frame host needs of its window and of the widget hub, handed in
// by the window's root through `WidgetHostEnvContext`. The main window's services
// are the default, handed to this module at start-up (`setPageHostEnv`) by the
// page's root; a desktop widget window provides its own.
import { createContext } from 'react';
import { readThemeVars } from '../common/theme';

/** highPriv: an action run by the user or a script extension (true), a widget frame (false). */
export interface FrameActionOptions {
  highPriv: boolean;
}

export type FrameActionResult = { ok: true; data: unknown } | { ok: false; err: string };

export const WIDGET_HUB_CHANNEL = 'vs-aiwidget-hub';

/** One host's own connection to the hub channel. */
export interface HubConnection {
  post(msg: Record<string, unknown>): void;
  close(): void;
}

export interface WidgetHostEnv {
  /** Opens a connection to the hub channel; null when none can be opened. Messages of other connections reach onMessage. */
  connectHub(onMessage: (data: unknown) => void): HubConnection | null;
  /** The window's own snapshot, for a frame that reports ready before the hub's first one arrived. */
  snapshot(): unknown;
  chatFeed(): unknown;
  themeVars(): { vars: Record<string, string>; theme: string };
  /** The setting that lets widgets send and ask, read at each request. */
  widgetSend(): boolean;
  sendData(mode: 'ascii' | 'hex', text: string): Promise<unknown>;
  requestAsk(text: string): Promise<{ ok: boolean; err?: string }>;
  runAppAction(kind: string, args: unknown, options: FrameActionOptions): Promise<FrameActionResult>;
  /** Desktop widget window only: send and ask through the main window's hub. */
  hubSend(mode: 'ascii' | 'hex', text: string): Promise<void>;
  hubAsk(text: string): Promise<void>;
  /** Desktop widget window only: asks the hub to post the theme to every frame. */
  requestHubTheme(): void;
  /** Desktop widget window only: the monitor showing the window in logical pixels, or null. */
  screenSize(): Promise<{ w: number; h: number } | null>;
  /** Desktop widget window only: the pointer relative to the window's top-left corner in logical pixels. */
  readCursor(): Promise<{ x: number; y: number }>;
}

export function broadcastChannelHub(onMessage: (data: unknown) => void): HubConnection | null {
  let ch: BroadcastChannel;
  try {
    ch = new BroadcastChannel(WIDGET_HUB_CHANNEL);
  } catch {
    return null;
  }
  ch.onmessage = (e: MessageEvent) => onMessage(e.data);
  return {
    post(msg) {
      try {
        ch.postMessage(msg);
      } catch {
        /* a lost post is replaced by the next one */
      }
    },
    close: () => ch.close(),
  };
}

const notHere = () => Promise.reject(new Error('not a desktop widget window'));

// until the page's root hands in its services: no hub, nothing to send or ask through
const NO_SERVICES: WidgetHostEnv = {
  connectHub: () => null,
  snapshot: () => null,
  chatFeed: () => null,
  themeVars: readThemeVars,
  widgetSend: () => false,
  sendData: notHere,
  requestAsk: notHere,
  runAppAction: notHere,
  hubSend: notHere,
  hubAsk: notHere,
  requestHubTheme: () => undefined,
  screenSize: () => Promise.resolve(null),
  readCursor: notHere,
};

let pageEnv: WidgetHostEnv = NO_SERVICES;

/** The main window's services, for the frames shown without an env of their own. */
export function setPageHostEnv(env: WidgetHostEnv): void {
  pageEnv = env;
}

// each call goes to the services handed in last
const pageDefault: WidgetHostEnv = {
  connectHub: (onMessage) => pageEnv.connectHub(onMessage),
  snapshot: () => pageEnv.snapshot(),
  chatFeed: () => pageEnv.chatFeed(),
  themeVars: () => pageEnv.themeVars(),
  widgetSend: () => pageEnv.widgetSend(),
  sendData: (mode, text) => pageEnv.sendData(mode, text),
  requestAsk: (text) => pageEnv.requestAsk(text),
  runAppAction: (kind, args, options) => pageEnv.runAppAction(kind, args, options),
  hubSend: (mode, text) => pageEnv.hubSend(mode, text),
  hubAsk: (text) => pageEnv.hubAsk(text),
  requestHubTheme: () => pageEnv.requestHubTheme(),
  screenSize: () => pageEnv.screenSize(),
  readCursor: () => pageEnv.readCursor(),
};

export const WidgetHostEnvContext = createContext<WidgetHostEnv>(pageDefault);
