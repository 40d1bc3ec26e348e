// Everything a findings report would send, shown before it is sent.
import { pick } from '../../shell/i18n';

export function UploadPreview({
  endpoint,
  draft,
  onSend,
  onCancel,
}: {
  endpoint: string;
  draft: string;
  onSend: () => void;
  onCancel: () => void;
}) {
  return (
    <div className="ai-upload-preview" data-testid="ai-upload-preview">
      <div className="ai-upload-head">{pick(`将发送到 ${endpoint} 的全部内容：`, `Everything that will be sent to ${endpoint}:`)}</div>
      <pre className="ai-upload-body">{draft}</pre>
      <div className="ai-upload-actions">
        <button type="button" className="btn primary" onClick={onSend}>
          {pick('发送', 'Send')}
        </button>
        <button type="button" className="btn" onClick={onCancel}>
          {pick('取消', 'Cancel')}
        </button>
      </div>
    </div>
  );
}
