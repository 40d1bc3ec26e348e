// Desktop widget windows: the same page at the widget route, each its own
// window made by the shell's window service. Where the service makes no
// window of its own it hands out an address the page opens as a popup.
import { pick } from '../../shell/i18n';
import { errorText, invoke } from '../../shell/ipc/ipc';
import { showToast } from '../../shell/ui/toast';
import { setWidgetOpen } from './extensions';

export const WIDGET_ROUTE = '#/aiwidget-desktop/';
export const WIDGET_WINDOW_MIN = { width: 120, height: 80 } as const;

export function widgetWindowLabel(widgetId: string): string {
  return `aiwidget-${widgetId.slice(0, 8)}`;
}

export interface WidgetWindowRequest {
  id: string;
  name?: string;
  chrome?: string;
}

/** The window service's arguments for a widget's window. */
export function widgetWindowSpec(widget: WidgetWindowRequest, base: { origin: string; pathname: string }) {
  const frameless = widget.chrome === 'none';
  return {
    label: widgetWindowLabel(widget.id),
    url: `${base.origin}${base.pathname}${WIDGET_ROUTE}${encodeURIComponent(widget.id)}`,
    title: widget.name ?? '',
    width: frameless ? 220 : 280,
    height: frameless ? 260 : 240,
    minWidth: WIDGET_WINDOW_MIN.width,
    minHeight: WIDGET_WINDOW_MIN.height,
    alwaysOnTop: true,
    decorations: false,
    resizable: true,
    transparent: frameless,
    shadow: !frameless,
  };
}

interface CreateAnswer {
  opened?: boolean;
  address?: string;
  reason?: string;
}

function refused(reason: string): void {
  showToast(pick(`无法打开桌面挂件窗口：${reason}`, `Cannot open the desktop widget window: ${reason}`));
}

/**
 * Opens the widget's desktop window, or brings an open one (same label)
 * forward; the widget's in-app box closes. Returns at once. When no window
 * can be had, the user is told why and the widget goes back into its box.
 */
export function openWidgetWindow(widget: WidgetWindowRequest): void {
  setWidgetOpen(widget.id, false);
  const spec = widgetWindowSpec(widget, location);
  void invoke<CreateAnswer>('shell:window_create', spec).then(
    (r) => {
      if (r?.opened) return;
      // noopener: the popup must not share this window's session storage
      const w = r?.address ? window.open(r.address, spec.label, `noopener,popup,width=${spec.width},height=${spec.height}`) : null;
      if (!w && !r?.address) {
        refused(r?.reason || pick('窗口服务没有给出地址', 'the window service gave no address'));
        setWidgetOpen(widget.id, true);
      }
    },
    (e) => {
      refused(errorText(e));
      setWidgetOpen(widget.id, true);
    },
  );
}
