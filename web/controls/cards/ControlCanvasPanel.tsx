// The control canvas: page tabs and toolbar, the grid with the active page's
// cards, the palette sidebar, the card and canvas menus, moving and resizing
// cards (the store is written once per gesture), the error line and the control
// that stops every running script.
import { useEffect, useState } from 'react';
import { translate, useLocale } from '../../shell/i18n';
import { useSettings } from '../../shell/settings/appSettings';
import { useStore } from '../../shell/store';
import { cardRect, drawnRows, gridMetrics, gridSize } from './canvasGeometry';
import { createCardActions, type CardActions } from './cardActions';
import { CanvasMenus } from './CanvasMenus';
import { EmptyCanvasHint, ScriptRunsLine } from './CanvasNotes';
import { CardSettingsDialog } from './CardSettingsDialog';
import { ControlSidebar, type SidebarTab } from './ControlSidebar';
import { ControlToolbar } from './ControlToolbar';
import { CardWidget } from './CardWidgets';
import { deleteCard, restoreControlPage, updateCard, useControls } from './controlPages';
import { PageTabStrip } from './PageTabStrip';
import { RemovedPageNotice, useRemovedPageNotice } from './RemovedPageNotice';
import { SIDEBAR_WIDTH } from './SidebarHandle';
import { useCanvasDrop } from './useCanvasDrop';
import { cellAt, useCanvasMenu } from './useCanvasMenu';
import { useCardGestures } from './useCardGestures';
import { useScriptRuns } from '../scripts/scriptRuntime';
import './controls.css';

export { pagesFromFile } from './controlCanvasFile';

const NO_ERROR = { getSnapshot: () => null, subscribe: () => () => {} };

export function ControlCanvasPanel() {
  useLocale();
  const { pages, activePageId } = useControls();
  const settings = useSettings();
  const page = pages.find((p) => p.id === activePageId) ?? pages[0];
  // card actions (and the setControl listener) live as long as the panel
  const [actions, setActions] = useState<CardActions | null>(null);
  useEffect(() => {
    const a = createCardActions();
    setActions(a);
    return () => a.dispose();
  }, []);
  const error = useStore<string | null>(actions?.errorLine ?? NO_ERROR);
  const notice = useRemovedPageNotice();
  const runs = useScriptRuns();
  const [sidebar, setSidebar] = useState<SidebarTab | null>(null);
  const [sidebarWidth, setSidebarWidth] = useState<number>(SIDEBAR_WIDTH.start);
  const [editing, setEditing] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const menu = useCanvasMenu();
  const drop = useCanvasDrop(page?.id);

  const m = gridMetrics(settings.cellSize, settings.zoom);

  const { dragSource, gridRef, ghostRef, startGesture } = useCardGestures(m);

  if (!page) {
    return (
      <div className="control-canvas ctl" data-testid="panel-controls">
        <div className="control-empty">{translate('ctl.noPages')}</div>
      </div>
    );
  }

  const rows = drawnRows(page.rows, page.cards);
  const size = gridSize(page.cols, rows, m);
  const editedCard = editing ? page.cards.find((c) => c.id === editing) : undefined;

  return (
    <div className="control-canvas ctl" data-testid="panel-controls">
      <span hidden data-testid="control-pages" data-pages={pages.length} />
      <div className="control-page" data-testid="control-page" data-cards={page.cards.length} data-page-name={page.name}>
        <div className="control-bar">
          <PageTabStrip pages={pages} activeId={page.id} onRemoved={notice.show} />
          <ControlToolbar page={page} sidebarOpen={sidebar !== null} onToggleSidebar={() => setSidebar(sidebar ? null : 'commands')} />
        </div>
        {notice.removed && (
          <RemovedPageNotice
            removed={notice.removed}
            onUndo={() => {
              restoreControlPage(notice.removed!);
              notice.show(null);
            }}
          />
        )}
        <ScriptRunsLine count={runs.length} />
        <div className="control-main">
          {sidebar && <ControlSidebar tab={sidebar} onTab={setSidebar} width={sidebarWidth} onWidth={setSidebarWidth} actions={actions} />}
          <div className="control-scroll">
            <div
              ref={gridRef}
              className="control-grid"
              data-testid="control-grid"
              style={{
                width: size.width,
                height: size.height,
                backgroundSize: `${m.pitch}px ${m.pitch}px`,
                backgroundPosition: `${m.margin}px ${m.margin}px`,
              }}
              onDragOver={drop.onDragOver}
              onDrop={drop.onDrop}
              onContextMenu={(e) => {
                e.preventDefault();
                menu.open({ x: e.clientX, y: e.clientY, cell: cellAt(e, page.cols, rows, m.pitch) });
              }}
            >
              {/* cards are drawn once the actions exist: widgets take their start value and bind their handlers when mounted */}
              {actions &&
                page.cards.map((card) => (
                  <CardWidget
                    key={card.id}
                    card={card}
                    rect={cardRect(card, m)}
                    renaming={renaming === card.id}
                    resizable={!page.locked}
                    dragging={dragSource === card.id}
                    initial={actions.currentValue(card)}
                    scriptSets={actions.subscribeScriptSets}
                    onMenu={(c, x, y) => menu.open({ card: c, x, y })}
                    onDragStart={(e, c) => startGesture('move', e, c, page.locked)}
                    onResizeStart={(e, c) => startGesture('resize', e, c, page.locked)}
                    onRenameCommit={(t) => {
                      setRenaming(null);
                      if (t.trim()) updateCard(page.id, card.id, { name: t.trim() });
                    }}
                    onRenameCancel={() => setRenaming(null)}
                    onDropTemplate={drop.mount}
                    onValue={(c, v) => actions.onValue(c, v)}
                    onRelease={(c, v) => actions.onRelease(c, v)}
                    onHold={(c, v) => actions.onHold(c, v)}
                    onSend={(c, values) => void actions.triggerCard(c, values)}
                    onChildSend={(c, child, values) => void actions.sendGroupChild(c, child, values)}
                  />
                ))}
              <div ref={ghostRef} className="control-ghost" style={{ display: 'none' }} />
            </div>
            {page.cards.length === 0 && <EmptyCanvasHint />}
            {error && (
              <div className="control-error" role="alert" data-testid="control-error">
                {error}
              </div>
            )}
          </div>
        </div>
      </div>
      <CanvasMenus
        state={menu}
        pageId={page.id}
        actions={actions}
        onSettings={setEditing}
        onRename={setRenaming}
        onMount={drop.mountOnCurrent}
      />
      {editedCard && (
        <CardSettingsDialog
          card={editedCard}
          pageId={page.id}
          onClose={() => setEditing(null)}
          onDelete={() => {
            deleteCard(page.id, editedCard.id);
            setEditing(null);
          }}
        />
      )}
    </div>
  );
}
