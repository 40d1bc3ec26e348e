// The templates panel: templates grouped into clusters with their frame
// counts and switches, the preset menu and the new-protocol dialog, a summary
// of the current template, and below a splitter the field legend with live
// values, plot switches, drags onto the plot and clicks that locate a frame.
import { useRef, useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { useSettings } from '../../shell/settings/appSettings';
import { useStore } from '../../shell/store';
import { EmptyState } from '../common/EmptyState';
import { useFrameStats } from '../frames/frameStats';
import { plotStore } from '../plot/plotStore';
import { RulesInstallNote } from './RulesInstallNote';
import { NewProtocolDialog, type NewProtocolResult } from './NewProtocolDialog';
import { currentTemplate, groupTemplates } from './templateGroups';
import { TemplateGroupRow } from './TemplateGroupRow';
import { Legend, LegendHead } from './TemplateLegend';
import { TemplateContextMenu, TemplateRenameDialog } from './TemplateMenus';
import { TemplatesHeader } from './TemplatesHeader';
import { useGroupsRevision } from './clusterNames';
import { toggleDemo, useDemoRunning } from './demoSource';
import { useRules } from './rulesStore';
import { useRulesSync } from './rulesSync';
import { createBlankTemplate, createCluster, createTextFrameTemplate } from './templateFactories';
import { useSelection } from './templateSelection';
import { TemplateSummary } from './TemplateSummary';
import { useTemplateMenus } from './useTemplateMenus';
import { useTemplateSplit } from './useTemplateSplit';
import { useTimedNote } from '../../shell/ui/useTimedNote';
import './templates.css';

// how long a note of the panel stays
const NOTE_MS = 3200;

function createFrom(r: NewProtocolResult): void {
  if (r.mode === 'cluster') createCluster(r.name, r.count, r.len);
  else if (r.mode === 'csv') createTextFrameTemplate(r.delim, r.elemType, r.lineEnd);
  else createBlankTemplate(r.len);
}

export function TemplatesPanel() {
  useLocale();
  const list = useRules().templates;
  const selection = useSelection();
  const { refusals } = useRulesSync();
  // the rows and menus show cluster names
  useGroupsRevision();
  const settings = useSettings();
  const stats = useFrameStats();
  useStore(plotStore);
  const [newOpen, setNewOpen] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [note, showNote] = useTimedNote<string>(NOTE_MS);
  const menus = useTemplateMenus(showNote);
  const panel = useRef<HTMLDivElement>(null);
  const split = useTemplateSplit(panel);

  const current = currentTemplate(list, selection);
  const toggleOpen = (key: string) => {
    const next = new Set(expanded);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setExpanded(next);
  };

  return (
    <div className="tpl-panel" ref={panel} data-testid="panel-templates">
      <TemplatesHeader onNew={() => setNewOpen(true)} />

      {note && (
        <div className="tpl-note" data-testid="tpl-note">
          {note}
        </div>
      )}

      <div className="tpl-list" style={split.listStyle} data-testid="tpl-list">
        {!list.length && (
          <EmptyState
            title={pick('尚无协议模板', 'No protocol templates yet')}
            hint={[
              pick('点「＋ 新建」创建空白协议/协议簇', 'Click "+ New" for a blank protocol or cluster'),
              pick('或「＋ 预设」导入已有协议', 'or "+ Preset" to import a known protocol'),
            ]}
          />
        )}
        {groupTemplates(list).map((g) => (
          <TemplateGroupRow
            key={g.key}
            group={g}
            currentId={current?.id}
            open={expanded.has(g.key)}
            onToggleOpen={() => toggleOpen(g.key)}
            stats={stats.tplStats}
            refusals={refusals}
            onGroupMenu={menus.openGroupMenu}
            onMemberMenu={menus.openMemberMenu}
          />
        ))}
      </div>

      {current && <TemplateSummary template={current} />}

      <div
        className="tpl-splitter"
        data-testid="tpl-splitter"
        title={pick('上下拖动调整列表高度（双击复位）', 'Drag to resize the list (double-click to reset)')}
        onMouseDown={split.startDrag}
        onDoubleClick={split.reset}
      />

      <LegendHead decimals={settings.decimals} />
      <Legend templates={list} selection={selection} stats={stats} decimals={settings.decimals} />
      <TemplatesFooter />

      {menus.menu && <TemplateContextMenu menu={menus.menu} onClose={menus.closeMenu} />}
      {menus.rename && <TemplateRenameDialog rename={menus.rename} onClose={menus.closeRename} />}
      {newOpen && (
        <NewProtocolDialog
          onOk={(r) => {
            setNewOpen(false);
            createFrom(r);
          }}
          onCancel={() => setNewOpen(false)}
        />
      )}
    </div>
  );
}

function TemplatesFooter() {
  const { syncError } = useRulesSync();
  const demoRunning = useDemoRunning();
  return (
    <div className="tpl-footer">
      <RulesInstallNote />
      {syncError && (
        <div className="tpl-sync-error" data-testid="tpl-sync-error">
          {syncError}
        </div>
      )}
      <button
        className={demoRunning ? 'danger-btn' : 'btn'}
        data-testid="tpl-demo"
        onClick={() => {
          toggleDemo().catch(() => {});
        }}
      >
        {demoRunning ? pick('停止演示源', 'Stop demo source') : pick('启动演示源', 'Start demo source')}
      </button>
    </div>
  );
}
