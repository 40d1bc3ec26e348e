// The dock: start-up (restore "vs.layout.v2" or build the workspace preset),
// presence pushes, presets, saved layouts, opening panels and empty areas.
import type { DockviewApi, IDockviewPanel, DockviewGroupPanel } from 'dockview-react';
import { getExtension } from '../assistant/common/extensions';
import { pick } from '../shell/i18n';
import { saveAutoBackupLayout, getLayoutSlot, saveLayoutSlot } from '../shell/common/layoutSlots';
import { setPanelPresence } from '../shell/common/panelPresence';
import { EMPTY_AREA_PREFIX, EXT_PANEL_PREFIX, emptyAreaTitle, panelTitle } from './panels';
import { startPanelScope } from './panelScope';
import { buildPresetLayout, ensureAttitudePage, type Direction, type PresetDock } from './workspacePresets';
import { readText, removeKey, writeText } from '../shell/storage';
import { randomId } from '../shell/uuid';

export const LAYOUT_KEY = 'vs.layout.v2';

let dock: DockviewApi | null = null;
const disposers: (() => void)[] = [];
let writeFrame: number | null = null;

export function getDock(): DockviewApi | null {
  return dock;
}

export function pushPresence(): void {
  if (!dock) return;
  setPanelPresence(dock.panels.map((p) => ({ id: p.id, visible: p.api.isVisible })));
}

// A tab that becomes active inside the active area is marked visible only
// after the dock's events for it: push now and again once the call is done.
function pushPresenceSoon(): void {
  pushPresence();
  queueMicrotask(pushPresence);
}

/** Gives every panel but the empty areas its title in the current language. */
export function retitlePanels(): void {
  if (!dock) return;
  for (const p of dock.panels) {
    if (p.id.startsWith(EMPTY_AREA_PREFIX)) continue;
    const t = panelTitle(p.id);
    if (p.api.title !== t) p.api.setTitle(t);
  }
}

function writeLayoutNow(): void {
  if (writeFrame !== null) {
    cancelAnimationFrame(writeFrame);
    writeFrame = null;
  }
  if (!dock) return;
  try {
    writeText(LAYOUT_KEY, JSON.stringify(dock.toJSON()));
  } catch (e) {
    console.error('dock: cannot save the layout', e);
  }
}

// A drag changes the layout on every pointer move: write once per frame.
function scheduleLayoutWrite(): void {
  if (writeFrame !== null) return;
  writeFrame = requestAnimationFrame(() => {
    writeFrame = null;
    writeLayoutNow();
  });
}

function dropPendingWrite(): void {
  if (writeFrame !== null) cancelAnimationFrame(writeFrame);
  writeFrame = null;
}

function restoreFromText(text: string): boolean {
  if (!dock) return false;
  try {
    dock.fromJSON(JSON.parse(text));
    return true;
  } catch (e) {
    console.error('dock: stored layout not restored', e);
    return false;
  }
}

/**
 * The dock's ready handler: install the handlers, then restore the stored
 * layout or build the preset the settings name. Returns true when a preset
 * was built (the root pushes presence once more a little later).
 */
export function startDock(api: DockviewApi, workspace: () => string): boolean {
  stopDock();
  dock = api;
  pushPresence();
  disposers.push(
    disposable(
      api.onDidAddPanel(() => {
        retitlePanels();
        pushPresenceSoon();
      }),
    ),
    disposable(api.onDidRemovePanel(() => pushPresenceSoon())),
    disposable(api.onDidActivePanelChange(() => pushPresenceSoon())),
    disposable(
      api.onDidLayoutChange(() => {
        pushPresence();
        scheduleLayoutWrite();
      }),
    ),
  );
  const flush = () => {
    if (writeFrame !== null) writeLayoutNow();
  };
  window.addEventListener('pagehide', flush);
  disposers.push(() => window.removeEventListener('pagehide', flush));
  disposers.push(startPanelScope(api));

  const text = readText(LAYOUT_KEY);
  if (text !== null) {
    if (restoreFromText(text)) {
      retitlePanels();
      pushPresence();
      return false;
    }
    removeKey(LAYOUT_KEY);
    api.clear();
  }
  buildPresetLayout(api as unknown as PresetDock, workspace());
  retitlePanels();
  pushPresence();
  return true;
}

function disposable(d: { dispose(): void }): () => void {
  return () => d.dispose();
}

export function stopDock(): void {
  while (disposers.length) disposers.pop()!();
  dropPendingWrite();
  dock = null;
}

/** Replaces the dock with a preset; the current layout goes to the automatic slot first. */
export function applyPreset(key = 'proto'): void {
  if (!dock) return;
  if (dock.totalPanels > 0) {
    try {
      saveAutoBackupLayout(dock.toJSON());
    } catch (e) {
      console.error('dock: no automatic backup', e);
    }
  }
  removeKey(LAYOUT_KEY);
  dock.clear();
  buildPresetLayout(dock as unknown as PresetDock, key);
  retitlePanels();
  pushPresence();
  if (key === 'attitude') ensureAttitudePage();
}

/**
 * Replaces the dock with a saved layout. When the saved layout cannot be
 * restored the previous layout comes back and the answer is false.
 */
export function applySavedLayout(id: string): boolean {
  if (!dock) return false;
  const slot = getLayoutSlot(id);
  if (!slot) return false;
  let previous: unknown = null;
  try {
    previous = dock.totalPanels > 0 ? dock.toJSON() : null;
  } catch {
    previous = null;
  }
  removeKey(LAYOUT_KEY);
  dock.clear();
  let ok = false;
  try {
    dock.fromJSON(slot.layout as Parameters<DockviewApi['fromJSON']>[0]);
    ok = true;
  } catch (e) {
    console.error('dock: saved layout not restored', e);
  }
  if (!ok && previous) {
    try {
      dock.fromJSON(previous as Parameters<DockviewApi['fromJSON']>[0]);
    } catch (e) {
      console.error('dock: previous layout not restored', e);
    }
  }
  retitlePanels();
  pushPresence();
  writeLayoutNow();
  return ok;
}

/** Saves the dock as a named slot; false without panels, on a failure or when the slots are full. */
export function saveCurrentLayout(name: string): boolean {
  if (!dock || dock.totalPanels === 0) return false;
  try {
    return saveLayoutSlot(name, dock.toJSON()) !== null;
  } catch (e) {
    console.error('dock: layout not saved', e);
    return false;
  }
}

function lastPanelOfLastArea(): IDockviewPanel | undefined {
  if (!dock) return undefined;
  const groups = dock.groups;
  for (let i = groups.length - 1; i >= 0; i--) {
    const ps = groups[i].panels;
    if (ps.length) return ps[ps.length - 1];
  }
  return undefined;
}

/** Activates a panel that exists; otherwise adds it as a tab beside the active panel. */
export function openPanel(id: string): void {
  if (!dock || !id) return;
  const existing = dock.getPanel(id);
  if (existing) {
    existing.api.setActive();
    return;
  }
  const ref = dock.activePanel ?? lastPanelOfLastArea();
  const position = ref ? { referencePanel: ref.id, direction: 'within' as const } : undefined;
  if (id.startsWith(EXT_PANEL_PREFIX)) {
    const extId = id.slice(EXT_PANEL_PREFIX.length);
    const ext = getExtension(extId);
    dock.addPanel({
      id,
      component: 'aiExtPanel',
      params: { extId },
      title: ext && typeof ext.name === 'string' ? ext.name : pick('AI 面板', 'AI Panel'),
      position,
    });
    return;
  }
  dock.addPanel({ id, component: id, title: panelTitle(id), position });
}

export function removePanel(id: string): void {
  const p = dock?.getPanel(id);
  if (p) dock!.removePanel(p);
}

export interface AreaRect {
  id: string;
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The areas' rectangles relative to the dock's container, in page pixels. */
export function measureAreas(container: HTMLElement, zoom: number): AreaRect[] {
  if (!dock) return [];
  const base = container.getBoundingClientRect();
  const z = zoom > 0 ? zoom : 1;
  return dock.groups.map((g: DockviewGroupPanel) => {
    const r = g.element.getBoundingClientRect();
    return {
      id: g.id,
      left: (r.left - base.left) / z,
      top: (r.top - base.top) / z,
      width: r.width / z,
      height: r.height / z,
    };
  });
}

/** Adds an empty area on one side of an area. */
export function addEmptyArea(groupId: string, direction: Exclude<Direction, 'within'>, rect?: AreaRect): void {
  if (!dock) return;
  const group = dock.getGroup(groupId);
  const panels = group?.panels ?? [];
  const last = panels[panels.length - 1];
  const id = EMPTY_AREA_PREFIX + randomId();
  const halfW = rect ? rect.width / 2 : 260;
  const halfH = rect ? rect.height / 2 : 200;
  if (!last) {
    dock.addPanel({ id, component: 'placeholder', title: emptyAreaTitle() });
    return;
  }
  const sideways = direction === 'left' || direction === 'right';
  dock.addPanel({
    id,
    component: 'placeholder',
    title: emptyAreaTitle(),
    position: { referencePanel: last.id, direction },
    ...(sideways ? { initialWidth: Math.max(170, Math.round(halfW)) } : { initialHeight: Math.max(130, Math.round(halfH)) }),
  });
}

/** Closes every panel of an area; the dock drops the empty area. */
export function clearArea(groupId: string): void {
  if (!dock) return;
  const group = dock.getGroup(groupId);
  if (!group) return;
  for (const p of [...group.panels]) dock.removePanel(p);
}
