// Extensions as the shell uses them: read from "vs.aiExts", listed for the
// panel picker, named in panel titles; extension panels requested by id.
import { createStore, useStore } from '../shell/store';
import { isPlainObject, readJson, removeKey, writeJson } from '../shell/storage';

export const EXTS_KEY = 'vs.aiExts';

export interface Extension {
  id: string;
  type: 'theme' | 'style' | 'widget' | 'panel' | 'script' | string;
  name: string;
  enabled: boolean;
  [key: string]: unknown;
}

export interface ExtensionsState {
  exts: Extension[];
  openIds: string[];
}

function load(): ExtensionsState {
  const v = readJson<unknown>(EXTS_KEY);
  const list = Array.isArray(v) ? v : isPlainObject(v) && Array.isArray(v.exts) ? v.exts : null;
  if (v !== undefined && list === null) removeKey(EXTS_KEY);
  const exts = (list ?? []).filter((e): e is Extension => isPlainObject(e) && typeof e.id === 'string');
  const openIds =
    isPlainObject(v) && Array.isArray(v.openIds) ? v.openIds.filter((x): x is string => typeof x === 'string') : [];
  return { exts, openIds };
}

const store = createStore<ExtensionsState>(load());

export function useExtensions(): ExtensionsState {
  return useStore(store);
}

export function getExtensions(): ExtensionsState {
  return store.getSnapshot();
}

export function getExtension(id: string): Extension | undefined {
  return store.getSnapshot().exts.find((e) => e.id === id);
}

const STYLE_ELEMENT_ID = 'vs-ext-style';
let themeVars: string[] = [];

/** Re-applies the variables and CSS of every enabled theme and style extension. */
export function applyExtensionStyles(): void {
  const root = document.documentElement;
  for (const name of themeVars) root.style.removeProperty(name);
  themeVars = [];
  const css: string[] = [];
  for (const e of store.getSnapshot().exts) {
    if (!e.enabled || (e.type !== 'theme' && e.type !== 'style')) continue;
    if (e.type === 'theme' && isPlainObject(e.vars)) {
      for (const [k, val] of Object.entries(e.vars)) {
        if (!k.startsWith('--') || typeof val !== 'string') continue;
        root.style.setProperty(k, val);
        themeVars.push(k);
      }
    }
    if (typeof e.css === 'string' && e.css) css.push(`/* ${e.type}: ${String(e.name).replace(/\*\//g, '')} */\n${e.css}`);
  }
  let el = document.getElementById(STYLE_ELEMENT_ID);
  if (!css.length) {
    el?.remove();
    return;
  }
  if (!el) {
    el = document.createElement('style');
    el.id = STYLE_ELEMENT_ID;
    document.head.appendChild(el);
  }
  el.textContent = css.join('\n');
}

export function resetExtensions(): void {
  store.set({ exts: [], openIds: [] });
  writeJson(EXTS_KEY, { exts: [], openIds: [] });
}

type AddPanelHandler = (id: string) => void;
const addPanelHandlers = new Set<AddPanelHandler>();

export function onAddExtensionPanel(handler: AddPanelHandler): () => void {
  addPanelHandlers.add(handler);
  return () => {
    addPanelHandlers.delete(handler);
  };
}

export function requestAddExtensionPanel(id: string): void {
  for (const h of [...addPanelHandlers]) h(id);
}
