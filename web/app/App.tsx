// The application root: starts the stores once, lays out the window (title
// bar, toolbar, dock, status bar, floating layers) and answers the page-wide
// keys and the requests that other parts send to the shell.
import { useCallback, useEffect, useRef, useState, type FunctionComponent } from 'react';
import { DockviewReact, themeDark, themeLight, type DockviewReadyEvent, type IDockviewPanelProps } from 'dockview-react';
import { frameStatsStore } from '../views/frames/frameStats';
import { startStores } from './startStores';
import { aiChatEngine } from '../assistant/chat/aiChatEngine';
import { onInvokeAiScene, onPopAiPanel } from '../shell/common/assistantRequests';
import { onAddExtensionPanel } from '../assistant/common/extensions';
import { AiFloatWindow } from '../assistant/chat/AiFloatWindow';
import { FloatingWidgets } from '../assistant/widgets/FloatingWidgets';
import { TitleBar } from './TitleBar';
import { Toolbar } from '../shell/connection/Toolbar';
import { StatusBar } from '../shell/connection/StatusBar';
import { EmptyDockHint, LayoutEditOverlay, LayoutEditToggle, PanelPicker } from './DockTools';
import { aiFloatToggles, requestOpenHelp, requestOpenSettings } from '../shell/common/dialogRequests';
import { DialogLayer } from './DialogLayer';
import { applyPreset, openPanel, pushPresence, removePanel, retitlePanels, startDock, stopDock } from './dockLayout';
import { applyDocumentLanguage, notifyLocaleChanged, pick, useLocale } from '../shell/i18n';
import { PANEL_COMPONENTS } from './panels';
import { PanelStub } from './PanelStub';
import { countRender } from '../shell/common/renderStats';
import { getSettings, updateSettings, useSettings, WORKSPACES, type WorkspaceId } from '../shell/settings/appSettings';
import { shellRequests } from '../shell/common/shellRequests';
import { applyTheme, applyZoom, isDarkTheme, systemPrefersDark, watchSystemScheme } from '../shell/common/theme';

function UnknownPanel(props: IDockviewPanelProps) {
  return <PanelStub title={props.api.id} note={pick('没有这个面板', 'No such panel')} />;
}

// A stored layout or a request may name a component this version lacks: it
// gets a stand-in body instead of taking the whole dock down.
const DOCK_COMPONENTS = new Proxy(PANEL_COMPONENTS, {
  get(target, name) {
    if (typeof name !== 'string') return undefined;
    return Object.prototype.hasOwnProperty.call(target, name) ? target[name] : UnknownPanel;
  },
}) as Record<string, FunctionComponent<IDockviewPanelProps>>;

function useSystemDark(): boolean {
  const [dark, setDark] = useState(systemPrefersDark);
  useEffect(() => watchSystemScheme(setDark), []);
  return dark;
}

function allowsNativeMenu(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  if (t.isContentEditable || t.tagName === 'TEXTAREA') return true;
  if (t.tagName !== 'INPUT') return false;
  const type = (t as HTMLInputElement).type;
  return ['text', 'search', 'url', 'tel', 'email', 'password', 'number'].includes(type);
}

export function App() {
  countRender();
  const settings = useSettings();
  useLocale();
  const prefersDark = useSystemDark();
  const [floatOpen, setFloatOpen] = useState(false);
  const [editMode, setEditMode] = useState(false);
  const dockArea = useRef<HTMLDivElement>(null);

  useEffect(() => {
    applyTheme(settings.theme);
  }, [settings.theme, prefersDark]);

  useEffect(() => {
    applyZoom(settings.zoom);
  }, [settings.zoom]);

  const [locale, setLocale] = useState(settings.locale);
  useEffect(() => {
    applyDocumentLanguage(settings.locale);
  }, [settings.locale]);
  useEffect(() => {
    if (locale !== settings.locale) {
      setLocale(settings.locale);
      notifyLocaleChanged();
      retitlePanels();
    }
  }, [settings.locale, locale]);

  useEffect(() => {
    startStores();
    const offs = [
      onInvokeAiScene(({ scene, payload }) => {
        setFloatOpen(true);
        aiChatEngine.pushScene(scene, payload);
      }),
      onAddExtensionPanel((id) => openPanel(`ext-panel-${id}`)),
      shellRequests.subscribe((req) => {
        if (req.kind === 'openPanel') openPanel(req.panel);
        else if (req.kind === 'applyPreset') {
          if ((WORKSPACES as readonly string[]).includes(req.preset)) updateSettings({ workspace: req.preset as WorkspaceId });
          applyPreset(req.preset);
        }
      }),
      aiFloatToggles.subscribe(() => setFloatOpen((v) => !v)),
      onPopAiPanel(() => {
        // the engine hears of the window first, so closing the panel aborts nothing
        aiChatEngine.setFloatOpen(true);
        setFloatOpen(true);
        removePanel('ai');
      }),
    ];
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && (e.key === 'k' || e.key === 'K')) {
        e.preventDefault();
        setFloatOpen((v) => !v);
      }
    };
    const noDrop = (e: DragEvent) => e.preventDefault();
    const onMenu = (e: MouseEvent) => {
      if (!allowsNativeMenu(e.target)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('dragover', noDrop);
    window.addEventListener('drop', noDrop);
    window.addEventListener('contextmenu', onMenu);
    return () => {
      for (const off of offs) off();
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('dragover', noDrop);
      window.removeEventListener('drop', noDrop);
      window.removeEventListener('contextmenu', onMenu);
    };
  }, []);

  useEffect(() => {
    aiChatEngine.setFloatOpen(floatOpen);
  }, [floatOpen]);

  useEffect(() => () => stopDock(), []);

  const onReady = useCallback((e: DockviewReadyEvent) => {
    const built = startDock(e.api, () => getSettings().workspace);
    if (built) setTimeout(pushPresence, 200);
  }, []);

  const dark = isDarkTheme(settings.theme, prefersDark);
  return (
    <div className="app">
      <TitleBar
        onOpenSettings={() => requestOpenSettings()}
        onOpenHelp={() => requestOpenHelp()}
        onToggleAi={() => setFloatOpen((v) => !v)}
      />
      <div className="app-toolbar">
        <Toolbar />
        <span className="app-toolbar-spacer" />
        <span className="app-toolbar-dock">
          <PanelPicker />
          <LayoutEditToggle on={editMode} onToggle={() => setEditMode((v) => !v)} />
        </span>
      </div>
      <div ref={dockArea} className={`app-main ${dark ? 'dockview-theme-dark' : 'dockview-theme-light'}`} data-testid="dock">
        <DockviewReact
          className="app-dock"
          components={DOCK_COMPONENTS}
          onReady={onReady}
          watermarkComponent={EmptyDockHint}
          theme={dark ? themeDark : themeLight}
        />
        {editMode && <LayoutEditOverlay container={dockArea} />}
      </div>
      <StatusBar perfHud={settings.perfHud} frameTotals={frameStatsStore} />
      {/* the settings dialog, the help and the drop target, each on request */}
      <DialogLayer />
      {floatOpen && (
        <AiFloatWindow
          onDock={() => {
            openPanel('ai');
            setFloatOpen(false);
          }}
          onClose={() => setFloatOpen(false)}
        />
      )}
      <FloatingWidgets />
    </div>
  );
}
