// The "aiw:" messages of widget documents, declared once: every name, and what each message
// carries on each of its roads: a frame to its host and the host back to its frame
// (postMessage, target "*"), and the hub channel "vs-aiwidget-hub" between the windows. The
// frame's bridge, the frame host, the widget hub and the desktop page are all typed by these
// unions; the bridge runs inside the frame as text and gets `AIW` as a value. A name is written
// nowhere else (`web/tests/widgetMessageNames.test.ts` fails on one). How the host reads what a
// frame or the channel posts into these types: `widgetMessageRead.ts`.

export const AIW = Object.freeze({
  // a frame to its host
  ready: 'aiw:ready',
  resize: 'aiw:resize',
  getSnap: 'aiw:getSnap',
  menuDef: 'aiw:menu-def',
  send: 'aiw:send',
  ask: 'aiw:ask',
  app: 'aiw:app',
  win: 'aiw:win',
  x2w: 'aiw:x2w',
  cursor: 'aiw:cursor',
  // the host to its frame (and "aiw:cursor" back)
  init: 'aiw:init',
  screen: 'aiw:screen',
  snap: 'aiw:snap',
  chat: 'aiw:chat',
  theme: 'aiw:theme',
  key: 'aiw:key',
  menuPick: 'aiw:menu-pick',
  x2wIn: 'aiw:x2w-in',
  sendRes: 'aiw:send-res',
  askRes: 'aiw:ask-res',
  appRes: 'aiw:app-res',
  winRes: 'aiw:win-res',
  // the hub channel, beside "aiw:snap", "aiw:chat", "aiw:theme", "aiw:x2w" and the replies
  themeReq: 'aiw:theme-req',
  sendReq: 'aiw:send-req',
  askReq: 'aiw:ask-req',
  appReq: 'aiw:app-req',
} as const);

export type MessageNames = typeof AIW;

/** The highest height a frame may ask for, in pixels. */
export const WIDGET_HEIGHT_MAX = 2000;
/** The longest question a frame may ask, in characters. */
export const WIDGET_ASK_MAX_CHARS = 4000;
/** The longest JSON text of one broadcast, in characters; the bridge and the host both hold it. */
export const BROADCAST_MAX_CHARS = 60000;
/** The items of one level of a declared menu that are shown. */
export const FRAME_MENU_MAX_ITEMS = 24;
/** How deep a declared menu's submenus go, and how many items all its menus hold together. */
export const FRAME_MENU_MAX_DEPTH = 8;
export const FRAME_MENU_MAX_TOTAL = 1000;
type N = MessageNames;

export type SendMode = 'ascii' | 'hex';

/** A menu item as a frame declares it, kept to what the host shows. */
export interface DeclaredItem {
  /** what a pick reports: the item's id as text, else its label */
  id: string;
  label: string;
  danger: boolean;
  disabled: boolean;
  sep: boolean;
  /** absent: no check column */
  checked?: boolean;
  children?: DeclaredItem[];
}

export interface DeclaredMenu {
  items: DeclaredItem[];
  /** the owner's system items follow the frame's own */
  system: boolean;
}

/** A window action of a frame ("aiw:win"), its fields as the owner uses them. */
export type WinAction =
  /** handled by the host: the frame's menu at (x, y) in the frame; null: the default place */
  | { action: 'menu'; menu: string; x: number | null; y: number | null }
  /** null where the frame gave no finite number: no move */
  | { action: 'move'; x: number | null; y: number | null }
  | { action: 'moveBy' | 'dragDelta'; dx: number; dy: number }
  /** null where the frame gave no finite number: no change */
  | { action: 'size'; w: number | null; h: number | null }
  | { action: 'alwaysOnTop' | 'ignoreCursorEvents'; on: boolean }
  | { action: 'close' | 'popOut' | 'get' | 'dragEnd' }
  /** none that a host knows (or none given): refused */
  | { action: '' };

/** A window action for the owner: every known one but "menu", which the host shows itself. */
export type OwnerWinAction = Exclude<WinAction, { action: 'menu' | '' }>;

/** What a frame posts to its host. */
export type FrameMessage =
  | { type: N['ready'] }
  | { type: N['resize']; height: number }
  | { type: N['getSnap'] }
  | { type: N['menuDef']; menus: Record<string, DeclaredMenu>; off: boolean; def: string }
  | { type: N['send']; reqId: string; mode: SendMode; text: string }
  | { type: N['ask']; reqId: string; text: string }
  /** `args`: the action's own arguments, read by the action */
  | { type: N['app']; reqId: string; action: { kind: string; args: unknown } }
  /** `reqId` only where the frame awaits a reply ("get") */
  | ({ type: N['win']; reqId?: string } & WinAction)
  | { type: N['x2w']; topic: string; data: unknown }
  | { type: N['cursor']; on: true };

export type FrameMessageType = FrameMessage['type'];

/** What the bridge posts: the messages above, the menus with the items as the widget declared them. */
export type FramePost =
  | Exclude<FrameMessage, { type: N['menuDef'] }>
  | { type: N['menuDef']; menus: Record<string, { items: unknown[]; system: boolean }>; off: boolean; def: string };

export type KeyKind = 'keydown' | 'keyup';

/** A reply that says ok, or why not. */
type Reply<Ok> = ({ ok: true } & Ok) | { ok: false; err: string };

/** What a host posts to its frame. */
export type HostMessage =
  | {
      type: N['init'];
      perms: { send: boolean };
      screen: { w: number; h: number } | null;
      vars: Record<string, string> | null;
      theme: string | null;
    }
  | { type: N['screen']; screen: { w: number; h: number } }
  /** the window's or the hub's snapshot, passed on unread */
  | { type: N['snap']; snap: unknown }
  /** the assistant's feed, passed on unread */
  | { type: N['chat']; feed: unknown }
  | { type: N['theme']; vars: Record<string, string>; theme: string }
  | {
      type: N['key'];
      kind: KeyKind;
      key: string;
      code: string;
      ctrlKey: boolean;
      shiftKey: boolean;
      altKey: boolean;
      metaKey: boolean;
    }
  | { type: N['cursor']; x: number; y: number }
  | { type: N['menuPick']; menu: string; id: string }
  | { type: N['x2wIn']; topic: string; data: unknown; from: string }
  | ({ type: N['sendRes']; reqId: string } & Reply<object>)
  /** the chat engine's refusal is passed on as it is, its text absent where it gave none */
  | { type: N['askRes']; reqId: string; ok: boolean; err?: string }
  | { type: N['appRes']; reqId: string; ok: boolean; data?: unknown; err?: string }
  | ({ type: N['winRes']; reqId: string } & Reply<{ data: unknown }>);

/** The requests a desktop widget window makes of the main window's hub, and their answers. */
export type HubRequest =
  | { type: N['sendReq']; reqId: string; mode: SendMode; text: string }
  | { type: N['askReq']; reqId: string; text: string }
  | { type: N['appReq']; reqId: string; kind: string; args: unknown };

export type HubAnswer =
  | { type: N['sendRes']; reqId: string; ok: boolean; err?: string }
  | { type: N['askRes']; reqId: string; ok: boolean; queued?: boolean; err?: string }
  | { type: N['appRes']; reqId: string; ok: boolean; data?: unknown; err?: string };

/** The request type each answer type answers. */
export const HUB_ANSWER_OF = Object.freeze({
  [AIW.sendReq]: AIW.sendRes,
  [AIW.askReq]: AIW.askRes,
  [AIW.appReq]: AIW.appRes,
} as const);

/** What travels on the hub channel between the windows. */
export type HubMessage =
  | { type: N['snap']; snap: unknown }
  | { type: N['chat']; feed: unknown }
  | { type: N['theme']; vars: Record<string, string>; theme: string }
  | { type: N['themeReq'] }
  | { type: N['x2w']; from: string; topic: string; data: unknown }
  | HubRequest
  | HubAnswer;

export type HubMessageType = HubMessage['type'];

/** The message of a union with that type. */
export type MessageOf<M extends { type: string }, T extends M['type']> = Extract<M, { type: T }>;
