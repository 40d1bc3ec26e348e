// The settings dialog's extension tab: the installed extensions with filters by
// type, their switches and buttons, enable or disable all, share packs in and
// out, delete and clear all. Scripts start and stop through the script runtime;
// a script is enabled only through its own switch, after its check and question.
import { useState } from 'react';
import { pick } from '../../shell/i18n';
import { isSafeMode } from '../../shell/common/safeMode';
import { errorText, invoke, shell } from '../../shell/ipc/ipc';
import { getSettings, useSettings } from '../../shell/settings/appSettings';
import { Switch } from '../../shell/ui/dialogKit';
import { applyExtensionStyles } from '../common/extensionStyles';
import {
  EXT_PERM_LABELS,
  extTypeLabel,
  EXT_TYPES,
  exportExtensionPack,
  getExtensionsSnapshot,
  importExtensionPack,
  removeExtension,
  requestAddExtensionPanel,
  resetExtensions,
  setExtensionEnabled,
  setWidgetOpen,
  useExtensions,
  type ExtPerm,
  type ExtType,
  type Extension,
} from '../common/extensions';
import { safeModeNotice, startScriptExtension, stopScriptExtension, useRunningScripts } from './scriptExtensions';
import { openWidgetWindow } from '../common/widgetWindows';
import './extensionManager.css';

type Filter = 'all' | ExtType;

/** The short text of a permission on its chip. */
const PERM_CHIPS: Readonly<Record<ExtPerm, () => string>> = {
  css: () => 'CSS',
  read: () => pick('读', 'Read'),
  send: () => pick('发', 'Send'),
  script: () => 'JS',
};
const PACK_FILTERS = [{ name: 'Velkor+ JSON', extensions: ['json'] }];
const FAILURE_CHARS = 80;

const isStyled = (e: Extension) => e.type === 'theme' || e.type === 'style';

export const scriptNeedsText = () =>
  pick('启用脚本需要：AI 服务 → 创造模式 + 允许行为脚本', 'Enabling a script needs: AI service → creative mode + behaviour scripts');

/** What a script may do, said before it is enabled. */
export const enableScriptQuestion = (name: string) =>
  pick(
    `启用脚本「${name}」？它在独立的沙箱中运行，不能访问页面、本地存储或网络，但可以：读取解析数据、变量与 AI 对话；在「小部件可发送数据」开启时经当前连接发送数据、向 AI 提问；执行全部应用操作（高权限：含删除卡片、协议、命令，打开或关闭端口）。确定？`,
    `Enable the script "${name}"? It runs in its own sandbox without access to the page, local storage or the network, but it can: read the decoded data, the variables and the assistant's chat; send data on the open link and ask the assistant while "widgets may send data" is on; run every app action (high privilege: deleting cards, protocols and commands, opening and closing the port). Continue?`,
  );

const firstChars = (e: unknown) => errorText(e).slice(0, FAILURE_CHARS);

function stopScripts(list: readonly Extension[]): void {
  for (const e of list) if (e.type === 'script') stopScriptExtension(e.id);
}

async function toggle(ext: Extension, on: boolean, notify: (text: string) => void): Promise<void> {
  if (ext.type === 'script' && on) {
    const s = getSettings();
    if (!s.aiCreativity || !s.aiScript) return notify(scriptNeedsText());
    if (!(await shell.confirm(enableScriptQuestion(ext.name)))) return;
  }
  setExtensionEnabled(ext.id, on);
  if (ext.type === 'script') {
    if (on) startScriptExtension(ext);
    else stopScriptExtension(ext.id);
  } else if (isStyled(ext)) {
    applyExtensionStyles();
  }
}

function enableAll(notify: (text: string) => void): void {
  const { exts } = getExtensionsSnapshot();
  for (const e of exts) if (!e.enabled && e.type !== 'script') setExtensionEnabled(e.id, true);
  if (exts.some(isStyled)) applyExtensionStyles();
  notify(pick('已启用全部非脚本扩展', 'Every extension but the scripts is enabled'));
}

function disableAll(notify: (text: string) => void): void {
  const { exts } = getExtensionsSnapshot();
  const on = exts.filter((e) => e.enabled);
  for (const e of on) setExtensionEnabled(e.id, false);
  stopScripts(on);
  if (exts.some(isStyled)) applyExtensionStyles();
  notify(pick('已停用全部扩展', 'Every extension is disabled'));
}

async function exportPack(notify: (text: string) => void): Promise<void> {
  try {
    const path = await shell.saveDialog({
      title: pick('导出 AI 扩展', 'Export AI extensions'),
      defaultPath: 'velkor-extensions.json',
      filters: PACK_FILTERS,
    });
    if (!path) return;
    await invoke('save_text_file', { path, content: exportExtensionPack() });
    notify(pick('扩展已导出', 'Extensions exported'));
  } catch (e) {
    notify(pick(`导出失败：${firstChars(e)}`, `Export failed: ${firstChars(e)}`));
  }
}

async function importPack(notify: (text: string) => void): Promise<void> {
  try {
    const path = await shell.openDialog({ title: pick('导入 AI 扩展', 'Import AI extensions'), filters: PACK_FILTERS });
    if (!path) return;
    const text = String(await invoke<string>('read_text_file', { path }));
    notify(importExtensionPack(text).msg);
  } catch (e) {
    notify(pick(`导入失败：${firstChars(e)}`, `Import failed: ${firstChars(e)}`));
  }
}

async function remove(ext: Extension): Promise<void> {
  if (!(await shell.confirm(pick(`删除扩展「${ext.name}」？不可恢复。`, `Delete the extension "${ext.name}"? This cannot be undone.`))))
    return;
  if (ext.type === 'script') stopScriptExtension(ext.id);
  removeExtension(ext.id);
  if (isStyled(ext)) applyExtensionStyles();
}

async function clearAll(notify: (text: string) => void): Promise<void> {
  const question = pick(
    '清空全部扩展？（主题/样式/挂件/面板/脚本；协议/画布/命令不受影响）',
    'Clear every extension? (themes, styles, widgets, panels, scripts; protocols, canvases and commands stay)',
  );
  if (!(await shell.confirm(question))) return;
  stopScripts(getExtensionsSnapshot().exts);
  resetExtensions();
  applyExtensionStyles();
  notify(pick('已清空全部扩展', 'Every extension was cleared'));
}

function ExtensionRow(props: { ext: Extension; open: boolean; running: boolean; notify: (text: string) => void }) {
  const { ext } = props;
  const perms = Array.isArray(ext.perms) ? ext.perms.filter((p) => p in PERM_CHIPS) : [];
  return (
    <div className={`ext-row${ext.enabled ? ' on' : ''}`} title={ext.desc || ext.name} data-ext-id={ext.id}>
      <Switch
        on={ext.enabled}
        title={ext.enabled ? pick('停用', 'Disable') : pick('启用', 'Enable')}
        onChange={(on) => void toggle(ext, on, props.notify)}
      />
      <div className="ext-info">
        <div className="ext-name-line">
          <span className="ai-ext-badge">{extTypeLabel(ext.type)}</span>
          <span className="ext-name">{ext.name}</span>
          <span className="ext-ver">v{ext.version}</span>
          {ext.type === 'script' && <span className="ext-risk">{pick('高权限', 'High privilege')}</span>}
          {props.running && <span className="ai-ext-running">{pick('运行中', 'Running')}</span>}
        </div>
        {ext.desc && <div className="ext-desc">{ext.desc}</div>}
        <div className="ext-perms" title={`${pick('权限：', 'Permissions: ')}${perms.map((p) => EXT_PERM_LABELS[p]).join('；')}`}>
          {perms.map((p) => (
            <span key={p} className="ext-perm">
              {PERM_CHIPS[p]()}
            </span>
          ))}
        </div>
      </div>
      <div className="ai-widget-ops">
        {ext.type === 'widget' && (
          <>
            <button className="btn" onClick={() => setWidgetOpen(ext.id, !props.open)}>
              {props.open ? pick('收起', 'Close') : pick('打开', 'Open')}
            </button>
            <button className="btn" onClick={() => openWidgetWindow({ id: ext.id, name: ext.name, chrome: ext.chrome })}>
              {pick('桌面', 'Desktop')}
            </button>
          </>
        )}
        {ext.type === 'panel' && (
          <button className="btn" onClick={() => requestAddExtensionPanel(ext.id)}>
            {pick('加入工作区', 'Add to workspace')}
          </button>
        )}
        <button className="btn danger-btn" onClick={() => void remove(ext)}>
          {pick('删除', 'Delete')}
        </button>
      </div>
    </div>
  );
}

export function ExtensionManager(props: { onMessage: (text: string) => void }) {
  const { exts, openIds } = useExtensions();
  const { aiCreativity } = useSettings();
  const running = useRunningScripts();
  const [filter, setFilter] = useState<Filter>('all');
  const notify = props.onMessage;
  const shown = filter === 'all' ? exts : exts.filter((e) => e.type === filter);
  const filters: { key: Filter; label: string; count: number }[] = [
    { key: 'all', label: pick('全部', 'All'), count: exts.length },
    ...EXT_TYPES.map((t) => ({ key: t, label: extTypeLabel(t), count: exts.filter((e) => e.type === t).length })),
  ];
  return (
    <div className="ext-manager" data-testid="ext-manager">
      {isSafeMode() && (
        <div className="set-note" data-testid="ext-safe-mode">
          {safeModeNotice()}
        </div>
      )}
      <div className="ext-toolbar">
        <div className="ext-chips">
          {filters.map((f) => (
            <button key={f.key} className={f.key === filter ? 'on' : ''} data-filter={f.key} onClick={() => setFilter(f.key)}>
              {f.label}
              <em>{f.count}</em>
            </button>
          ))}
        </div>
        <div className="ext-ops">
          <button className="btn" disabled={!exts.length} onClick={() => enableAll(notify)}>
            {pick('全部启用', 'Enable all')}
          </button>
          <button className="btn" disabled={!exts.length} onClick={() => disableAll(notify)}>
            {pick('全部停用', 'Disable all')}
          </button>
          <button className="btn" onClick={() => void importPack(notify)}>
            {pick('导入', 'Import')}
          </button>
          <button className="btn" onClick={() => void exportPack(notify)}>
            {pick('导出', 'Export')}
          </button>
        </div>
      </div>
      {!aiCreativity && (
        <div className="ext-warn">
          {pick(
            '创造模式未开启：无法安装新扩展（已装扩展仍可使用）。到「AI 服务」页开启创造模式。',
            'Creative mode is off: no new extensions can be installed (installed ones still work). Turn it on on the "AI service" page.',
          )}
        </div>
      )}
      {shown.length === 0 ? (
        <div className="ext-empty">
          {exts.length === 0
            ? pick(
                '暂无扩展。开启创造模式后，在 AI 助手输入「做一个 XX 挂件/主题/面板」即可安装；也可在此导入他人分享的扩展包（velkor-extensions.json）。',
                'No extensions yet. With creative mode on, ask the assistant to "make an XX widget/theme/panel"; or import a shared pack (velkor-extensions.json) here.',
              )
            : pick('该类型下暂无扩展', 'No extensions of this type')}
        </div>
      ) : (
        <div className="ext-list">
          {shown.map((e) => (
            <ExtensionRow key={e.id} ext={e} open={openIds.includes(e.id)} running={running.includes(e.id)} notify={notify} />
          ))}
        </div>
      )}
      <div className="set-danger">
        <div className="set-group-title">{pick('危险操作', 'Danger zone')}</div>
        <button className="btn danger-btn" onClick={() => void clearAll(notify)}>
          {pick('清空全部扩展', 'Clear every extension')}
        </button>
        <div className="set-note">
          {pick(
            '移除全部扩展并停用其效果；协议模板、控制画布、命令库不受影响。',
            'Removes every extension and its effects; protocol templates, control canvases and the command library stay.',
          )}
        </div>
      </div>
    </div>
  );
}
