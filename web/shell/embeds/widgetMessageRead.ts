// What a widget frame or the hub channel posts, read once into the typed messages of
// `widgetMessages.ts`. A frame's document is untrusted and the channel carries whatever a window
// of the page posted, so each reader takes any value: an unknown type, or fields that make no
// such message, give null (the message is dropped), and every field is turned into its kind
// (text, number, flag) by the rules of the message. Nothing here throws.
import { isPlainObject } from '../storage';
import { headOf } from '../textEnds';
import {
  AIW,
  BROADCAST_MAX_CHARS,
  FRAME_MENU_MAX_DEPTH,
  FRAME_MENU_MAX_ITEMS,
  FRAME_MENU_MAX_TOTAL,
  WIDGET_ASK_MAX_CHARS,
  WIDGET_HEIGHT_MAX,
  type DeclaredItem,
  type DeclaredMenu,
  type FrameMessage,
  type FrameMessageType,
  type HubMessage,
  type HubMessageType,
  type MessageOf,
  type SendMode,
  type WinAction,
} from './widgetMessages';

type Fields = Record<string, unknown>;

/** A field as text: texts as they are, other values as text, absent as empty. */
export const textOf = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
/** A relative move: any value that gives a finite number, else 0. */
const deltaOf = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const modeOf = (v: unknown): SendMode => (v === 'hex' ? 'hex' : 'ascii');
const questionOf = (v: unknown) => headOf(textOf(v), WIDGET_ASK_MAX_CHARS);

/** Whether the JSON text of a broadcast's data fits the limit; data that makes none does not. */
export function withinBroadcastLimit(data: unknown): boolean {
  try {
    return (JSON.stringify(data ?? null) ?? '').length <= BROADCAST_MAX_CHARS;
  } catch {
    return false;
  }
}

// ---- a frame's declared menus ----

/** Labelled entries and separators of one level, the first 24, while the budget of items lasts. */
function readItems(items: unknown, depth: number, budget: { left: number }): DeclaredItem[] {
  if (!Array.isArray(items)) return [];
  const out: DeclaredItem[] = [];
  for (const it of items) {
    if (out.length >= FRAME_MENU_MAX_ITEMS || budget.left <= 0) break;
    if (!isPlainObject(it) || !(it.sep || typeof it.label === 'string')) continue;
    budget.left -= 1;
    const item: DeclaredItem = {
      id: it.id !== undefined && it.id !== null ? textOf(it.id) : textOf(it.label),
      label: textOf(it.label),
      danger: !!it.danger,
      disabled: !!it.disabled,
      sep: !!it.sep,
    };
    if (typeof it.checked === 'boolean') item.checked = it.checked;
    if (Array.isArray(it.children) && depth < FRAME_MENU_MAX_DEPTH) item.children = readItems(it.children, depth + 1, budget);
    out.push(item);
  }
  return out;
}

/** The menu table of "aiw:menu-def": by name, each with its items and whether system items follow. */
function readMenus(v: unknown): Record<string, DeclaredMenu> {
  const menus: Record<string, DeclaredMenu> = Object.create(null);
  if (!isPlainObject(v)) return menus;
  const budget = { left: FRAME_MENU_MAX_TOTAL };
  for (const [name, entry] of Object.entries(v)) {
    if (!isPlainObject(entry)) continue;
    menus[name] = { items: readItems(entry.items, 1, budget), system: entry.system !== false };
  }
  return menus;
}

// ---- a frame's window actions ----

function readWinAction(d: Fields): WinAction {
  const action = textOf(d.action);
  switch (action) {
    case 'menu':
      return { action, menu: textOf(d.menu), x: finiteOrNull(d.x), y: finiteOrNull(d.y) };
    case 'move':
      return { action, x: finiteOrNull(d.x), y: finiteOrNull(d.y) };
    case 'moveBy':
    case 'dragDelta':
      return { action, dx: deltaOf(d.dx), dy: deltaOf(d.dy) };
    case 'size':
      return { action, w: finiteOrNull(d.w), h: finiteOrNull(d.h) };
    case 'alwaysOnTop':
    case 'ignoreCursorEvents':
      return { action, on: d.on !== false };
    case 'close':
    case 'popOut':
    case 'get':
    case 'dragEnd':
      return { action };
    default:
      return { action: '' };
  }
}

// ---- what a frame posts ----

type FrameReaders = { [T in FrameMessageType]: (d: Fields) => MessageOf<FrameMessage, T> | null };

const FRAME_READERS: FrameReaders = {
  [AIW.ready]: () => ({ type: AIW.ready }),
  [AIW.resize]: (d) => {
    const h = Number(d.height);
    return Number.isFinite(h) && h > 0 && h <= WIDGET_HEIGHT_MAX ? { type: AIW.resize, height: Math.round(h) } : null;
  },
  [AIW.getSnap]: () => ({ type: AIW.getSnap }),
  [AIW.menuDef]: (d) => ({ type: AIW.menuDef, menus: readMenus(d.menus), off: d.off === true, def: textOf(d.def) || 'default' }),
  [AIW.send]: (d) => ({ type: AIW.send, reqId: textOf(d.reqId), mode: modeOf(d.mode), text: textOf(d.text) }),
  [AIW.ask]: (d) => ({ type: AIW.ask, reqId: textOf(d.reqId), text: questionOf(d.text) }),
  [AIW.app]: (d) => {
    const action = isPlainObject(d.action) ? d.action : {};
    // an action's arguments are its `args` when they are an object, else the action itself
    const args = isPlainObject(action.args) ? action.args : action;
    return { type: AIW.app, reqId: textOf(d.reqId), action: { kind: textOf(action.kind), args } };
  },
  [AIW.win]: (d) => ({ type: AIW.win, reqId: textOf(d.reqId), ...readWinAction(d) }),
  [AIW.x2w]: (d) => (withinBroadcastLimit(d.data) ? { type: AIW.x2w, topic: textOf(d.topic), data: d.data ?? null } : null),
  [AIW.cursor]: (d) => (d.on === true ? { type: AIW.cursor, on: true } : null),
};

const hasOwn = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** A frame's post as its message; null for anything that is none (unknown type, bad fields). */
export function readFrameMessage(data: unknown): FrameMessage | null {
  if (!isPlainObject(data) || typeof data.type !== 'string' || !hasOwn(FRAME_READERS, data.type)) return null;
  return FRAME_READERS[data.type as FrameMessageType](data);
}

// ---- what travels on the hub channel ----

/** Theme variables: the entries whose values are texts. */
function readVars(v: unknown): Record<string, string> {
  const vars: Record<string, string> = {};
  if (!isPlainObject(v)) return vars;
  for (const [name, value] of Object.entries(v)) if (typeof value === 'string') vars[name] = value;
  return vars;
}

const errOf = (v: unknown) => (typeof v === 'string' ? v : undefined);

type HubReaders = { [T in HubMessageType]: (d: Fields) => MessageOf<HubMessage, T> | null };

const HUB_READERS: HubReaders = {
  [AIW.snap]: (d) => (d.snap !== undefined ? { type: AIW.snap, snap: d.snap } : null),
  [AIW.chat]: (d) => ({ type: AIW.chat, feed: d.feed }),
  [AIW.theme]: (d) => ({ type: AIW.theme, vars: readVars(d.vars), theme: typeof d.theme === 'string' ? d.theme : '' }),
  [AIW.themeReq]: () => ({ type: AIW.themeReq }),
  [AIW.x2w]: (d) => ({ type: AIW.x2w, from: textOf(d.from), topic: textOf(d.topic), data: d.data ?? null }),
  [AIW.sendReq]: (d) => ({ type: AIW.sendReq, reqId: textOf(d.reqId), mode: modeOf(d.mode), text: textOf(d.text) }),
  [AIW.askReq]: (d) => ({ type: AIW.askReq, reqId: textOf(d.reqId), text: questionOf(d.text) }),
  [AIW.appReq]: (d) => ({ type: AIW.appReq, reqId: textOf(d.reqId), kind: textOf(d.kind), args: isPlainObject(d.args) ? d.args : {} }),
  [AIW.sendRes]: (d) => ({ type: AIW.sendRes, reqId: textOf(d.reqId), ok: d.ok === true, err: errOf(d.err) }),
  [AIW.askRes]: (d) => ({
    type: AIW.askRes,
    reqId: textOf(d.reqId),
    ok: d.ok === true,
    queued: d.queued === true,
    err: errOf(d.err),
  }),
  [AIW.appRes]: (d) => ({ type: AIW.appRes, reqId: textOf(d.reqId), ok: d.ok === true, data: d.data, err: errOf(d.err) }),
};

/** A message of the hub channel; null for anything that is none. */
export function readHubMessage(data: unknown): HubMessage | null {
  if (!isPlainObject(data) || typeof data.type !== 'string' || !hasOwn(HUB_READERS, data.type)) return null;
  return HUB_READERS[data.type as HubMessageType](data);
}
