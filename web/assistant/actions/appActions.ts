// The app actions: the one way assistant action blocks, script extensions and
// widget frames operate the application. `runAppAction` checks the kind and
// the caller's privilege, carries the action out through the stores' own
// operations and always answers with a result; it never rejects.
import { errorText } from '../../shell/ipc/ipc';
import { pick } from '../../shell/i18n';
import { PANEL_IDS, panelTitles } from '../../shell/common/panelIds';
import { getSettings, THEMES, updateSettings, WORKSPACES, type ThemeId } from '../../shell/settings/appSettings';
import { requestApplyPreset, requestOpenPanel } from '../../shell/common/shellRequests';
import { isPlainObject } from '../../shell/storage';
import { applyTheme } from '../../shell/common/theme';
import { showToast, TOAST_MAX_CHARS } from '../../shell/ui/toast';
import { connectionStore } from '../../shell/connection/connectionStore';
import { getCommands, isCommandGroup, removeCommandNode, type CommandNode } from '../../controls/commands/commandLibrary';
import {
  activePage,
  addControlPage,
  deleteCard,
  findCardByName,
  getControls,
  renameControlPage,
  updateCard,
} from '../../controls/cards/controlPages';
import { markScriptsForReview } from '../../controls/scripts/scriptReview';
import { getUserCodecs, removeUserCodec } from '../../controls/codecs/userCodecStore';
import { addPlotChannel, clearPlotChannels, nextPlotColor } from '../../views/plot/plotStore';
import { deleteTemplate } from '../../views/templates/templateUpdates';
import { getTemplates } from '../../views/templates/rulesStore';
import { writeCardBlock, writeCodecBlock, writeCommandBlock, writeTemplateBlock, type WriteResult } from './blockWriters';
import { getExtensionsSnapshot, removeExtension, setWidgetOpen, type Extension } from '../common/extensions';
import { openWidgetWindow } from '../common/widgetWindows';

export type AppActionData = string | readonly Record<string, unknown>[];
export type AppActionResult = { ok: true; data: AppActionData } | { ok: false; err: string };
export type AppActionArgs = Record<string, unknown>;

/** highPriv: an action block run by the user or a script extension (true), a widget frame (false). */
export interface AppActionOptions {
  highPriv: boolean;
}

export const ACTION_ERROR_MAX = 160;
const PAGE_NAME_MAX = 24;

/** A text argument: the value as text, empty when missing or null. */
const argText = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'string' ? v : String(v));
const firstChars = (s: string, n: number) => Array.from(s).slice(0, n).join('');

function written(r: WriteResult): string {
  if (!r.ok) throw new Error(r.msg);
  return r.msg;
}

/** The block text of a write action: missing or null is "{}", anything else its text form. */
const jsonArg = (v: unknown) => (v === undefined || v === null ? '{}' : String(v));

function findTemplate(key: string) {
  return getTemplates().find((t) => t.name === key || t.id === key);
}

/** The first widget extension whose name or id is the `name` argument. */
export function findWidgetExtension(args: AppActionArgs): Extension {
  const name = argText(args.name);
  const ext = getExtensionsSnapshot().exts.find((e) => e.type === 'widget' && (e.name === name || e.id === name));
  if (!ext) throw new Error(pick(`挂件「${name}」不存在（可先 listWidgets 查询）`, `Widget "${name}" does not exist (try listWidgets)`));
  return ext;
}

function requireEnabled(ext: Extension): void {
  if (!ext.enabled) {
    throw new Error(
      pick(
        `挂件「${ext.name}」未启用（请在设置→扩展管理启用）`,
        `Widget "${ext.name}" is not enabled (enable it under Settings → Extensions)`,
      ),
    );
  }
}

/** The first command of that name, depth first, with the group that holds it. */
function findCommandByName(name: string): { id: string; group: string } | null {
  const walk = (list: CommandNode[], group: string): { id: string; group: string } | null => {
    for (const n of list) {
      if (isCommandGroup(n)) {
        const hit = walk(n.items, n.name);
        if (hit) return hit;
      } else if (n.name === name) return { id: n.id, group };
    }
    return null;
  };
  return walk(getCommands().groups, '');
}

function listCommandsData(): Record<string, unknown>[] {
  const out: Record<string, unknown>[] = [];
  const walk = (list: CommandNode[], group: string) => {
    for (const n of list) {
      if (isCommandGroup(n)) walk(n.items, n.name);
      else out.push({ name: n.name, template: n.template, group });
    }
  };
  walk(getCommands().groups, '');
  return out;
}

function cardNotFound(name: string): Error {
  return new Error(pick(`卡片「${name}」不存在`, `Card "${name}" does not exist`));
}

interface AppActionEntry {
  /** The action's line in the assistant's action rules: its argument keys and what it does, in Chinese. */
  args?: string;
  note: string;
  /** Only callers with high privilege may run it: an action block run by the user or a script extension, not a widget frame or a card. */
  high?: true;
  /** It deletes something: an action block holding it is marked. */
  destructive?: true;
  /** Carries the action out through the stores' own operations; throws the failure's text. */
  run(args: AppActionArgs, options: AppActionOptions): AppActionData | Promise<AppActionData>;
}

/**
 * An action on the current link: it needs high privilege and the send permission, and
 * answers `done()` once `step` has ended, or the step's failure as its text.
 */
function linkAction(note: string, step: () => Promise<unknown>, done: () => string): AppActionEntry {
  return {
    high: true,
    note,
    async run() {
      if (!getSettings().aiWidgetSend)
        throw new Error(pick('连接操作需要「小部件可发送数据」权限', 'Link operations need the "widgets may send data" permission'));
      try {
        await step();
      } catch (e) {
        throw new Error(errorText(e));
      }
      return done();
    },
  };
}

/** Every app action: its name, what it needs, what it does. */
const APP_ACTIONS = {
  openPanel: {
    args: '{panel}',
    note: `打开面板，panel 取 ${PANEL_IDS.join('/')}`,
    run(args) {
      const panel = argText(args.panel);
      const titles = panelTitles() as Record<string, string>;
      if (!(PANEL_IDS as readonly string[]).includes(panel)) {
        throw new Error(
          pick(`未知面板：${panel}（可选：${PANEL_IDS.join('/')}）`, `Unknown panel: ${panel} (one of ${PANEL_IDS.join('/')})`),
        );
      }
      requestOpenPanel(panel);
      return pick(`已打开面板「${titles[panel]}」`, `Opened the panel "${titles[panel]}"`);
    },
  },
  applyPreset: {
    args: '{preset}',
    note: `切换工作区布局，preset 取 ${WORKSPACES.join('/')}`,
    run(args) {
      const preset = argText(args.preset);
      if (!(WORKSPACES as readonly string[]).includes(preset)) {
        throw new Error(
          pick(`未知预设：${preset}（可选：${WORKSPACES.join('/')}）`, `Unknown preset: ${preset} (one of ${WORKSPACES.join('/')})`),
        );
      }
      requestApplyPreset(preset);
      return pick(`已切换工作区预设「${preset}」`, `Switched to the workspace preset "${preset}"`);
    },
  },
  setTheme: {
    args: '{theme}',
    note: `切换主题，theme 取 ${THEMES.join('/')}`,
    run(args) {
      const theme = argText(args.theme);
      if (!(THEMES as readonly string[]).includes(theme)) {
        throw new Error(pick(`未知主题：${theme}（可选：${THEMES.join('/')}）`, `Unknown theme: ${theme} (one of ${THEMES.join('/')})`));
      }
      updateSettings({ theme: theme as ThemeId });
      applyTheme(theme);
      return pick(`主题已切换为「${theme}」`, `The theme is now "${theme}"`);
    },
  },
  listProtocols: {
    note: '无参数，列出协议模板配置',
    run: () =>
      getTemplates().map((t) => ({
        id: t.id,
        name: t.name,
        enabled: t.enabled,
        fields: t.fields.map((f) => f.name),
      })),
  },
  listCommands: { note: '无参数，列出命令库配置', run: () => listCommandsData() },
  listCards: {
    note: '无参数，列出控制卡片配置',
    run() {
      const s = getControls();
      const active = s.pages.length ? activePage().id : null;
      return s.pages.map((p) => ({ page: p.name, active: p.id === active, cards: p.cards.map((c) => ({ name: c.name, type: c.type })) }));
    },
  },
  addChannel: {
    args: '{tpl, field}',
    note: '把模板 tpl 的字段 field（均为名称）加为 2D 曲线通道',
    run(args) {
      const tpl = argText(args.tpl);
      const fieldName = argText(args.field);
      const t = findTemplate(tpl);
      if (!t) throw new Error(pick(`协议模板「${tpl}」不存在`, `Template "${tpl}" does not exist`));
      const field = t.fields.find((f) => f.name === fieldName);
      if (!field) {
        const names = t.fields.length ? t.fields.map((f) => f.name).join('、') : pick('无', 'none');
        throw new Error(pick(`字段「${fieldName}」不存在（可用：${names}）`, `Field "${fieldName}" does not exist (available: ${names})`));
      }
      if (!addPlotChannel({ tplId: t.id, fieldId: field.id, name: field.name, color: nextPlotColor() })) {
        return pick('该通道已存在', 'That channel is already there');
      }
      requestOpenPanel('plot2d');
      return pick(`通道「${field.name}」已加入 2D 曲线（面板已打开）`, `Channel "${field.name}" was added to the 2D plot (panel opened)`);
    },
  },
  clearChannels: {
    note: '清空 2D 曲线通道',
    run() {
      clearPlotChannels();
      return pick('2D 曲线通道已清空', 'The 2D plot channels were cleared');
    },
  },
  writeCard: {
    args: '{json}',
    note: '写入控制卡片，json 为 velkor-card 格式',
    run: (args) => written(writeCardBlock(jsonArg(args.json))),
  },
  writeCommand: {
    args: '{json}',
    note: '写入命令，json 为 velkor-command 格式',
    run: (args, options) => written(writeCommandBlock(jsonArg(args.json), { highPriv: options.highPriv })),
  },
  writeTemplate: {
    args: '{json}',
    note: '写入协议模板，json 为 velkor-template 格式',
    run: (args) => written(writeTemplateBlock(jsonArg(args.json))),
  },
  writeCodec: {
    args: '{json}',
    note: '写入自定义协议，json 为 velkor-codec 格式',
    run: (args) => written(writeCodecBlock(jsonArg(args.json))),
  },
  clearPage: {
    high: true,
    destructive: true,
    note: '清空当前控制页的全部卡片',
    run() {
      if (!getControls().pages.length) throw new Error(pick('无活动控制页', 'No active control page'));
      const page = activePage();
      for (const c of page.cards) deleteCard(page.id, c.id);
      const text = pick(
        `控制页「${page.name}」已清空（${page.cards.length} 张卡片）`,
        `Control page "${page.name}" was cleared (${page.cards.length} cards)`,
      );
      showToast(text);
      return text;
    },
  },
  patchCard: {
    high: true,
    args: '{name, patch}',
    note: '按名称修改卡片的属性',
    run(args) {
      const name = argText(args.name);
      const hit = findCardByName(name);
      if (!hit) throw cardNotFound(name);
      const patch = isPlainObject(args.patch) ? args.patch : {};
      if (typeof patch.script === 'string') markScriptsForReview([patch.script]);
      updateCard(hit.pageId, hit.card.id, patch);
      return pick(`卡片「${name}」已更新`, `Card "${name}" was updated`);
    },
  },
  addPage: {
    high: true,
    args: '{name}',
    note: '新增控制页',
    run(args) {
      addControlPage();
      const page = activePage();
      const wanted = firstChars(argText(args.name).trim(), PAGE_NAME_MAX);
      if (wanted) renameControlPage(page.id, wanted);
      return pick(`已新建控制页「${wanted || page.name}」`, `Added the control page "${wanted || page.name}"`);
    },
  },
  removeCard: {
    high: true,
    destructive: true,
    args: '{name}',
    note: '按名称删除卡片',
    run(args) {
      const name = argText(args.name);
      const hit = findCardByName(name);
      if (!hit) throw cardNotFound(name);
      deleteCard(hit.pageId, hit.card.id);
      const text = pick(`卡片「${name}」已删除`, `Card "${name}" was deleted`);
      showToast(text);
      return text;
    },
  },
  removeProtocol: {
    high: true,
    destructive: true,
    args: '{name}',
    note: '按名称删除协议模板',
    run(args) {
      const name = argText(args.name);
      const t = findTemplate(name);
      if (!t) throw new Error(pick(`协议模板「${name}」不存在`, `Template "${name}" does not exist`));
      deleteTemplate(t.id);
      const text = pick(`协议模板「${t.name}」已删除`, `Template "${t.name}" was deleted`);
      showToast(text);
      return text;
    },
  },
  removeCommand: {
    high: true,
    destructive: true,
    args: '{name}',
    note: '按名称删除命令',
    run(args) {
      const name = argText(args.name);
      const hit = findCommandByName(name);
      if (!hit) throw new Error(pick(`命令「${name}」不存在`, `Command "${name}" does not exist`));
      removeCommandNode(hit.id);
      showToast(pick(`命令「${name}」已删除`, `Command "${name}" was deleted`));
      const from = hit.group ? pick(`（原属分组：${hit.group}）`, ` (from the group ${hit.group})`) : '';
      return pick(`命令「${name}」已删除${from}`, `Command "${name}" was deleted${from}`);
    },
  },
  removeCodec: {
    high: true,
    destructive: true,
    args: '{name}',
    note: '按名称删除自定义协议',
    run(args) {
      const name = argText(args.name);
      const codec = getUserCodecs().codecs.find((c) => c.name === name || c.id === name);
      if (!codec) throw new Error(pick(`自定义协议「${name}」不存在`, `Codec "${name}" does not exist`));
      removeUserCodec(codec.id);
      const text = pick(`指令工厂协议「${codec.name}」已删除`, `Command factory codec "${codec.name}" was deleted`);
      showToast(text);
      return text;
    },
  },
  openPort: linkAction(
    '打开当前连接（需要发送权限）',
    () => connectionStore.openPort(),
    () => pick('连接已建立', 'Connected'),
  ),
  closePort: linkAction(
    '关闭当前连接（需要发送权限）',
    () => connectionStore.closePort(),
    () => pick('连接已断开', 'Disconnected'),
  ),
  toast: {
    args: '{msg}',
    note: '在右下角显示提示',
    run(args) {
      const msg = args.msg === undefined || args.msg === null ? pick('（空通知）', '(empty notice)') : argText(args.msg);
      showToast(msg.slice(0, TOAST_MAX_CHARS));
      return msg;
    },
  },
  listWidgets: {
    note: '列出小部件：名称、是否启用、浮窗是否打开、形态',
    run() {
      const s = getExtensionsSnapshot();
      return s.exts
        .filter((e) => e.type === 'widget')
        .map((e) => ({ name: e.name, enabled: e.enabled, open: s.openIds.includes(e.id), chrome: e.chrome ?? 'default' }));
    },
  },
  openWidget: {
    args: '{name}',
    note: '打开应用内浮窗',
    run(args) {
      const ext = findWidgetExtension(args);
      requireEnabled(ext);
      setWidgetOpen(ext.id, true);
      return pick(`挂件「${ext.name}」浮窗已打开`, `Widget "${ext.name}" opened in its floating window`);
    },
  },
  closeWidget: {
    args: '{name}',
    note: '关闭应用内浮窗',
    run(args) {
      const ext = findWidgetExtension(args);
      setWidgetOpen(ext.id, false);
      return pick(`挂件「${ext.name}」浮窗已关闭`, `Widget "${ext.name}" floating window closed`);
    },
  },
  popWidget: {
    args: '{name}',
    note: '弹出为独立的置顶桌面窗口',
    run(args) {
      const ext = findWidgetExtension(args);
      // a disabled widget (every imported one is) is not run by any other way either
      requireEnabled(ext);
      openWidgetWindow({ id: ext.id, name: ext.name, chrome: ext.chrome });
      return pick(`挂件「${ext.name}」已弹出为桌面小窗`, `Widget "${ext.name}" popped out to a desktop window`);
    },
  },
  removeWidget: {
    high: true,
    destructive: true,
    args: '{name}',
    note: '按名称删除小部件',
    run(args) {
      const ext = findWidgetExtension(args);
      removeExtension(ext.id);
      showToast(pick(`AI 挂件「${ext.name}」已删除`, `AI widget "${ext.name}" was deleted`));
      return pick(`挂件「${ext.name}」已删除`, `Widget "${ext.name}" was deleted`);
    },
  },
} satisfies Record<string, AppActionEntry>;

export type AppActionKind = keyof typeof APP_ACTIONS;
const entryOf = (kind: AppActionKind): AppActionEntry => APP_ACTIONS[kind];
export const APP_ACTION_KINDS = Object.keys(APP_ACTIONS) as readonly AppActionKind[];
/** Kinds a widget frame (a caller without high privilege) may not run. */
export const HIGH_PRIVILEGE_ACTIONS: ReadonlySet<AppActionKind> = new Set(APP_ACTION_KINDS.filter((k) => entryOf(k).high));
/** Kinds that delete something; an action block holding one is marked. */
export const DESTRUCTIVE_ACTIONS: ReadonlySet<AppActionKind> = new Set(APP_ACTION_KINDS.filter((k) => entryOf(k).destructive));

export interface AppActionGuide {
  kind: AppActionKind;
  args?: string;
  note: string;
  destructive: boolean;
}
/** Every action as the assistant's rules describe it, in the order of `APP_ACTION_KINDS`. */
export const APP_ACTION_GUIDE: readonly AppActionGuide[] = Object.freeze(
  APP_ACTION_KINDS.map((kind) => {
    const e = entryOf(kind);
    return { kind, args: e.args, note: e.note, destructive: e.destructive === true };
  }),
);

export function isAppActionKind(v: unknown): v is AppActionKind {
  return typeof v === 'string' && Object.hasOwn(APP_ACTIONS, v);
}

/** The failure's text without a leading "Error: ", at most 160 characters. */
export function actionErrorText(e: unknown): string {
  return firstChars(errorText(e), ACTION_ERROR_MAX);
}

/** Runs one action for a caller; every failure, a refused privilege included, is {ok: false, err}. */
export async function runAppAction(kind: string, args: unknown, options: AppActionOptions): Promise<AppActionResult> {
  if (!isAppActionKind(kind)) return { ok: false, err: actionErrorText(pick(`未知动作：${kind}`, `Unknown action: ${kind}`)) };
  if (HIGH_PRIVILEGE_ACTIONS.has(kind) && !options.highPriv) {
    return {
      ok: false,
      err: pick(
        `动作「${kind}」需要脚本高权限（小部件/卡片不可调用）`,
        `Action "${kind}" needs script privilege (widgets and cards may not call it)`,
      ),
    };
  }
  try {
    const data = await entryOf(kind).run(isPlainObject(args) ? args : {}, options);
    return { ok: true, data };
  } catch (e) {
    return { ok: false, err: actionErrorText(e) };
  }
}
