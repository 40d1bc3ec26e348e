// The strip of page tabs: switch, rename on double-click, remove, add, export and import.
import { useState } from 'react';
import { pick } from '../../shell/i18n';
import { exportPages, importPages } from './controlCanvasFile';
import { addControlPage, removeControlPage, renameControlPage, setActivePage, type ControlPage, type RemovedPage } from './controlPages';

export function PageTabStrip(props: { pages: ControlPage[]; activeId: string; onRemoved: (removed: RemovedPage) => void }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  return (
    <div className="control-tabs">
      {props.pages.map((p) => (
        <div
          key={p.id}
          className={`control-tab${p.id === props.activeId ? ' active' : ''}`}
          data-testid="control-tab"
          title={pick('双击重命名', 'Double-click to rename')}
          onClick={() => setActivePage(p.id)}
          onDoubleClick={() => setRenaming(p.id)}
        >
          {renaming === p.id ? (
            <input
              autoFocus
              defaultValue={p.name}
              onKeyDown={(e) => {
                if (e.key === 'Enter') e.currentTarget.blur();
                if (e.key === 'Escape') setRenaming(null);
              }}
              onBlur={(e) => {
                const t = e.currentTarget.value.trim();
                if (t && renaming === p.id) renameControlPage(p.id, t);
                setRenaming(null);
              }}
            />
          ) : (
            <span className="tab-name">{p.name}</span>
          )}
          {props.pages.length > 1 && (
            <button
              type="button"
              className="tab-close"
              title={pick('删除控制页', 'Delete control page')}
              data-testid="tab-close"
              onClick={(e) => {
                e.stopPropagation();
                const removed = removeControlPage(p.id);
                if (removed && removed.page.cards.length > 0) props.onRemoved(removed);
              }}
            >
              ×
            </button>
          )}
        </div>
      ))}
      <button type="button" className="tool" title={pick('新建控制页', 'New control page')} onClick={addControlPage}>
        ＋
      </button>
      <button
        type="button"
        className="tool"
        title={pick('导出控制画布（JSON）', 'Export control canvas (JSON)')}
        onClick={() => void exportPages()}
      >
        ↓
      </button>
      <button
        type="button"
        className="tool"
        title={pick('导入控制画布为新页', 'Import control canvas as new page')}
        onClick={() => void importPages()}
      >
        ↑
      </button>
    </div>
  );
}
