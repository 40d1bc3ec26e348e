// The root of a desktop widget window; the widget's id comes from the address.
import { pick } from '../shell/i18n';

export function widgetIdFromHash(hash: string): string {
  const m = /^#\/aiwidget-desktop\/([^/?#]*)/.exec(hash);
  if (!m) return '';
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return m[1];
  }
}

export function WidgetDesktop() {
  const id = widgetIdFromHash(location.hash);
  return (
    <div className="widget-desktop" data-testid="widget-desktop" data-widget-id={id}>
      <div className="panel-stub-note">{pick('桌面小组件', 'Desktop widget')} {id}</div>
    </div>
  );
}
