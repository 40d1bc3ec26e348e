// How a frame host answers its frame: one handler per message the frame may post, each given
// the message already read into its typed form (`readFrameMessage`). The host's component
// hands in what the handlers reach: its window's services, its owner's callbacks, the frame,
// the hub connection, its menus and its cursor feed.
import { errorText } from '../ipc/errors';
import { isPlainObject } from '../storage';
import { headOf } from '../textEnds';
import { askEmpty, askRefused, noWindowControl, sendRefused } from './frameRefusals';
import type { WidgetHostEnv } from './widgetHostEnv';
import type { DeclaredMenus } from './widgetMenus';
import {
  AIW,
  type FrameMessage,
  type FrameMessageType,
  type HostMessage,
  type HubMessage,
  type MessageOf,
  type OwnerWinAction,
} from './widgetMessages';

const FAILURE_MAX_CHARS = 120;
const replyErrorText = (e: unknown) => headOf(errorText(e), FAILURE_MAX_CHARS);

/** What the owner of a host gives it; read afresh at every message. */
export interface FrameOwner {
  isDesktop?: boolean;
  onHeight?: (h: number) => void;
  onWin?: (request: OwnerWinAction) => unknown;
}

export interface FrameAnswerContext {
  widgetId: string;
  /** the window's services and the owner's callbacks, as handed in last */
  env(): WidgetHostEnv;
  owner(): FrameOwner;
  toFrame(msg: HostMessage): void;
  /** the hub's last snapshot; undefined until one came */
  hubSnap(): unknown;
  toHub(msg: HubMessage): void;
  declareMenus(menus: DeclaredMenus): void;
  /** opens a menu at (x, y) in the frame; null: the frame's middle, 30 px down */
  openMenu(name: string, x: number | null, y: number | null): void;
  startCursor(): void;
}

export type FrameAnswers = { [T in FrameMessageType]: (m: MessageOf<FrameMessage, T>) => void };

/** The snapshot a frame is sent: the hub's last one, else the window's own. */
function snapshotFor(ctx: FrameAnswerContext): HostMessage {
  const hub = ctx.hubSnap();
  return { type: AIW.snap, snap: hub !== undefined ? hub : ctx.env().snapshot() };
}

/** The start messages, sent each time the frame reports ready. */
function start(ctx: FrameAnswerContext): void {
  const env = ctx.env();
  const desktop = !!ctx.owner().isDesktop;
  const theme = desktop ? null : env.themeVars();
  ctx.toFrame({
    type: AIW.init,
    perms: { send: env.widgetSend() },
    screen: desktop ? null : { w: window.innerWidth, h: window.innerHeight },
    vars: theme ? theme.vars : null,
    theme: theme ? theme.theme : null,
  });
  ctx.toFrame(snapshotFor(ctx));
  ctx.toFrame({ type: AIW.chat, feed: env.chatFeed() });
  if (!desktop) return;
  env.requestHubTheme();
  env.screenSize().then(
    (screen) => screen && ctx.toFrame({ type: AIW.screen, screen }),
    () => undefined,
  );
}

async function send(ctx: FrameAnswerContext, m: MessageOf<FrameMessage, typeof AIW.send>): Promise<void> {
  const env = ctx.env();
  const reply = (body: { ok: true } | { ok: false; err: string }) => ctx.toFrame({ type: AIW.sendRes, reqId: m.reqId, ...body });
  if (!env.widgetSend()) return reply({ ok: false, err: sendRefused() });
  try {
    await (ctx.owner().isDesktop ? env.hubSend(m.mode, m.text) : env.sendData(m.mode, m.text));
    reply({ ok: true });
  } catch (err) {
    reply({ ok: false, err: replyErrorText(err) });
  }
}

async function ask(ctx: FrameAnswerContext, m: MessageOf<FrameMessage, typeof AIW.ask>): Promise<void> {
  const env = ctx.env();
  const reply = (body: { ok: boolean; err?: string }) => ctx.toFrame({ type: AIW.askRes, reqId: m.reqId, ...body });
  if (!env.widgetSend()) return reply({ ok: false, err: askRefused('velkor.ask') });
  if (!m.text.trim()) return reply({ ok: false, err: askEmpty() });
  try {
    if (ctx.owner().isDesktop) {
      await env.hubAsk(m.text);
      reply({ ok: true });
    } else {
      const r = await env.requestAsk(m.text);
      reply({ ok: r.ok, err: r.err });
    }
  } catch (err) {
    reply({ ok: false, err: replyErrorText(err) });
  }
}

async function app(ctx: FrameAnswerContext, m: MessageOf<FrameMessage, typeof AIW.app>): Promise<void> {
  try {
    const r = await ctx.env().runAppAction(m.action.kind, m.action.args, { highPriv: false });
    ctx.toFrame({ type: AIW.appRes, reqId: m.reqId, ...r });
  } catch (err) {
    ctx.toFrame({ type: AIW.appRes, reqId: m.reqId, ok: false, err: replyErrorText(err) });
  }
}

async function win(ctx: FrameAnswerContext, m: MessageOf<FrameMessage, typeof AIW.win>): Promise<void> {
  const { type: _type, reqId = '', ...action } = m;
  if (action.action === 'menu') return ctx.openMenu(action.menu, action.x, action.y);
  // only "get" asks with a request id; the other actions are answered by nothing
  const reply = (body: { ok: true; data: unknown } | { ok: false; err: string }) => {
    if (reqId) ctx.toFrame({ type: AIW.winRes, reqId, ...body });
  };
  const onWin = ctx.owner().onWin;
  if (action.action === '' || !onWin) return reply({ ok: false, err: noWindowControl() });
  try {
    const r = await onWin(action);
    reply({ ok: true, data: isPlainObject(r) ? r.data : undefined });
  } catch (err) {
    reply({ ok: false, err: replyErrorText(err) });
  }
}

export function frameAnswers(ctx: FrameAnswerContext): FrameAnswers {
  return {
    [AIW.ready]: () => start(ctx),
    [AIW.resize]: (m) => ctx.owner().onHeight?.(m.height),
    [AIW.getSnap]: () => ctx.toFrame(snapshotFor(ctx)),
    [AIW.menuDef]: (m) => ctx.declareMenus({ menus: m.menus, def: m.def }),
    [AIW.send]: (m) => void send(ctx, m),
    [AIW.ask]: (m) => void ask(ctx, m),
    [AIW.app]: (m) => void app(ctx, m),
    [AIW.win]: (m) => void win(ctx, m),
    [AIW.x2w]: (m) => ctx.toHub({ type: AIW.x2w, from: ctx.widgetId, topic: m.topic, data: m.data }),
    [AIW.cursor]: () => ctx.startCursor(),
  };
}

/** Hands a message to its handler. */
export function answerFrame(answers: FrameAnswers, m: FrameMessage): void {
  (answers[m.type] as (m: FrameMessage) => void)(m);
}
