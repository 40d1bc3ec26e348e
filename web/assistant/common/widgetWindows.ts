// Desktop widget windows: the same page at the widget route, one window for
// each widget (`widgetWindowLabel`), a popup opened at its size from its first
// moment. In the program's
// own browser the window service asks the main window's page to open it;
// elsewhere it hands out an address the asking page opens itself.
import { pick } from '../../shell/i18n';
import { errorText, invoke, listen } from '../../shell/ipc/ipc';
import { showToast } from '../../shell/ui/toast';
import { WIDGET_ROUTE, widgetWindowLabel } from '../../shell/common/widgetRoute';
import { setWidgetOpen } from './extensions';

export const WIDGET_WINDOW_MIN = { width: 120, height: 80 } as const;

export interface WidgetWindowRequest {
  id: string;
  name?: string;
  chrome?: string;
}

/** A desktop widget window's title, as its page shows it: the widget's name. */
export function widgetWindowTitle(name: string | undefined): string {
  return name || pick('AI 挂件', 'AI widget');
}

/** The window service's arguments for a widget's window. */
export function widgetWindowSpec(widget: WidgetWindowRequest, base: { origin: string; pathname: string }) {
  const frameless = widget.chrome === 'none';
  return {
    label: widgetWindowLabel(widget.id),
    url: `${base.origin}${base.pathname}${WIDGET_ROUTE}${encodeURIComponent(widget.id)}`,
    title: widgetWindowTitle(widget.name),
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
  /** the widget's window was open already: brought forward, where it can be */
  existing?: boolean;
  address?: string;
  reason?: string;
  x?: number;
  y?: number;
}

/** A window's place on the screen, as the window service gives it. */
export interface WindowPlace {
  x: number;
  y: number;
}

function placeOf(r: { x?: unknown; y?: unknown }): WindowPlace | undefined {
  const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
  return finite(r.x) && finite(r.y) ? { x: r.x, y: r.y } : undefined;
}

const alreadyOpen = (title: string) => pick(`“${title}”的桌面窗口已经打开`, `The desktop window of "${title}" is open already`);

function refused(reason: string): void {
  showToast(pick(`无法打开桌面挂件窗口：${reason}`, `Cannot open the desktop widget window: ${reason}`));
}

/** The service's request to the main window's page: a window of the program to open. */
export interface OpenWindowRequest {
  label: string;
  address: string;
  width: number;
  height: number;
  /** where it opens; each widget window has a place of its own */
  place?: WindowPlace;
}

/** The request as the back end sends it; null when it is not one. */
export function readOpenWindowRequest(v: unknown): OpenWindowRequest | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  const size = (n: unknown) => typeof n === 'number' && Number.isFinite(n) && n > 0;
  if (typeof r.label !== 'string' || typeof r.address !== 'string' || !size(r.width) || !size(r.height)) return null;
  // only a window address of this program, on this page's origin
  if (!r.address.startsWith('/?window-code=')) return null;
  const request: OpenWindowRequest = {
    label: r.label,
    address: r.address,
    width: r.width as number,
    height: r.height as number,
  };
  const place = placeOf(r);
  if (place) request.place = place;
  return request;
}

/** Opens a window address as a popup of that inner size; null, as it always is with noopener. */
function openPopup(address: string, label: string, width: number, height: number, place?: WindowPlace): Window | null {
  const at = place ? `,left=${Math.round(place.x)},top=${Math.round(place.y)}` : '';
  // noopener: the popup must not share this window's session storage (its ticket)
  return window.open(address, label, `noopener,popup,width=${Math.round(width)},height=${Math.round(height)}${at}`);
}

/** The main window opens the windows the window service asks it for; returns the stop. */
export function startWidgetWindowOpener(): () => void {
  return listen('shell:open-window', (payload) => {
    const r = readOpenWindowRequest(payload);
    if (r) openPopup(r.address, r.label, r.width, r.height, r.place);
  });
}

/**
 * Opens the widget's desktop window, or brings its open one forward and says
 * so; the widget's in-app box closes. Returns at once. When no window can be
 * had, the user is told why and the widget goes back into its box.
 */
export function openWidgetWindow(widget: WidgetWindowRequest): void {
  setWidgetOpen(widget.id, false);
  const spec = widgetWindowSpec(widget, location);
  void invoke<CreateAnswer>('shell:window_create', spec).then(
    (r) => {
      if (r?.opened && r.existing) showToast(alreadyOpen(spec.title));
      if (r?.opened) return;
      const w = r?.address ? openPopup(r.address, spec.label, spec.width, spec.height, placeOf(r)) : null;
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
