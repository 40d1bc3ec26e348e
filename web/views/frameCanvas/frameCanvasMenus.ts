// The entries of the frame canvas's context menus, each bound to what it does.
import type { MenuItem } from '../../shell/ui/menuGeometry';
import { cellEditable, type CanvasMenu } from './frameCanvasGestures';
import type { FrameTemplate } from '../templates/ruleModel';

export interface CanvasMenuActions {
  pick(zh: string, en: string): string;
  defineField(tplId: string, start: number, size: number): void;
  editField(tplId: string, fieldId: string): void;
  insertCell(tplId: string, offset: number): void;
  deleteCell(tplId: string, offset: number): void;
  undefineField(tplId: string, fieldId: string): void;
  setLocked(tplId: string, fieldId: string, locked: boolean): void;
  editBoundary(tplId: string, kind: 'hdr' | 'ftr'): void;
  showChecksum(tplId: string): void;
  clearSelection(): void;
}

/** The entries of one open menu, in order; null when its template is gone. */
export function canvasMenuItems(menu: CanvasMenu, t: FrameTemplate | undefined, a: CanvasMenuActions): MenuItem[] | null {
  if (!t) return null;
  const { pick } = a;
  const clear: MenuItem = { label: pick('取消选择 (Esc)', 'Clear selection (Esc)'), onClick: a.clearSelection };
  switch (menu.kind) {
    case 'sel': {
      const items: MenuItem[] = [
        { label: pick('✎ 定义为字段…', '✎ Define as field…'), accent: true, onClick: () => a.defineField(t.id, menu.start, menu.size) },
      ];
      if (cellEditable(t, menu.start, menu.size)) {
        items.push(
          {
            label: '⤒ ' + pick('在此格前插入格（帧长 +1）', 'Insert cell here (length +1)'),
            onClick: () => a.insertCell(t.id, menu.start),
          },
          { label: pick('✕ 删除此格（帧长 −1）', '✕ Delete this cell (length −1)'), onClick: () => a.deleteCell(t.id, menu.start) },
        );
      }
      items.push(clear);
      return items;
    }
    case 'field':
      return [
        { label: pick('✎ 编辑字段…', '✎ Edit field…'), onClick: () => a.editField(t.id, menu.fieldId) },
        {
          label: pick('⨯ 取消字段定义', '⨯ Undefine field') + (menu.locked ? pick('（已锁定）', ' (locked)') : ''),
          danger: true,
          disabled: menu.locked,
          onClick: () => a.undefineField(t.id, menu.fieldId),
        },
        menu.locked
          ? { label: pick('🔓 解锁字段', '🔓 Unlock field'), onClick: () => a.setLocked(t.id, menu.fieldId, false) }
          : { label: pick('🔒 锁定字段', '🔒 Lock field'), onClick: () => a.setLocked(t.id, menu.fieldId, true) },
      ];
    case 'hdr':
      return [
        {
          label: pick('✎ 编辑帧头…', '✎ Edit header…'),
          accent: true,
          note: pick(`当前 ${menu.headerLength} 字节`, `${menu.headerLength} bytes now`),
          onClick: () => a.editBoundary(t.id, 'hdr'),
        },
        clear,
      ];
    case 'ftr':
      return [
        menu.footerMode
          ? {
              label: pick('✎ 编辑帧尾字节…', '✎ Edit footer bytes…'),
              accent: true,
              note: pick('双击亦可', 'or double-click'),
              onClick: () => a.editBoundary(t.id, 'ftr'),
            }
          : { label: pick('校验尾（长度由校验算法决定）', 'Checksum tail (length set by algorithm)'), disabled: true },
        {
          label: '⚙ ' + pick('查看校验配置', 'View checksum config'),
          note: pick('右侧属性面板', 'properties panel on the right'),
          onClick: () => a.showChecksum(t.id),
        },
        clear,
      ];
  }
}
