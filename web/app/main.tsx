// Entry script of the page: a desktop widget window mounts only its widget;
// the main window logs page-wide failures and mounts the application root.
import { createRoot } from 'react-dom/client';
import 'dockview-react/dist/styles/dockview.css';
import '../shell/styles.css';
import './dock.css';
import { applyDocumentLanguage } from '../shell/i18n';
import { attachWindow } from '../shell/ipc/nativeWindow';
import { getSettings } from '../shell/settings/appSettings';
import { applyTheme } from '../shell/common/theme';

import { WIDGET_ROUTE } from '../shell/common/widgetRoute';

async function bootstrap(): Promise<void> {
  const rootElement = document.getElementById('root')!;
  // colour the page before the first render
  applyTheme(getSettings().theme);
  applyDocumentLanguage();
  // the shell finds this page's window (and, for the main window, takes its system frame away)
  void attachWindow();

  if (location.hash.startsWith(WIDGET_ROUTE)) {
    const { WidgetDesktop } = await import('../assistant/widgets/WidgetDesktop');
    createRoot(rootElement).render(<WidgetDesktop />);
    return;
  }

  const { App } = await import('./App');
  const { ErrorBoundary } = await import('./ErrorBoundary');
  window.addEventListener('error', (e) => {
    console.error('[global]', e.message, e.filename, e.lineno);
  });
  window.addEventListener('unhandledrejection', (e) => {
    console.error('[unhandled-rejection]', e.reason);
  });
  createRoot(rootElement).render(
    <ErrorBoundary root>
      <App />
    </ErrorBoundary>,
  );
}

void bootstrap();
