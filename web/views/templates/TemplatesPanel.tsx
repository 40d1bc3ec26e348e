// The templates panel: templates grouped into clusters with their frame
// counts and switches, the preset menu and the new-protocol dialog, a summary
// of the current template, and below a splitter the field legend with live
// values, plot switches, drags onto the plot and clicks that locate a frame.
import { useEffect, useRef, useState } from 'react';
import { pick, translate, useLocale } from '../../shell/i18n';
import { Chevron } from '../../shell/ui/icons';
import { invoke, shell } from '../../shell/ipc/ipc';
import { rejectionMessage } from '../../shell/ipc/errors';
import { useSettings, updateSettings } from '../../shell/settings/appSettings';
import { readText, writeText } from '../../shell/storage';
import { useStore } from '../../shell/store';
import { getZoomFactor } from '../../shell/app/theme';
import { EmptyState } from '../common/EmptyState';
import { formatFieldValue, formatHexBytes, stripCopyMark } from '../common/formHelpers';
import { useFrameStats, type FrameStats } from '../frames/frameStats';
import { addPlotChannel, getPlotSnapshot, plotChannelState, plotStore, togglePlotChannel } from '../plot/plotStore';
import { NewProtocolDialog, RenameDialog, type NewProtocolResult } from './NewProtocolDialog';
import { applyPresetProtocol, clusterKeyOf, clusterTitle, PRESET_LIBRARY } from './presets';
import {
  copyTemplate,
  createBlankTemplate,
  createCluster,
  createTextFrameTemplate,
  deleteTemplate,
  getGroupInfo,
  getRulesState,
  hasCopiedTemplate,
  pasteTemplate,
  renameGroup,
  requestLocate,
  setGroupEnabled,
  setSelection,
  setTemplates,
  toggleDemo,
  updateTemplate,
  useRulesState,
  type FrameTemplate,
  type RulesState,
} from './templateStore';
import './templates.css';

export const SPLIT_KEY = 'vs.tplSplitPct';
export const SPLIT_MIN = 0.12;
export const SPLIT_MAX = 0.85;
export const TEMPLATES_KIND = 'velkor-templates';
const NOTE_MS = 3200;

/** The group a template is listed in: its cluster, else its own id. */
export const groupKeyOf = (t: FrameTemplate): string => clusterKeyOf(t) ?? t.id;

export interface TemplateGroup {
  key: string;
  members: FrameTemplate[];
}

/** Groups in order of first appearance; members keep their list order. */
export function groupTemplates(list: readonly FrameTemplate[]): TemplateGroup[] {
  const byKey = new Map<string, TemplateGroup>();
  for (const t of list) {
    const key = groupKeyOf(t);
    let g = byKey.get(key);
    if (!g) byKey.set(key, (g = { key, members: [] }));
    g.members.push(t);
  }
  return [...byKey.values()];
}

/** The template the panel calls current: the selection's, else the first. */
export function currentTemplate(s: Pick<RulesState, 'rules' | 'selection'>): FrameTemplate | null {
  const list = s.rules.templates;
  const id = s.selection?.templateId;
  return (id ? list.find((t) => t.id === id) : undefined) ?? list[0] ?? null;
}

/** The stored split fraction when it reads as a number within bounds. */
export function readSplit(text: string | null | undefined): number | null {
  if (text === null || text === undefined || text.trim() === '') return null;
  const v = Number(text);
  return Number.isFinite(v) && v >= SPLIT_MIN && v <= SPLIT_MAX ? v : null;
}

export const clampSplit = (v: number): number => Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, v));

/** off → shown → hidden → shown: the eye adds a channel once and then only switches it. */
export function togglePlotForField(tplId: string, fieldId: string, name: string, color: string): void {
  if (plotChannelState(tplId, fieldId) === 'off') addPlotChannel({ tplId, fieldId, name, color });
  else {
    const ch = getPlotSnapshot().channels.find((c) => c.tplId === tplId && c.fieldId === fieldId);
    if (ch) togglePlotChannel(ch.id);
  }
}

/** The summary line of a template. */
export function templateSummary(t: FrameTemplate): string {
  const b = t.boundary;
  const header = Array.isArray(b.headerBytes) && b.headerBytes.length ? formatHexBytes(b.headerBytes) : pick('（无）', '(none)');
  const parts = [`${pick('帧头 ', 'Header ')}${header}`];
  if (b.mode === 'fixedLength') parts.push(pick(`固定帧长 ${b.fixedLength}`, `fixed length ${b.fixedLength}`));
  else if (b.mode === 'lengthField') parts.push(pick('长度字段截帧', 'length-field framing'));
  else parts.push(pick('帧尾截帧', 'footer framing'));
  if (t.checksum && t.checksum.algo !== 'none') parts.push(t.checksum.algo);
  if (Array.isArray(b.discValue) && b.discValue.length) parts.push(`${pick('识别位', 'disc')}@${b.discOffset}`);
  return parts.join(' · ');
}

/** The export file of one cluster: the members as they are and the cluster's stored name. */
export function clusterExportText(key: string, members: readonly FrameTemplate[]): string {
  const info = getGroupInfo(key);
  const data = { templates: members, groups: info ? { [key]: info } : {} };
  return JSON.stringify({ kind: TEMPLATES_KIND, version: 1, data }, null, 2);
}

interface MenuItem {
  label: string;
  onClick?: () => void;
  disabled?: boolean;
  title?: string;
}

interface Menu {
  x: number;
  y: number;
  items: MenuItem[];
}

interface Rename {
  kind: 'tpl' | 'grp';
  key: string;
  id: string;
  init: string;
}

const countsOf = (stats: FrameStats['tplStats'], members: readonly FrameTemplate[]) => {
  let ok = 0;
  let err = 0;
  for (const m of members) {
    ok += stats[m.id]?.ok ?? 0;
    err += stats[m.id]?.err ?? 0;
  }
  return { ok, err };
};

function Counts({ ok, err }: { ok: number; err: number }) {
  return (
    <span className="tpl-count" data-testid="tpl-count">
      {ok}
      {err !== 0 && (
        <span className="err">
          {' / '}
          {pick('错', 'err')}
          {err}
        </span>
      )}
    </span>
  );
}

function EyeIcon({ open }: { open: boolean }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden>
      <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
      {!open && <path d="M4 4l16 16" />}
    </svg>
  );
}

/** A warning sign on a template (or a cluster holding one) the parser refused, with the reason as its tip. */
function RefusedMark({ refusals, members }: { refusals: Readonly<Record<string, string>>; members: readonly FrameTemplate[] }) {
  const reasons = members.map((m) => refusals[m.id]).filter((r): r is string => typeof r === 'string');
  if (!reasons.length) return null;
  const reason = reasons.join('；');
  return (
    <span className="tpl-refused" data-testid="tpl-refused" title={translate('tpl.refused.mark', { reason })}>
      ⚠ {pick('未解码', 'not decoding')}
    </span>
  );
}

export function TemplatesPanel() {
  useLocale();
  const s = useRulesState();
  const settings = useSettings();
  const stats = useFrameStats();
  useStore(plotStore);
  const [newOpen, setNewOpen] = useState(false);
  const [presetOpen, setPresetOpen] = useState(false);
  const [note, setNote] = useState('');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<Menu | null>(null);
  const [rename, setRename] = useState<Rename | null>(null);
  const [split, setSplit] = useState<number | null>(() => readSplit(readText(SPLIT_KEY)));
  const panel = useRef<HTMLDivElement>(null);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (split !== null) writeText(SPLIT_KEY, String(split));
  }, [split]);
  useEffect(() => () => void (noteTimer.current && clearTimeout(noteTimer.current)), []);
  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenu(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [menu]);

  const showNote = (text: string) => {
    setNote(text);
    if (noteTimer.current) clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setNote(''), NOTE_MS);
  };

  const list = s.rules.templates;
  const groups = groupTemplates(list);
  const current = currentTemplate(s);
  const decimals = settings.decimals;

  const selectTpl = (id: string) => setSelection({ kind: 'template', templateId: id });
  const firstEnabledOr = (members: readonly FrameTemplate[]) => (members.find((m) => m.enabled) ?? members[0]).id;
  const deleteGroup = (g: TemplateGroup) => {
    const ids = new Set(g.members.map((m) => m.id));
    setTemplates(getRulesState().rules.templates.filter((t) => !ids.has(t.id)));
  };
  const switchGroup = (g: TemplateGroup, enabled: boolean) => {
    const pickId = firstEnabledOr(g.members);
    setGroupEnabled(g.key, enabled, groupKeyOf);
    selectTpl(pickId);
  };

  const openMenu = (e: React.MouseEvent, items: MenuItem[]) => {
    e.preventDefault();
    e.stopPropagation();
    const zf = getZoomFactor();
    const w = window.innerWidth / zf;
    const h = window.innerHeight / zf;
    const rowH = 28;
    const mw = 210;
    const mh = items.length * rowH + 8;
    const x = Math.max(8, Math.min(e.clientX / zf, w - mw - 8));
    const y = Math.max(8, Math.min(e.clientY / zf, h - mh - 8));
    setMenu({ x, y, items });
  };

  const pasteItem = (key: string): MenuItem => {
    const has = hasCopiedTemplate();
    return {
      label: pick('粘贴帧型…', 'Paste frame type…'),
      disabled: !has,
      title: has ? pick('粘贴到本组（跨组亦可先复制再粘贴）', 'Paste into this group (copy first to paste across groups)') : pick('请先复制一个帧型', 'Copy a frame type first'),
      onClick: () => void pasteTemplate(key),
    };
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

  const exportCluster = async (g: TemplateGroup) => {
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
  };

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
        title: pick('导出整簇为可分享文件（导入方以副本追加，不覆盖）', 'Export the whole cluster as a shareable file (importers append copies, nothing is overwritten)'),
        onClick: () => void exportCluster(g),
      },
      { label: pick('删除整组', 'Delete whole group'), onClick: () => deleteGroup(g) },
    ];
  };

  const createFrom = (r: NewProtocolResult) => {
    setNewOpen(false);
    if (r.mode === 'cluster') createCluster(r.name, r.count, r.len);
    else if (r.mode === 'csv') createTextFrameTemplate(r.delim, r.elemType, r.lineEnd);
    else createBlankTemplate(r.len);
  };

  const startSplitDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const y0 = e.clientY;
    const start = split ?? 0.4;
    const h = panel.current?.getBoundingClientRect().height || 400;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'row-resize';
    body.userSelect = 'none';
    const move = (ev: MouseEvent) => setSplit(clampSplit(start + (ev.clientY - y0) / h));
    const up = () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const listStyle: React.CSSProperties = split !== null ? { flex: `0 0 ${split * 100}%`, maxHeight: 'none' } : { maxHeight: '40%' };

  return (
    <div className="tpl-panel" ref={panel} data-testid="panel-templates">
      <div className="tpl-header">
        <span className="tpl-title">{pick('协议模板', 'Protocol Templates')}</span>
        <button
          className="btn small"
          data-testid="tpl-new"
          title={pick('新建空白协议或协议簇（多帧型分组，可复制/粘贴帧型）', 'New blank protocol or cluster (frame types grouped, copy/paste between them)')}
          onClick={() => setNewOpen(true)}
        >
          {pick('＋ 新建', '+ New')}
        </button>
        <span className="tpl-preset-wrap">
          <button
            className="btn small"
            data-testid="tpl-preset"
            title={pick('从预设导入协议副本（可反复添加，改崩了删除副本再添加）', 'Import a copy of a preset (add as often as you like; delete a broken copy and add it again)')}
            onClick={() => setPresetOpen(!presetOpen)}
          >
            {pick('＋ 预设', '+ Preset')} <Chevron size={10} dir="down" />
          </button>
          {presetOpen && (
            <>
              <div className="tpl-mask" onClick={() => setPresetOpen(false)} />
              <div className="tpl-preset-menu" data-testid="tpl-preset-menu">
                <div className="tpl-menu-title">{pick('导入预设副本', 'Import preset copies')}</div>
                {PRESET_LIBRARY.map((p) => (
                  <button
                    key={p.key}
                    className="tpl-menu-item"
                    data-preset={p.key}
                    title={p.desc}
                    onClick={() => {
                      setPresetOpen(false);
                      applyPresetProtocol(p);
                    }}
                  >
                    <span className="tpl-menu-tag">{p.tag}</span> {p.name}
                  </button>
                ))}
              </div>
            </>
          )}
        </span>
      </div>

      {note && (
        <div className="tpl-note" data-testid="tpl-note">
          {note}
        </div>
      )}

      <div className="tpl-list" style={listStyle} data-testid="tpl-list">
        {!list.length && (
          <EmptyState
            title={pick('尚无协议模板', 'No protocol templates yet')}
            hint={[pick('点「＋ 新建」创建空白协议/协议簇', 'Click "+ New" for a blank protocol or cluster'), pick('或「＋ 预设」导入已有协议', 'or "+ Preset" to import a known protocol')]}
          />
        )}
        {groups.map((g) => {
          const cluster = g.members.length > 1;
          const first = g.members[0];
          const open = expanded.has(g.key);
          const on = g.members.filter((m) => m.enabled).length;
          const all = on === g.members.length;
          const some = on > 0 && !all;
          const isCurrent = !!current && g.members.some((m) => m.id === current.id);
          const counts = countsOf(stats.tplStats, g.members);
          const title = clusterTitle(g.key, first);
          return (
            <div key={g.key} className={`tpl-group${isCurrent ? ' current' : ''}`} data-testid="tpl-group" data-key={g.key}>
              <div
                className="tpl-row"
                data-testid="tpl-group-row"
                title={cluster ? `${title} · ${pick('点击选中，点箭头展开帧型；右键：簇菜单', 'Click to select, arrow to expand; right-click: cluster menu')}` : String(first.name ?? '')}
                onClick={() => selectTpl(firstEnabledOr(g.members))}
                onContextMenu={(e) => openMenu(e, cluster ? clusterMenu(g) : memberMenu(first, g.key))}
              >
                {cluster ? (
                  <button
                    className="tpl-chev"
                    data-testid="tpl-chevron"
                    title={open ? pick('收起帧型列表', 'Collapse frame types') : pick('展开帧型列表', 'Expand frame types')}
                    onClick={(e) => {
                      e.stopPropagation();
                      const next = new Set(expanded);
                      if (open) next.delete(g.key);
                      else next.add(g.key);
                      setExpanded(next);
                    }}
                  >
                    <Chevron size={12} dir={open ? 'down' : 'right'} />
                  </button>
                ) : (
                  <span className="tpl-chev" />
                )}
                <span className="tpl-dot" style={{ background: first.color }} />
                <span className="tpl-name" data-testid="tpl-group-name">
                  {cluster ? (
                    <>
                      {title} {g.members.length} {pick('帧型', 'types')}
                      {some && <span className="tpl-partial">·{pick('部分解析', 'partial')}</span>}
                    </>
                  ) : (
                    <>
                      {stripCopyMark(String(first.name ?? ''))}
                      {first.presetKey && <span className="tpl-badge">{pick('预设', 'preset')}</span>}
                    </>
                  )}
                  <RefusedMark refusals={s.refusals} members={cluster ? g.members : [first]} />
                </span>
                <Counts {...counts} />
                <input
                  type="checkbox"
                  data-testid="tpl-group-check"
                  checked={all}
                  ref={(el) => {
                    if (el) el.indeterminate = some;
                  }}
                  title={all ? pick('整组解析中（取消停用）', 'Whole group parsing (uncheck to disable)') : some ? pick('部分帧型解析中', 'Some frame types parsing') : pick('整组停用（点击启用全部）', 'Whole group disabled (check to enable all)')}
                  onClick={(e) => e.stopPropagation()}
                  onChange={(e) => switchGroup(g, e.target.checked)}
                />
                <button
                  className="tpl-x"
                  data-testid="tpl-group-delete"
                  title={pick('删除整组协议副本（预设源不受影响，可再导入）', 'Delete the whole group (the preset itself stays and can be imported again)')}
                  onClick={(e) => {
                    e.stopPropagation();
                    deleteGroup(g);
                  }}
                >
                  ×
                </button>
              </div>
              {cluster &&
                open &&
                g.members.map((m) => {
                  const c = stats.tplStats[m.id] ?? { ok: 0, err: 0 };
                  return (
                    <div
                      key={m.id}
                      className={`tpl-sub${current?.id === m.id ? ' current' : ''}${m.enabled ? '' : ' off'}`}
                      data-testid="tpl-member"
                      title={`${m.name} · ${pick('右键：复制/粘贴/重命名/删除', 'Right-click: copy/paste/rename/delete')}`}
                      onClick={() => selectTpl(m.id)}
                      onContextMenu={(e) => openMenu(e, memberMenu(m, g.key))}
                    >
                      <span className="tpl-dot" style={{ background: m.color }} />
                      <span className="tpl-name">
                        {m.name}
                        <RefusedMark refusals={s.refusals} members={[m]} />
                      </span>
                      <Counts ok={c.ok} err={c.err} />
                      <input
                        type="checkbox"
                        data-testid="tpl-member-check"
                        checked={m.enabled}
                        title={pick('启用/停用该帧型', 'Enable/disable this frame type')}
                        onClick={(e) => e.stopPropagation()}
                        onChange={(e) => {
                          updateTemplate(m.id, { enabled: e.target.checked });
                          selectTpl(m.id);
                        }}
                      />
                      <button
                        className="tpl-x"
                        data-testid="tpl-member-delete"
                        title={pick('删除该帧型副本', 'Delete this frame type copy')}
                        onClick={(e) => {
                          e.stopPropagation();
                          deleteTemplate(m.id);
                        }}
                      >
                        ×
                      </button>
                    </div>
                  );
                })}
            </div>
          );
        })}
      </div>

      {current && (
        <div className="tpl-summary" data-testid="tpl-summary">
          <span title={templateSummary(current)}>{templateSummary(current)}</span>
          <button className="btn small" onClick={() => selectTpl(current.id)}>
            {pick('在面板编辑 →', 'Edit in panel →')}
          </button>
        </div>
      )}

      <div
        className="tpl-splitter"
        data-testid="tpl-splitter"
        title={pick('上下拖动调整列表高度（双击复位）', 'Drag to resize the list (double-click to reset)')}
        onMouseDown={startSplitDrag}
        onDoubleClick={() => setSplit(null)}
      />

      <div className="tpl-legend-head">
        <span>{pick('字段图例（实时值）', 'Field legend (live values)')}</span>
        <button
          className="btn small"
          data-testid="tpl-decimals"
          title={pick('图例小数位数（点击 0→6 循环；也可在设置页自由填写 0~6）', 'Legend decimals (click to cycle 0→6; any 0–6 can be set in Settings)')}
          onClick={() => updateSettings({ decimals: (decimals + 1) % 7 })}
        >
          {decimals}
          {pick('位', 'dp')}
        </button>
      </div>
      <Legend s={s} stats={stats} decimals={decimals} />

      <div className="tpl-footer">
        {s.syncError && (
          <div className="tpl-sync-error" data-testid="tpl-sync-error">
            {s.syncError}
          </div>
        )}
        <button
          className={s.demoRunning ? 'danger-btn' : 'btn'}
          data-testid="tpl-demo"
          onClick={() => {
            toggleDemo().catch(() => {});
          }}
        >
          {s.demoRunning ? pick('停止演示源', 'Stop demo source') : pick('启动演示源', 'Start demo source')}
        </button>
      </div>

      {menu && (
        <>
          <div
            className="tpl-mask"
            onClick={() => setMenu(null)}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu(null);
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
                  setMenu(null);
                  it.onClick?.();
                }}
              >
                {it.label}
              </button>
            ))}
          </div>
        </>
      )}
      {rename && (
        <RenameDialog
          title={rename.kind === 'grp' ? pick('重命名协议簇', 'Rename cluster') : pick('重命名帧型', 'Rename frame type')}
          init={rename.init}
          onCancel={() => setRename(null)}
          onOk={(name) => {
            const r = rename;
            setRename(null);
            if (r.kind === 'grp') renameGroup(r.key, name);
            else updateTemplate(r.id, { name });
          }}
        />
      )}
      {newOpen && <NewProtocolDialog onOk={createFrom} onCancel={() => setNewOpen(false)} />}
    </div>
  );
}

function Legend({ s, stats, decimals }: { s: RulesState; stats: FrameStats; decimals: number }) {
  const items: React.ReactNode[] = [];
  for (const t of s.rules.templates) {
    if (!t.enabled) continue;
    for (const f of t.fields) {
      if (f.role === 'header') continue;
      const plottable = f.type !== 'ascii';
      const latest = stats.latest[f.id];
      const selected = s.selection?.kind === 'field' && s.selection.fieldId === f.id;
      const fullName = `${t.name}·${f.name}`;
      const state = plotChannelState(t.id, f.id);
      let value = '--';
      if (latest) {
        value = latest.text !== null ? latest.text : formatFieldValue(latest.value, decimals);
        if (f.unit && f.unit !== 'ascii') value += ` ${f.unit}`;
      }
      const tip =
        f.type === 'csv'
          ? pick('自适应分隔数值：展开行显示各通道实时值，眼睛开整组曲线', 'Auto-split values: rows below show each channel; the eye plots the field')
          : plottable
            ? pick('眼睛开关 2D 曲线；拖到曲线区也可添加；点击定位到 Hex 区', 'Eye toggles the 2D plot; drag onto the plot to add; click to locate in the Hex view')
            : `${pick('点击定位到 Hex 区 0x', 'Click to locate in the Hex view 0x')}${latest ? latest.seq.toString(16) : ''}`;
      items.push(
        <div
          key={`${t.id}/${f.id}`}
          className={`tpl-item${selected ? ' selected' : ''}`}
          data-testid="tpl-legend-item"
          data-field={f.id}
          title={tip}
          draggable={plottable}
          onDragStart={(e) => {
            if (!plottable) return;
            e.dataTransfer.setData('text/vs-field', JSON.stringify({ tplId: t.id, fieldId: f.id, name: fullName, type: f.type }));
            e.dataTransfer.effectAllowed = 'copy';
          }}
          onClick={() => {
            setSelection({ kind: 'field', templateId: t.id, fieldId: f.id });
            if (latest) requestLocate(latest.seq);
          }}
        >
          {plottable ? (
            <button
              className={`tpl-eye${state === 'on' ? ' on' : state === 'hidden' ? ' half' : ''}`}
              data-testid="tpl-eye"
              data-state={state}
              title={state === 'off' ? pick('开启 2D 曲线', 'Show in 2D plot') : state === 'hidden' ? pick('显示曲线（当前隐藏）', 'Show curve (now hidden)') : pick('隐藏曲线', 'Hide curve')}
              onClick={(e) => {
                e.stopPropagation();
                togglePlotForField(t.id, f.id, fullName, f.color);
              }}
            >
              <EyeIcon open={state !== 'off'} />
            </button>
          ) : (
            <span className="tpl-eye-gap" />
          )}
          <span className="tpl-dot" style={{ background: f.color }} />
          <span className="tpl-name">
            {fullName}
            {f.type === 'csv' && <span className="tpl-auto">{pick('自适应', 'auto')}</span>}
          </span>
          <span className="tpl-value" data-testid="tpl-value">
            {value}
          </span>
        </div>,
      );
      if (f.type === 'csv') {
        for (let k = 1; k <= 64; k++) {
          const ch = stats.latest[`${f.id}#${k}`];
          if (!ch) break;
          // a channel the newest line did not carry is left from an older, longer one
          const current = !!latest && ch.seq === latest.seq && ch.ts === latest.ts;
          items.push(
            <div
              key={`${t.id}/${f.id}#${k}`}
              className="tpl-item chan"
              data-testid="tpl-legend-channel"
              title={`${f.name}${k}${pick('（点击选中该字段编辑）', ' (click to edit this field)')}`}
              onClick={() => setSelection({ kind: 'field', templateId: t.id, fieldId: f.id })}
            >
              <span className="tpl-dot" style={{ background: f.color, opacity: 0.55 }} />
              <span className="tpl-name">
                {f.name}
                {k}
              </span>
              <span className="tpl-value">{current ? formatFieldValue(ch.value, decimals) : '--'}</span>
            </div>,
          );
        }
      }
    }
  }
  return (
    <div className="tpl-legend" data-testid="tpl-legend">
      {items.length ? items : <div className="tpl-legend-empty">{pick('在协议画布框选字节 → 右键「定义为数据字段」', 'Drag-select bytes on the frame canvas → right-click "Define as data field"')}</div>}
    </div>
  );
}
