// The user's extensions (themes, style layers, widgets, dock panels, scripts):
// the one owner of their records and of the widgets whose floating window is
// open, kept whole under "vs.aiExts". It runs nothing and checks nothing; the
// permissions of a record are labels for the user, worked out from its type.
import { createChannel } from '../../shell/channel';
import { translate, type TextKey } from '../../shell/i18n';
import { windowLabel } from '../../shell/ipc/ipc';
import { createStore, useStore } from '../../shell/store';
import { isPlainObject, readJson, readText, removeKey, safeKeys, writeJson } from '../../shell/storage';
import { randomId } from '../../shell/uuid';

export const EXTS_KEY = 'vs.aiExts';
export const LEGACY_WIDGETS_KEY = 'vs.aiWidgets';
export const LEGACY_THEME_KEY = 'vs.aiTheme';
export const PACK_KIND = 'velkor-extensions';

export const EXT_TYPES = ['theme', 'style', 'widget', 'panel', 'script'] as const;
export type ExtType = (typeof EXT_TYPES)[number];
export type ExtPerm = 'css' | 'read' | 'send' | 'script';

export interface Extension {
  id: string;
  type: ExtType;
  name: string;
  desc: string;
  version: string;
  perms: ExtPerm[];
  enabled: boolean;
  createdAt: number;
  /** theme: CSS property name → value */
  vars?: Record<string, string>;
  /** theme: optional page CSS; style: the layer's CSS */
  css?: string;
  /** widget and panel: the whole document */
  html?: string;
  /** script: the JavaScript text */
  code?: string;
  /** widget: "none" for a frameless widget */
  chrome?: string;
}

export interface ExtensionsState {
  exts: Extension[];
  openIds: string[];
}

/** What a new record is made of (addExtension). */
export interface NewExtension {
  type: ExtType;
  name?: string;
  desc?: string;
  vars?: Record<string, string>;
  css?: string;
  html?: string;
  code?: string;
  chrome?: string;
}

export const EXT_TYPE_LABELS: Readonly<Record<ExtType, string>> = Object.freeze({
  theme: '主题',
  style: '样式',
  widget: '小部件',
  panel: '面板',
  script: '脚本',
});

export const EXT_PERM_LABELS: Readonly<Record<ExtPerm, string>> = Object.freeze({
  css: '修改界面样式（CSS）',
  read: '读取数据快照',
  send: '发送串口数据（另受全局发送权限限制）',
  script: '在主界面执行 JS 脚本（高权限）',
});

const EXT_VERSION = '0.1.0';

export function defaultExtPerms(type: ExtType): ExtPerm[] {
  if (type === 'theme' || type === 'style') return ['css'];
  if (type === 'script') return ['read', 'send', 'script'];
  return ['read', 'send'];
}

export function isExtType(v: unknown): v is ExtType {
  return typeof v === 'string' && (EXT_TYPES as readonly string[]).includes(v);
}

const OPTIONAL_TEXT_KEYS = ['css', 'html', 'code', 'chrome'] as const;

function readVars(v: unknown): Record<string, string> | undefined {
  if (!isPlainObject(v)) return undefined;
  const out: Record<string, string> = {};
  for (const k of safeKeys(v)) {
    const val = v[k];
    if (typeof val === 'string') out[k] = val;
    else if (typeof val === 'number' && Number.isFinite(val)) out[k] = String(val);
  }
  return out;
}

/**
 * A stored or imported record read into its typed shape: null without an id
 * or a known type; keys of the wrong kind are dropped or take their default.
 */
function readExtension(raw: unknown): Extension | null {
  if (!isPlainObject(raw) || typeof raw.id !== 'string' || !raw.id || !isExtType(raw.type)) return null;
  const type = raw.type;
  const perms = Array.isArray(raw.perms)
    ? raw.perms.filter((p): p is ExtPerm => typeof p === 'string' && Object.prototype.hasOwnProperty.call(EXT_PERM_LABELS, p))
    : defaultExtPerms(type);
  const ext: Extension = {
    id: raw.id,
    type,
    name: typeof raw.name === 'string' ? raw.name : EXT_TYPE_LABELS[type],
    desc: typeof raw.desc === 'string' ? raw.desc : '',
    version: typeof raw.version === 'string' ? raw.version : EXT_VERSION,
    perms,
    enabled: raw.enabled === true,
    createdAt: typeof raw.createdAt === 'number' && Number.isFinite(raw.createdAt) ? raw.createdAt : Date.now(),
  };
  const vars = readVars(raw.vars);
  if (vars) ext.vars = vars;
  for (const k of OPTIONAL_TEXT_KEYS) if (typeof raw[k] === 'string') ext[k] = raw[k] as string;
  return ext;
}

/** The state a stored value stands for: its lists, each read entry by entry. */
function readState(v: unknown): ExtensionsState {
  const src = isPlainObject(v) ? v : {};
  const exts: Extension[] = [];
  const ids = new Set<string>();
  for (const raw of Array.isArray(src.exts) ? src.exts : []) {
    const ext = readExtension(raw);
    if (ext && !ids.has(ext.id)) {
      ids.add(ext.id);
      exts.push(ext);
    }
  }
  const openIds = Array.isArray(src.openIds) ? src.openIds.filter((x): x is string => typeof x === 'string') : [];
  return { exts, openIds };
}

/** The records made from the older widget and theme keys, or undefined when there are none. */
export function migrateLegacyExtensions(): Extension[] | undefined {
  const out: Extension[] = [];
  const widgets = readJson<unknown>(LEGACY_WIDGETS_KEY, { keepBad: true });
  if (isPlainObject(widgets) && Array.isArray(widgets.widgets)) {
    for (const w of widgets.widgets) {
      if (!isPlainObject(w)) continue;
      const createdAt = typeof w.createdAt === 'number' && w.createdAt ? w.createdAt : Date.now();
      const ext = readExtension({
        id: typeof w.id === 'string' && w.id ? w.id : randomId(),
        type: 'widget',
        name: typeof w.name === 'string' ? w.name : EXT_TYPE_LABELS.widget,
        desc: '由旧版小部件迁移',
        version: EXT_VERSION,
        perms: ['read', 'send'],
        enabled: true,
        createdAt,
        html: typeof w.html === 'string' ? w.html : '',
      });
      if (ext) out.push(ext);
    }
  }
  const theme = readJson<unknown>(LEGACY_THEME_KEY, { keepBad: true });
  if (isPlainObject(theme) && Object.keys(theme).length > 0) {
    out.push({
      id: randomId(),
      type: 'theme',
      name: 'AI 自定义主题',
      desc: '由旧版主题迁移',
      version: EXT_VERSION,
      perms: ['css'],
      enabled: true,
      createdAt: Date.now(),
      vars: readVars(theme) ?? {},
    });
  }
  return out.length ? out : undefined;
}

// A desktop widget window holds a copy read when it opened: writing it back
// would put that stale copy over the main window's changes.
const writes = typeof window === 'undefined' || windowLabel() === 'main';

/** The state of this window at start: "vs.aiExts", else what the older keys held (taken over once). */
export function loadExtensions(): ExtensionsState {
  const text = readText(EXTS_KEY);
  if (text) {
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(text);
    } catch {
      /* removed below */
    }
    if (parsed !== null) return readState(parsed);
    removeKey(EXTS_KEY);
    return { exts: [], openIds: [] };
  }
  const migrated = migrateLegacyExtensions();
  if (!migrated) return { exts: [], openIds: [] };
  const state = { exts: migrated, openIds: [] };
  if (writes && writeJson(EXTS_KEY, state)) {
    removeKey(LEGACY_WIDGETS_KEY);
    removeKey(LEGACY_THEME_KEY);
  }
  return state;
}

const store = createStore<ExtensionsState>(loadExtensions());
const reloads = createChannel();

/** Replaces the state, writes it whole (in the main window) and notifies. */
export function commitExtensions(next: ExtensionsState): void {
  store.setSilently(next);
  if (writes) writeJson(EXTS_KEY, next);
  store.notify();
}

if (typeof window !== 'undefined') {
  // another window wrote the list: take its copy, so our next commit keeps its changes
  window.addEventListener('storage', (e) => {
    if (e.key !== EXTS_KEY && e.key !== null) return;
    store.set(readState(readJson<unknown>(EXTS_KEY, { keepBad: true })));
    reloads.emit();
  });
}

/** Called after the list was taken over from another window's write. */
export function onExtensionsReloaded(listener: () => void): () => void {
  return reloads.subscribe(listener);
}

/** The widget record of that id as "vs.aiExts" holds it now (another window may have written it); null when none. */
export function findStoredWidget(id: string): Extension | null {
  const state = readState(readJson<unknown>(EXTS_KEY, { keepBad: true }));
  return state.exts.find((e) => e.id === id && e.type === 'widget') ?? null;
}

export function getExtensionsSnapshot(): ExtensionsState {
  return store.getSnapshot();
}

export function subscribeExtensions(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useExtensions(): ExtensionsState {
  return useStore(store);
}

export function getExtension(id: string): Extension | undefined {
  return store.getSnapshot().exts.find((e) => e.id === id);
}

export function addExtension(fields: NewExtension, enabled = true): string {
  const ext: Extension = {
    id: randomId(),
    type: fields.type,
    name: fields.name ? fields.name : EXT_TYPE_LABELS[fields.type],
    desc: fields.desc ?? '',
    version: EXT_VERSION,
    perms: defaultExtPerms(fields.type),
    enabled,
    createdAt: Date.now(),
  };
  if (fields.vars !== undefined) ext.vars = { ...fields.vars };
  for (const k of OPTIONAL_TEXT_KEYS) if (fields[k] !== undefined) ext[k] = fields[k];
  const s = store.getSnapshot();
  commitExtensions({ exts: [...s.exts, ext], openIds: s.openIds });
  return ext.id;
}

export function removeExtension(id: string): void {
  const s = store.getSnapshot();
  commitExtensions({ exts: s.exts.filter((e) => e.id !== id), openIds: s.openIds.filter((x) => x !== id) });
}

export function setExtensionEnabled(id: string, on: boolean): void {
  const s = store.getSnapshot();
  const ext = s.exts.find((e) => e.id === id);
  if (!ext || ext.enabled === on) return;
  commitExtensions({ exts: s.exts.map((e) => (e.id === id ? { ...e, enabled: on } : e)), openIds: s.openIds });
}

export function setWidgetOpen(id: string, open: boolean): void {
  const s = store.getSnapshot();
  if (s.openIds.includes(id) === open) return;
  commitExtensions({ exts: s.exts, openIds: open ? [...s.openIds, id] : s.openIds.filter((x) => x !== id) });
}

export function resetExtensions(): void {
  commitExtensions({ exts: [], openIds: [] });
}

const CHROME_NONE = /<meta\s+name=["']velkor:chrome["']\s+content=["']none["']/i;

/** "none" when the document asks for a frameless widget. */
export function detectWidgetChrome(html: string): 'none' | undefined {
  return CHROME_NONE.test(html) ? 'none' : undefined;
}

export function exportExtensionPack(): string {
  return JSON.stringify({ kind: PACK_KIND, version: 1, data: store.getSnapshot().exts }, null, 2);
}

// An imported record keeps its id, which becomes part of window labels and addresses: only
// ids of the form the store itself makes (letters, digits, '-', '_') are taken.
const IMPORTABLE_ID = /^[A-Za-z0-9_-]{1,64}$/;

/**
 * Appends the pack's records, disabled, each with its own id. An entry is skipped without
 * an id of that form or a known type, and when its id is already stored or came earlier in
 * the pack (a later version of an extension already here comes in only once it is removed).
 * Every record taken gets the permissions of its type (a pack's own could mislead).
 */
export function importExtensionPack(text: string): { ok: boolean; msg: string } {
  let pack: unknown;
  try {
    pack = JSON.parse(text);
  } catch {
    return { ok: false, msg: 'JSON 解析失败' };
  }
  if (!isPlainObject(pack) || pack.kind !== PACK_KIND || !Array.isArray(pack.data)) {
    return { ok: false, msg: '文件格式不正确（需要 velkor-extensions 分享包）' };
  }
  const s = store.getSnapshot();
  const knownIds = new Set(s.exts.map((e) => e.id));
  const added: Extension[] = [];
  const sameId: Extension[] = [];
  let unreadable = 0;
  for (const raw of pack.data) {
    const ext = readExtension(raw);
    if (!ext || !IMPORTABLE_ID.test(ext.id)) unreadable++;
    else if (knownIds.has(ext.id)) sameId.push(ext);
    else {
      knownIds.add(ext.id);
      added.push({ ...ext, perms: defaultExtPerms(ext.type), enabled: false });
    }
  }
  const skipped = skippedText(sameId, unreadable);
  if (!added.length) return { ok: false, msg: translate('ext.import.none') + skipped };
  commitExtensions({ exts: [...s.exts, ...added], openIds: s.openIds });
  return { ok: true, msg: translate('ext.import.done', { n: added.length }) + skipped };
}

/** Up to this many skipped records are named in the import's message. */
const NAMED_SKIPS = 5;

/** What an import left out and why: the records whose id is already here (named when few), then the unreadable entries. */
function skippedText(sameId: readonly Extension[], unreadable: number): string {
  let text = '';
  if (sameId.length > NAMED_SKIPS) text += translate('ext.import.sameId', { n: sameId.length });
  else if (sameId.length) {
    const names = sameId.map((e) => translate('ext.import.name', { name: e.name })).join(translate('ext.import.nameSep'));
    text += translate('ext.import.sameId.names', { n: sameId.length, names });
  }
  if (unreadable) text += translate('ext.import.unreadable', { n: unreadable });
  return text;
}

/** The name of an extension type in the interface language. */
export const extTypeLabel = (type: ExtType): string => translate(`ext.type.${type}` as TextKey);

/** Test hook: reads the stored state again without writing. */
export function reloadExtensionsForTest(): void {
  store.set(loadExtensions());
}

type AddPanelHandler = (id: string) => void;
const addPanelHandlers = new Set<AddPanelHandler>();

/** The main window opens (or focuses) the dock panel "ext-panel-<id>" when asked. */
export function onAddExtensionPanel(handler: AddPanelHandler): () => void {
  addPanelHandlers.add(handler);
  return () => {
    addPanelHandlers.delete(handler);
  };
}

export function requestAddExtensionPanel(id: string): void {
  for (const h of [...addPanelHandlers]) h(id);
}
