// The dock's panels: ids, titles in the current language, and the component
// map, each body memoised inside its own error boundary.
import { memo, type FunctionComponent } from 'react';
import type { IDockviewPanelProps } from 'dockview-react';
import { ErrorBoundary } from './ErrorBoundary';
import { pick, useLocale } from '../shell/i18n';
import { panelTitles } from '../shell/common/panelIds';
import { ConsolePanel } from '../shell/console/ConsolePanel';
import { QuickCommandBar } from '../controls/commands/QuickCommandBar';
import { TemplatesPanel } from '../views/templates/TemplatesPanel';
import { HexViewPanel } from '../views/hex/HexViewPanel';
import { PropertiesPanel } from '../views/templates/PropertiesPanel';
import { TablePanel } from '../views/table/TablePanel';
import { PlotPanel } from '../views/plot/PlotPanel';
import { AttitudePanel } from '../views/attitude/AttitudePanel';
import { FrameCanvasPanel } from '../views/frameCanvas/FrameCanvasPanel';
import { VideoPanel } from '../views/video/VideoPanel';
import { ControlCanvasPanel } from '../controls/cards/ControlCanvasPanel';
import { AiAssistantPanel } from '../assistant/chat/AiAssistantPanel';
import { ExtensionPanelHost } from '../assistant/extensions/ExtensionPanelHost';
import { getExtension } from '../assistant/common/extensions';

export { PANEL_IDS, panelTitles } from '../shell/common/panelIds';

export const EXT_PANEL_PREFIX = 'ext-panel-';
export const EMPTY_AREA_PREFIX = 'ph-';

export function panelTitle(id: string): string {
  if (id.startsWith(EXT_PANEL_PREFIX)) {
    const ext = getExtension(id.slice(EXT_PANEL_PREFIX.length));
    return ext && typeof ext.name === 'string' ? ext.name : pick('AI 面板', 'AI Panel');
  }
  const titles = panelTitles() as Record<string, string>;
  return Object.prototype.hasOwnProperty.call(titles, id) ? titles[id] : id;
}

export function emptyAreaTitle(): string {
  return pick('空显示区', 'Empty area');
}

export function PlaceholderPanel() {
  useLocale();
  return (
    <div className="panel-stub" data-testid="empty-area">
      <div className="panel-stub-card">
        <div className="panel-stub-title">{pick('空显示区', 'Empty area')}</div>
        <div className="panel-stub-note">
          {pick(
            '将面板页签拖入此处，或用工具栏「+ 面板」填充内容；不需要时点页签 × 移除。',
            'Drag panel tabs in here, or use “+ Panel” in the toolbar to fill it; click × on a tab to remove it when not needed.',
          )}
        </div>
      </div>
    </div>
  );
}

function guarded(id: string, Body: FunctionComponent): FunctionComponent<IDockviewPanelProps> {
  const Memo = memo(Body);
  const Guarded = () => {
    useLocale();
    return (
      <ErrorBoundary label={panelTitle(id)}>
        <Memo />
      </ErrorBoundary>
    );
  };
  Guarded.displayName = `Panel(${id})`;
  return Guarded;
}

const ExtBody = memo(function ExtBody(props: { extId: string }) {
  return <ExtensionPanelHost extId={props.extId} />;
});

function ExtPanel(props: IDockviewPanelProps<{ extId?: unknown }>) {
  useLocale();
  const extId = typeof props.params?.extId === 'string' ? props.params.extId : '';
  return (
    <ErrorBoundary label={panelTitle(EXT_PANEL_PREFIX + extId)}>
      <ExtBody extId={extId} />
    </ErrorBoundary>
  );
}

export const PANEL_COMPONENTS: Record<string, FunctionComponent<IDockviewPanelProps>> = {
  templates: guarded('templates', TemplatesPanel),
  hexview: guarded('hexview', HexViewPanel),
  properties: guarded('properties', PropertiesPanel),
  controls: guarded('controls', ControlCanvasPanel),
  console: guarded('console', () => <ConsolePanel bar={<QuickCommandBar />} />),
  table: guarded('table', TablePanel),
  plot2d: guarded('plot2d', PlotPanel),
  view3d: guarded('view3d', AttitudePanel),
  framecanvas: guarded('framecanvas', FrameCanvasPanel),
  video: guarded('video', VideoPanel),
  ai: guarded('ai', AiAssistantPanel),
  aiExtPanel: ExtPanel as FunctionComponent<IDockviewPanelProps>,
  placeholder: PlaceholderPanel,
};
