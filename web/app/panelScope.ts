// The panel scope that style layers rely on: every panel's root (the element
// the dock shows it in) carries data-panel with the panel's id, and so does
// each area for the panel it shows now, so that a rule prefixed with
// [data-panel=x] reaches both the panel's own content and the area's content
// container (.dv-content-container, which the dock puts around the panel).
import type { DockviewApi, DockviewGroupPanel } from 'dockview-react';

export const PANEL_SCOPE_ATTR = 'data-panel';

function markArea(group: DockviewGroupPanel): void {
  for (const p of group.panels) {
    const root = p.view.content.element;
    if (root.getAttribute(PANEL_SCOPE_ATTR) !== p.id) root.setAttribute(PANEL_SCOPE_ATTR, p.id);
  }
  const shown = group.activePanel?.id;
  if (shown === undefined) group.element.removeAttribute(PANEL_SCOPE_ATTR);
  else if (group.element.getAttribute(PANEL_SCOPE_ATTR) !== shown) group.element.setAttribute(PANEL_SCOPE_ATTR, shown);
}

/** Keeps the marks current from now on; the result stops it. */
export function startPanelScope(api: DockviewApi): () => void {
  // an area's tab can change without the dock's active panel changing (an area that is not the active one)
  const watched = new Map<DockviewGroupPanel, { dispose(): void }>();
  const watch = (group: DockviewGroupPanel) => {
    if (!watched.has(group))
      watched.set(
        group,
        group.api.onDidActivePanelChange(() => markArea(group)),
      );
    markArea(group);
  };
  const unwatch = (group: DockviewGroupPanel) => {
    watched.get(group)?.dispose();
    watched.delete(group);
  };
  const markAll = () => {
    const groups = api.groups;
    // the dock does not report areas that a move dissolves
    for (const g of [...watched.keys()]) if (!groups.includes(g)) unwatch(g);
    for (const g of groups) watch(g);
  };
  const subs = [
    api.onDidAddGroup(watch),
    api.onDidRemoveGroup(unwatch),
    // adding, removing and moving a panel can leave an area showing another one, or none
    api.onDidAddPanel(markAll),
    api.onDidRemovePanel(markAll),
    api.onDidMovePanel(markAll),
    api.onDidActivePanelChange(markAll),
    api.onDidLayoutChange(markAll),
  ];
  markAll();
  return () => {
    for (const s of subs) s.dispose();
    for (const w of watched.values()) w.dispose();
    watched.clear();
  };
}
