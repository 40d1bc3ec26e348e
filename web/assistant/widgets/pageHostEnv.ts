// The main window's services for the widget frames it shows: its own stores, the
// chat engine and the app actions (both loaded at first use), the hub's snapshot.
import { getSettings } from '../../shell/settings/appSettings';
import { connectionStore } from '../../shell/connection/connectionStore';
import { readThemeVars } from '../../shell/common/theme';
import { broadcastChannelHub, type WidgetHostEnv } from '../../shell/embeds/widgetHostEnv';
import { getChatFeed } from '../chat/chatFeed';
import { widgetSnapshot } from './widgetHub';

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
  runAppAction: (kind, args, options) => import('../actions/appActions').then((m) => m.runAppAction(kind, args, options)),
  hubSend: notHere,
  hubAsk: notHere,
  requestHubTheme: () => undefined,
  screenSize: () => Promise.resolve(null),
  readCursor: notHere,
};
