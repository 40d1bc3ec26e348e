// Desktop widget windows: the same page at the widget route.
import { setWidgetOpen } from './extensions';

export function widgetWindowLabel(widgetId: string): string {
  return `aiwidget-${widgetId.slice(0, 8)}`;
}

/** Opens (or focuses) the widget's desktop window; its in-app floating window closes. */
export function openWidgetWindow(widget: { id: string; name?: string; chrome?: string }): void {
  const url = `${location.origin}/#/aiwidget-desktop/${encodeURIComponent(widget.id)}`;
  const w = window.open(url, widgetWindowLabel(widget.id), 'popup,width=360,height=280');
  w?.focus();
  setWidgetOpen(widget.id, false);
}
