// The floating assistant window.
import { pick, useLocale } from '../shell/i18n';

export function AiFloatWindow(props: { onDock: () => void; onClose: () => void }) {
  useLocale();
  return (
    <div className="ai-float" data-testid="ai-float" role="dialog">
      <div className="ai-float-head">
        <span>{pick('AI 助手', 'AI Assistant')}</span>
        <span className="ai-float-actions">
          <button className="btn" onClick={props.onDock} title={pick('停靠到面板', 'Dock as a panel')}>
            {pick('停靠', 'Dock')}
          </button>
          <button className="btn" onClick={props.onClose} title={pick('关闭', 'Close')}>
            ×
          </button>
        </span>
      </div>
      <div className="ai-float-body">{pick('助手的对话将在后续版本中提供。', 'The assistant chat arrives in a later version.')}</div>
    </div>
  );
}
