// What a widget frame host needs of its window and of the widget hub, handed in
// by the window's root through `WidgetHostEnvContext`. The main window's own
// stores are the default; a desktop widget window, and the hub once it offers
// `widgetSnapshot`, provide theirs.
import { createContext } from 'react';
import { getSettings } from '../../shell/settings/appSettings';
import { connectionStore } from '../../shell/connection/connectionStore';
import { readThemeVars } from '../../shell/common/theme';
import { getChatFeed } from '../chat/chatFeed';
import { widgetSnapshot } from './widgetHub';
import type { AppActionOptions, AppActionResult } from '../cards/appActions';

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
  runAppAction(kind: string, args: unknown, options: AppActionOptions): Promise<AppActionResult>;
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

/** The main window's services. */
export const pageHostEnv: WidgetHostEnv = {
  connectHub: broadcastChannelHub,
  snapshot: () => widgetSnapshot(),
  chatFeed: getChatFeed,
  themeVars: readThemeVars,
  widgetSend: () => getSettings().aiWidgetSend,
  sendData: (mode, text) => connectionStore.sendData(mode, text),
  requestAsk: (text) => import('../chat/aiChatEngine').then((m) => m.aiChatEngine.requestAsk(text)),
  runAppAction: (kind, args, options) => import('../cards/appActions').then((m) => m.runAppAction(kind, args, options)),
  hubSend: notHere,
  hubAsk: notHere,
  requestHubTheme: () => undefined,
  screenSize: () => Promise.resolve(null),
  readCursor: notHere,
};

export const WidgetHostEnvContext = createContext<WidgetHostEnv>(pageHostEnv);
