// The templates panel's context menu (under a mask that closes it) and the
// rename dialog its items open.
import { pick } from '../../shell/i18n';
import { RenameDialog } from './NewProtocolDialog';
import { renameGroup, updateTemplate } from './templateUpdates';
import type { TemplateMenu, TemplateRename } from './useTemplateMenus';

export function TemplateContextMenu({ menu, onClose }: { menu: TemplateMenu; onClose: () => void }) {
  return (
    <>
      <div
        className="tpl-mask"
        onClick={onClose}
        onContextMenu={(e) => {
          e.preventDefault();
          onClose();
        }}
      />
      <div className="tpl-ctx" style={{ left: menu.x, top: menu.y }} data-testid="tpl-menu">
        {menu.items.map((it, i) => (
          <button
            key={i}
            className="tpl-menu-item"
            disabled={it.disabled}
            title={it.title}
            onClick={() => {
              onClose();
              it.onClick?.();
            }}
          >
            {it.label}
          </button>
        ))}
      </div>
    </>
  );
}

export function TemplateRenameDialog({ rename, onClose }: { rename: TemplateRename; onClose: () => void }) {
  return (
    <RenameDialog
      title={rename.kind === 'grp' ? pick('重命名协议簇', 'Rename cluster') : pick('重命名帧型', 'Rename frame type')}
      init={rename.init}
      onCancel={onClose}
      onOk={(name) => {
        onClose();
        if (rename.kind === 'grp') renameGroup(rename.key, name);
        else updateTemplate(rename.id, { name });
      }}
    />
  );
}
