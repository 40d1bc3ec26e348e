// The dialog listing the user codecs: edit, delete, copy all as JSON, import a JSON file.
import { useRef, useState } from 'react';
import { pick } from '../../shell/i18n';
import { exportUserCodecs, getUserCodecs, importUserCodecs, removeUserCodec } from './userCodecStore';
import type { UserCodec } from './userCodecs';

export interface UserCodecManagerProps {
  onEdit(codec: UserCodec): void;
  onDeleted(id: string): void;
  onClose(): void;
}

export function UserCodecManager({ onEdit, onDeleted, onClose }: UserCodecManagerProps) {
  const [codecs, setCodecs] = useState(() => getUserCodecs().codecs);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const reread = () => setCodecs(getUserCodecs().codecs);
  const ok = (text: string) => {
    setError(null);
    setMessage(text);
  };

  async function copyAll() {
    const list = exportUserCodecs();
    try {
      await navigator.clipboard.writeText(JSON.stringify(list, null, 2));
      ok(pick(`已复制 ${list.length} 个协议到剪贴板（JSON）`, `${list.length} protocols copied to the clipboard (JSON)`));
    } catch {
      setError(pick('复制失败：剪贴板不可用', 'Copy failed: the clipboard is not available'));
    }
  }

  async function importFile(file: File | undefined) {
    if (!file) return;
    try {
      const data: unknown = JSON.parse(await file.text());
      const n = importUserCodecs(Array.isArray(data) ? data : [data]);
      reread();
      ok(n > 0 ? pick(`已导入 ${n} 个协议`, `${n} protocols imported`) : pick('没有可导入的协议', 'Nothing to import'));
    } catch {
      setError(pick('导入失败：不是有效的协议 JSON 文件', 'Import failed: not a valid protocol JSON file'));
    }
  }

  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal qk-manager" role="dialog" aria-label={pick('管理我的协议', 'My protocols')} data-testid="uc-manager">
        <div className="qk-manager-head">{pick('管理我的协议', 'My protocols')}</div>
        <div className="qk-manager-list">
          {codecs.length === 0 && (
            <div className="qk-empty">
              {pick(
                '还没有自定义协议，点「指令工厂」旁的「＋新建自定义协议」创建',
                'No custom protocols yet: create one with "+ New custom protocol" in the factory',
              )}
            </div>
          )}
          {codecs.map((c) => (
            <div key={c.id} className="qk-row" data-testid="uc-row">
              <span className="uc-row-name" title={c.note}>
                {c.name}
              </span>
              <span className="qk-hint">{pick(`${c.segs.length} 段`, `${c.segs.length} segments`)}</span>
              <button type="button" className="btn" onClick={() => onEdit(c)}>
                {pick('编辑', 'Edit')}
              </button>
              <button
                type="button"
                className="btn"
                data-testid="uc-delete"
                onClick={() => {
                  removeUserCodec(c.id);
                  reread();
                  onDeleted(c.id);
                }}
              >
                {pick('删除', 'Delete')}
              </button>
            </div>
          ))}
        </div>
        <div className="qk-row">
          <button type="button" className="btn" disabled={codecs.length === 0} onClick={() => void copyAll()}>
            {pick('导出（复制到剪贴板）', 'Export (copy to clipboard)')}
          </button>
          <button type="button" className="btn" onClick={() => fileRef.current?.click()}>
            {pick('导入（JSON 文件）', 'Import (JSON file)')}
          </button>
          <input
            ref={fileRef}
            type="file"
            hidden
            accept=".json,application/json"
            data-testid="uc-import-file"
            onChange={(e) => {
              const input = e.currentTarget;
              void importFile(input.files?.[0]).finally(() => (input.value = ''));
            }}
          />
        </div>
        {message && <div className="qk-message">{message}</div>}
        {error && <div className="qk-error">{error}</div>}
      </div>
    </div>
  );
}
