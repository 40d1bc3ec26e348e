// Desktop widget windows: the same page at the widget route.
export function widgetWindowLabel(widgetId: string): string {
  return `aiwidget-${widgetId.slice(0, 8)}`;
}

export function openWidgetWindow(widget: { id: string }): void {
  const url = `${location.origin}/#/aiwidget-desktop/${encodeURIComponent(widget.id)}`;
  const w = window.open(url, widgetWindowLabel(widget.id), 'popup,width=360,height=280');
  w?.focus();
}
