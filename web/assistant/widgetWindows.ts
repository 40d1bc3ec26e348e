// Desktop widget windows: the same page at the widget route, each its own window of the
// shell's window service; where the shell cannot make one, a popup on the address it hands out.
import { invoke } from '../shell/ipc/ipc';
import { setWidgetOpen } from './extensions';

export function widgetWindowLabel(widgetId: string): string {
  return `aiwidget-${widgetId.slice(0, 8)}`;
}

interface CreateAnswer {
  opened?: boolean;
  address?: string;
}

/** Opens (or brings forward) the widget's desktop window; its in-app floating window closes. */
export async function openWidgetWindow(widget: { id: string; name?: string; chrome?: string }): Promise<void> {
  setWidgetOpen(widget.id, false);
  const label = widgetWindowLabel(widget.id);
  const frameless = widget.chrome === 'none';
  const width = frameless ? 220 : 280;
  const height = frameless ? 260 : 240;
  try {
    const r = await invoke<CreateAnswer>('shell:window_create', {
      label,
      url: `${location.origin}/#/aiwidget-desktop/${encodeURIComponent(widget.id)}`,
      width,
      height,
      minWidth: 120,
      minHeight: 80,
      alwaysOnTop: true,
      decorations: false,
    });
    if (r?.opened || !r?.address) return;
    // noopener: the popup must not get a copy of this window's session storage (its ticket)
    window.open(r.address, label, `noopener,popup,width=${width},height=${height}`);
  } catch (e) {
    console.error('shell:window_create', e);
  }
}
