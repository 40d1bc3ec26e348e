// The frame canvas: one template drawn as blocks of byte cells over the newest
// archived frame of it (following), a chosen archive position (browsing) or a
// skeleton, with the save, undo and stepping toolbar and the template tabs.
// The state lives in one object outside React (frameCanvasState); the drawing
// loop, the pointer, the navigation and the editing are hooks beside this file.
import { useLayoutEffect, useReducer, useRef, type KeyboardEvent } from 'react';
import { connectionStore } from '../../shell/connection/connectionStore';
import { getLocale, pick, useLocale } from '../../shell/i18n';
import { useStore } from '../../shell/store';
import { WidgetMenu } from '../../shell/ui/WidgetMenu';
import { getZoomFactor } from '../../shell/common/theme';
import { getArchiveCounts, getArchiveStats, isArchivedAfterGap } from '../frames/frameArchive';
import { useGroupsRevision } from '../templates/clusterNames';
import { redoRules, undoRules, useRulesHistory } from '../templates/rulesHistory';
import { useRules } from '../templates/rulesStore';
import { useRulesSync } from '../templates/rulesSync';
import { useSelection } from '../templates/templateSelection';
import { CanvasEditDialog, FieldConflictMessage } from './FrameCanvasDialogs';
import { FrameCanvasTabs } from './FrameCanvasTabs';
import { FrameCanvasToolbar } from './FrameCanvasToolbar';
import { NoFrameBadge, WaitingVeil } from './FrameCanvasNotices';
import { canvasMenuItems } from './frameCanvasMenus';
import { CELL_MAX, CELL_MIN, skeletonLength } from './frameCanvasModel';
import { createCanvasState, currentTemplate, frameOnScreen } from './frameCanvasState';
import { useCanvasEditing, findTpl } from './useCanvasEditing';
import { useCanvasGestures } from './useCanvasGestures';
import { useFrameCanvasLoop } from './useFrameCanvasLoop';
import { useFrameNavigation } from './useFrameNavigation';
import { useTemplateSave } from './useTemplateSave';
import './frameCanvas.css';

export function FrameCanvasPanel() {
  useLocale();
  const templates = useRules().templates;
  const selection = useSelection();
  const history = useRulesHistory();
  const { syncError } = useRulesSync();
  // the tabs show cluster names
  useGroupsRevision();
  const conn = useStore(connectionStore);
  const [, rerender] = useReducer((x: number) => x + 1, 0);
  const st = useRef(createCanvasState()).current;
  const { save, onSave } = useTemplateSave();
  const { wrapRef, canvasRef, tipRef, markDirty, refreshTooltip } = useFrameCanvasLoop(st, rerender);
  const edit = useCanvasEditing(st, markDirty);
  useCanvasGestures(st, canvasRef, { markDirty, refreshTooltip, setMenu: edit.setMenu, openBoundary: edit.openBoundary });
  const { choose, step, follow, clear } = useFrameNavigation(st, selection?.templateId ?? null, markDirty, rerender);

  const setCell = (v: number) => {
    st.cell = Math.min(CELL_MAX, Math.max(CELL_MIN, v));
    markDirty();
    rerender();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    const key = e.key.toLowerCase();
    if ((e.ctrlKey || e.metaKey) && key === 'z') (e.shiftKey ? redoRules : undoRules)();
    else if ((e.ctrlKey || e.metaKey) && key === 'y') redoRules();
    else if (e.key === 'ArrowLeft') step(-1);
    else if (e.key === 'ArrowRight') step(1);
    else if (e.key === 'Escape') {
      st.selection = null;
      edit.setMenu(null);
      markDirty();
    } else return;
    e.preventDefault();
  };

  const tpl = currentTemplate(st);
  const shown = frameOnScreen(st, tpl);
  const stats = getArchiveStats();
  const nav = shown.row
    ? `#${shown.pos} · ${shown.row.len}B · ${shown.row.tplName}${isArchivedAfterGap(shown.pos) ? ` · ${pick('此前有帧未显示', 'frames before it not shown')}` : ''}`
    : tpl
      ? pick('骨架编辑 · 未收流', 'Skeleton edit · no stream')
      : '';
  const skeleton = tpl !== null && !shown.row;
  const veil = !tpl && stats.frames === 0;
  const { menu, msg, dialog } = edit;
  useLayoutEffect(() => {
    st.covered = menu !== null || dialog !== null || msg !== null;
    refreshTooltip();
  }, [st, menu, dialog, msg, refreshTooltip]);
  const menuItems = menu ? canvasMenuItems(menu.menu, findTpl(menu.menu.tplId), edit.menuActions) : null;

  return (
    <div className="fc-panel fc-root" data-testid="panel-framecanvas" tabIndex={0} onKeyDown={onKeyDown}>
      <FrameCanvasToolbar
        save={save}
        onSave={onSave}
        syncError={syncError}
        stats={stats}
        nav={nav}
        cell={st.cell}
        onCell={setCell}
        canUndo={history.undoStack.length > 0}
        canRedo={history.redoStack.length > 0}
        following={st.following}
        onStep={step}
        onFollow={follow}
        onClear={clear}
      />
      <FrameCanvasTabs templates={templates} tpl={tpl} counts={getArchiveCounts()} onChoose={choose} />
      <div className="fc-body" ref={wrapRef}>
        <canvas
          ref={canvasRef}
          className="fc-canvas"
          data-testid="fc-canvas"
          data-n={shown.row ? shown.row.len : tpl ? skeletonLength(tpl) : 0}
        />
        {skeleton && tpl ? <NoFrameBadge seen={st.seen.has(tpl.id)} /> : null}
        <div ref={tipRef} className="fc-tip" data-testid="fc-tip" hidden />
        <CanvasEditDialog
          dialog={dialog}
          onConfirmField={edit.confirmField}
          onSaveBoundary={edit.saveBoundary}
          onCancel={() => edit.setDialog(null)}
        />
        {veil ? <WaitingVeil locale={getLocale()} connected={conn.status === 'connected'} /> : null}
      </div>
      {menuItems && menu ? (
        <WidgetMenu x={menu.x} y={menu.y} width={250} zoom={getZoomFactor()} items={menuItems} testId="fc-menu" onClose={edit.closeMenu} />
      ) : null}
      <FieldConflictMessage msg={msg} onClose={() => edit.setMsg(null)} />
    </div>
  );
}
