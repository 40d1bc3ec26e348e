// The body of a dock panel that shows a panel extension. It follows the store,
// so enabling, disabling, deleting or clearing shows at once in an open panel.
import { pick } from '../../shell/i18n';
import { useExtensions } from '../common/extensions';
import { WidgetFrameHost } from '../../shell/embeds/WidgetFrameHost';
import './extensionManager.css';

export function ExtensionPanelHost(props: { extId: string }) {
  const { exts } = useExtensions();
  const ext = exts.find((e) => e.id === props.extId);
  const testId = `panel-ext-${props.extId}`;
  if (!ext || !ext.enabled) {
    return (
      <div className="ext-panel-host ext-panel-miss" data-testid={testId}>
        {!ext
          ? pick('该 AI 扩展已被卸载，可移除此面板。', 'This AI extension was uninstalled; the panel can be removed.')
          : pick(
              `扩展「${ext.name}」当前已停用，可在 AI 助手的扩展管理中启用。`,
              `The extension "${ext.name}" is disabled; enable it in the assistant's extension manager.`,
            )}
      </div>
    );
  }
  return (
    <div className="ext-panel-host" data-testid={testId} key={ext.id}>
      <WidgetFrameHost widget={{ id: ext.id, name: ext.name, html: ext.html ?? '' }} testId={`${testId}-frame`} />
    </div>
  );
}
