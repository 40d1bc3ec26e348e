// The templates panel's context menus and what their items do: a frame type's
// (copy, paste, rename, delete) and a cluster's (rename, paste, switch, export,
// delete), placed inside the window; Escape closes them. Renaming opens a dialog.
import { useEffect, useState } from 'react';
import { pick } from '../../shell/i18n';
import { invoke, shell } from '../../shell/ipc/ipc';
import { rejectionMessage } from '../../shell/ipc/errors';
import { getZoomFactor } from '../../shell/common/theme';
import { clusterTitle } from './presets';
import { clusterExportText, groupKeyOf, type TemplateGroup } from './templateGroups';
import { copyTemplate, hasCopiedTemplate, pasteTemplate } from './templateClipboard';
import { deleteTemplate, setGroupEnabled, setTemplates } from './templateUpdates';
import { getTemplates } from './rulesStore';
import type { FrameTemplate } from './ruleModel';

export interface MenuItem {
  label: string;
  onClick?: () => void;
  disabled?: boolean;
  title?: string;
}

export interface TemplateMenu {
  x: number;
  y: number;
  items: MenuItem[];
}

export interface TemplateRename {
  kind: 'tpl' | 'grp';
  key: string;
  id: string;
  init: string;
}

const MENU_ROW_PX = 28;
const MENU_WIDTH_PX = 210;

export function deleteGroup(g: TemplateGroup): void {
  const ids = new Set(g.members.map((m) => m.id));
  setTemplates(getTemplates().filter((t) => !ids.has(t.id)));
}

async function exportCluster(g: TemplateGroup, showNote: (text: string) => void): Promise<void> {
  const title = clusterTitle(g.key, g.members[0]);
  try {
    const path = await shell.saveDialog({
      title: pick('导出协议簇 JSON', 'Export cluster JSON'),
      defaultPath: `${title}.json`,
      filters: [{ name: `Velkor+ ${pick('协议', 'protocol')}`, extensions: ['json'] }],
    });
    if (!path) return;
    await invoke('save_text_file', { path, content: clusterExportText(g.key, g.members) });
    showNote(pick(`已导出「${title}」（${g.members.length} 个帧型）`, `Exported "${title}" (${g.members.length} frame types)`));
  } catch (e) {
    showNote(`${pick('导出失败：', 'Export failed: ')}${rejectionMessage(e).slice(0, 80)}`);
  }
}

function pasteItem(key: string): MenuItem {
  const has = hasCopiedTemplate();
  return {
    label: pick('粘贴帧型…', 'Paste frame type…'),
    disabled: !has,
    title: has
      ? pick('粘贴到本组（跨组亦可先复制再粘贴）', 'Paste into this group (copy first to paste across groups)')
      : pick('请先复制一个帧型', 'Copy a frame type first'),
    onClick: () => void pasteTemplate(key),
  };
}

export function useTemplateMenus(showNote: (text: string) => void) {
  const [menu, setMenu] = useState<TemplateMenu | null>(null);
  const [rename, setRename] = useState<TemplateRename | null>(null);

  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenu(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [menu]);

  const openMenu = (e: React.MouseEvent, items: MenuItem[]) => {
    e.preventDefault();
    e.stopPropagation();
    const zf = getZoomFactor();
    const w = window.innerWidth / zf;
    const h = window.innerHeight / zf;
    const mh = items.length * MENU_ROW_PX + 8;
    const x = Math.max(8, Math.min(e.clientX / zf, w - MENU_WIDTH_PX - 8));
    const y = Math.max(8, Math.min(e.clientY / zf, h - mh - 8));
    setMenu({ x, y, items });
  };

  const memberMenu = (t: FrameTemplate, key: string): MenuItem[] => [
    { label: String(t.name ?? '').replace(/·帧型\S+$/, ''), disabled: true },
    { label: pick('复制帧型', 'Copy frame type'), onClick: () => void copyTemplate(t.id) },
    pasteItem(key),
    {
      label: pick('重命名帧型…', 'Rename frame type…'),
      onClick: () => setRename({ kind: 'tpl', key, id: t.id, init: String(t.name ?? '') }),
    },
    { label: pick('删除帧型', 'Delete frame type'), onClick: () => deleteTemplate(t.id) },
  ];

  const clusterMenu = (g: TemplateGroup): MenuItem[] => {
    const preset = g.members.some((m) => m.presetKey);
    const all = g.members.every((m) => m.enabled);
    return [
      {
        label: pick('重命名协议簇…', 'Rename cluster…'),
        disabled: preset,
        title: preset ? pick('预设协议簇不可重命名', 'Preset clusters cannot be renamed') : pick('修改簇名称', 'Change the cluster name'),
        onClick: () => setRename({ kind: 'grp', key: g.key, id: g.members[0].id, init: clusterTitle(g.key, g.members[0]) }),
      },
      pasteItem(g.key),
      {
        label: all ? pick('整组停用', 'Disable whole group') : pick('整组启用', 'Enable whole group'),
        onClick: () => setGroupEnabled(g.key, !all, groupKeyOf),
      },
      {
        label: pick('导出此簇 JSON…', 'Export cluster JSON…'),
        title: pick(
          '导出整簇为可分享文件（导入方以副本追加，不覆盖）',
          'Export the whole cluster as a shareable file (importers append copies, nothing is overwritten)',
        ),
        onClick: () => void exportCluster(g, showNote),
      },
      { label: pick('删除整组', 'Delete whole group'), onClick: () => deleteGroup(g) },
    ];
  };

  /** Opens the menu of a group's row: a cluster's menu, or a lone template's own. */
  const openGroupMenu = (e: React.MouseEvent, g: TemplateGroup) =>
    openMenu(e, g.members.length > 1 ? clusterMenu(g) : memberMenu(g.members[0], g.key));
  const openMemberMenu = (e: React.MouseEvent, t: FrameTemplate, key: string) => openMenu(e, memberMenu(t, key));

  return { menu, closeMenu: () => setMenu(null), rename, closeRename: () => setRename(null), openGroupMenu, openMemberMenu };
}
