// The control canvas: page tabs and toolbar, the grid with the active page's
// cards, the palette sidebar, the card and canvas menus, moving and resizing
// cards (the store is written once per gesture), the error line and the control
// that stops every running script.
import { useEffect, useRef, useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { useSettings } from '../../shell/settings/appSettings';
import { useStore } from '../../shell/store';
import { cardRect, drawnRows, gridMetrics, gridSize } from './canvasGeometry';
import { createCardActions, type CardActions } from './cardActions';
import { mountPatch } from './cardMount';
import { CardPalette } from './CardPalette';
import { CardSettingsDialog } from './CardSettingsDialog';
import { CommandTree } from '../commands/CommandTree';
import { ControlMenu } from './ControlMenu';
import { ControlToolbar } from './ControlToolbar';
import { MountCommandMenu } from './MountCommandMenu';
import { CardWidget, CMD_DRAG_TYPE, WIDGET_DRAG_TYPE, type DroppedCommand } from './CardWidgets';
import { addCard, copyCard, deleteCard, getControls, hasCopiedCard, isCardType, pasteCard, restoreControlPage, tidyPage, updateCard, useControls, type Card } from './controlPages';
import { PageTabStrip } from './PageTabStrip';
import { RemovedPageNotice, useRemovedPageNotice } from './RemovedPageNotice';
import { SIDEBAR_WIDTH, SidebarHandle } from './SidebarHandle';
import { useCardGestures } from './useCardGestures';
import { stopAllScripts, useScriptRuns } from '../scripts/scriptRuntime';
import './controls.css';

export { CARD_PALETTE } from './CardPalette';
export { pagesFromFile } from './controlCanvasFile';
export { UNDO_MS } from './RemovedPageNotice';

const NO_ERROR = { getSnapshot: () => null, subscribe: () => () => {} };
const SEND_NOW_TYPES = new Set(['slider', 'button', 'switch', 'joystick']);

const FLYOUT_CLOSE_MS = 300;

interface Menu {
  x: number;
  y: number;
  card?: Card;
  cell?: { x: number; y: number };
}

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
  const [sidebar, setSidebar] = useState<'widgets' | 'commands' | null>(null);
  const [sidebarWidth, setSidebarWidth] = useState<number>(SIDEBAR_WIDTH.start);
  const [editing, setEditing] = useState<string | null>(null);
  const [flyout, setFlyout] = useState(false);
  const mountItem = useRef<HTMLButtonElement>(null);
  const flyoutTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const armFlyout = () => {
    clearTimeout(flyoutTimer.current);
    flyoutTimer.current = setTimeout(() => setFlyout(false), FLYOUT_CLOSE_MS);
  };
  const disarmFlyout = () => clearTimeout(flyoutTimer.current);
  useEffect(() => () => clearTimeout(flyoutTimer.current), []);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);

  useEffect(() => {
    if (!menu) return;
    const close = () => {
      setMenu(null);
      setFlyout(false);
    };
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const m = gridMetrics(settings.cellSize, settings.zoom);

  const { dragSource, gridRef, ghostRef, startGesture } = useCardGestures(m);

  if (!page) {
    return (
      <div className="control-canvas" data-testid="panel-controls">
        <div className="control-empty">{pick('无控制页', 'No control pages')}</div>
      </div>
    );
  }

  const mount = (card: Card, cmd: DroppedCommand) => updateCard(page.id, card.id, mountPatch(card, cmd));

  const onGridDrop = (e: React.DragEvent) => {
    const types = e.dataTransfer.types;
    if (!types.includes(WIDGET_DRAG_TYPE) && !types.includes(CMD_DRAG_TYPE)) return;
    e.preventDefault();
    let type: string = 'slider';
    if (types.includes(WIDGET_DRAG_TYPE)) {
      try {
        const t = JSON.parse(e.dataTransfer.getData(WIDGET_DRAG_TYPE))?.type;
        if (!isCardType(t)) return;
        type = t;
      } catch {
        return;
      }
    }
    const id = addCard(page.id, type);
    if (!types.includes(CMD_DRAG_TYPE)) return;
    try {
      const cmd = JSON.parse(e.dataTransfer.getData(CMD_DRAG_TYPE));
      const card = getControls().pages.find((p) => p.id === page.id)?.cards.find((c) => c.id === id);
      if (card && cmd && typeof cmd === 'object') mount(card, cmd);
    } catch {
      // the new card stays as created
    }
  };

  const rows = drawnRows(page.rows, page.cards);
  const size = gridSize(page.cols, rows, m);
  const menuCard = menu?.card;
  const editedCard = editing ? page.cards.find((c) => c.id === editing) : undefined;

  return (
    <div className="control-canvas" data-testid="panel-controls">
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
      {runs.length > 0 && (
        <div className="control-runs" data-testid="script-runs" data-runs={runs.length}>
          {pick(`${runs.length} 个脚本运行中`, `${runs.length} running scripts`)}{' '}
          <button type="button" data-testid="stop-scripts" onClick={stopAllScripts}>
            {pick('全部停止', 'Stop all')}
          </button>
        </div>
      )}
      <div className="control-main">
        {sidebar && (
          <div className="control-sidebar" data-testid="control-sidebar" style={{ width: sidebarWidth }}>
            <div className="sidebar-tabs">
              <button type="button" data-testid="sidebar-widgets" className={`sidebar-tab${sidebar === 'widgets' ? ' active' : ''}`} onClick={() => setSidebar('widgets')}>
                {pick('控件', 'Widgets')}
              </button>
              <button type="button" className={`sidebar-tab${sidebar === 'commands' ? ' active' : ''}`} onClick={() => setSidebar('commands')}>
                {pick('命令', 'Commands')}
              </button>
            </div>
            {sidebar === 'widgets' ? <CardPalette /> : <CommandTree actions={actions} />}
            <SidebarHandle width={sidebarWidth} onWidth={setSidebarWidth} />
          </div>
        )}
        <div className="control-scroll">
          <div
            ref={gridRef}
            className="control-grid"
            data-testid="control-grid"
            style={{ width: size.width, height: size.height, backgroundSize: `${m.pitch}px ${m.pitch}px`, backgroundPosition: `${m.margin}px ${m.margin}px` }}
            onDragOver={(e) => {
              const t = e.dataTransfer.types;
              if (t.includes(WIDGET_DRAG_TYPE) || t.includes(CMD_DRAG_TYPE)) {
                e.preventDefault();
                e.dataTransfer.dropEffect = 'copy';
              }
            }}
            onDrop={onGridDrop}
            onContextMenu={(e) => {
              e.preventDefault();
              const r = e.currentTarget.getBoundingClientRect();
              const z = r.width / (e.currentTarget.offsetWidth || 1) || 1;
              const gx = Math.min(page.cols - 1, Math.max(0, Math.floor((e.clientX - r.left) / z / m.pitch)));
              const gy = Math.min(rows - 1, Math.max(0, Math.floor((e.clientY - r.top) / z / m.pitch)));
              setFlyout(false);
              setMenu({ x: e.clientX, y: e.clientY, cell: { x: gx, y: gy } });
            }}
          >
            {/* cards are drawn once the actions exist: widgets take their start value and bind their handlers when mounted */}
            {actions && page.cards.map((card) => (
              <CardWidget
                key={card.id}
                card={card}
                rect={cardRect(card, m)}
                renaming={renaming === card.id}
                resizable={!page.locked}
                dragging={dragSource === card.id}
                initial={actions.currentValue(card)}
                onMenu={(c, x, y) => {
                  setFlyout(false);
                  setMenu({ card: c, x, y });
                }}
                onDragStart={(e, c) => startGesture('move', e, c, page.locked)}
                onResizeStart={(e, c) => startGesture('resize', e, c, page.locked)}
                onRenameCommit={(t) => {
                  setRenaming(null);
                  if (t.trim()) updateCard(page.id, card.id, { name: t.trim() });
                }}
                onRenameCancel={() => setRenaming(null)}
                onDropTemplate={mount}
                onValue={(c, v) => actions.onValue(c, v)}
                onRelease={(c, v) => actions.onRelease(c, v)}
                onSend={(c, values) => void actions.triggerCard(c, values)}
                onChildSend={(c, child, values) => void actions.sendGroupChild(c, child, values)}
              />
            ))}
            <div ref={ghostRef} className="control-ghost" style={{ display: 'none' }} />
          </div>
          {page.cards.length === 0 && (
            <div className="control-placeholder" data-testid="canvas-empty">
              <div className="placeholder-icon">▦</div>
              <div className="placeholder-title">{pick('画布为空', 'The canvas is empty')}</div>
              <div>{pick('从左侧控件库拖入控件，或点击右上「＋滑条」', 'Drag widgets in from the palette, or click "+Slider" at the top right')}</div>
              <div>{pick('右键卡片可切换模板串 / 脚本，脚本内可用全部解析变量', 'Right-click a card to switch between template and script; scripts see every parsed variable')}</div>
            </div>
          )}
          {error && (
            <div className="control-error" role="alert" data-testid="control-error">
              {error}
            </div>
          )}
        </div>
      </div>
      </div>
      {menu && (
        <ControlMenu
          x={menu.x}
          y={menu.y}
          testId="control-menu"
          onMouseEnter={disarmFlyout}
          onMouseLeave={() => flyout && armFlyout()}
        >
          {menuCard ? (
            <>
              <div className="menu-title">{menuCard.name}</div>
              <button type="button" data-testid="menu-settings" onClick={() => (setEditing(menuCard.id), setMenu(null))}>
                {pick('设置…', 'Settings…')}
              </button>
              <button type="button" data-testid="menu-rename" onClick={() => (setRenaming(menuCard.id), setMenu(null))}>
                {pick('重命名', 'Rename')}
              </button>
              <button
                type="button"
                title={pick('复制控件全部属性（模板指令 / 脚本 / 键位等），在画布空白处右键粘贴', 'Copy every property of the card; right-click an empty spot to paste')}
                onClick={() => (copyCard(page.id, menuCard.id), setMenu(null))}
              >
                {pick('复制', 'Copy')}
              </button>
              {SEND_NOW_TYPES.has(menuCard.type) && (
                <button type="button" onClick={() => (void actions?.sendNow(menuCard), setMenu(null))}>
                  {pick('立即发送', 'Send now')}
                </button>
              )}
              <button
                type="button"
                ref={mountItem}
                className="menu-sub"
                data-testid="menu-mount"
                onMouseEnter={() => {
                  disarmFlyout();
                  setFlyout(true);
                }}
                onClick={() => setFlyout(!flyout)}
              >
                {pick('挂载命令', 'Mount command')}
                <span className="menu-arrow">▸</span>
              </button>
              <div className="menu-section">{pick('操作', 'Actions')}</div>
              <button type="button" className="danger" data-testid="menu-delete" onClick={() => (deleteCard(page.id, menuCard.id), setMenu(null))}>
                {pick('删除', 'Delete')}
              </button>
            </>
          ) : (
            <>
              <div className="menu-title">{pick('控制画布', 'Control canvas')}</div>
              <button
                type="button"
                disabled={!hasCopiedCard()}
                title={hasCopiedCard() ? pick('粘贴已复制的控件到此处', 'Paste the copied card here') : pick('先右键控件选「复制」', 'Right-click a card and choose Copy first')}
                onClick={() => (pasteCard(page.id, menu.cell?.x, menu.cell?.y), setMenu(null))}
              >
                {pick('粘贴', 'Paste')}
              </button>
              <button type="button" onClick={() => (tidyPage(page.id), setMenu(null))}>
                {pick('整理布局', 'Tidy layout')}
              </button>
            </>
          )}
        </ControlMenu>
      )}
      {menuCard && flyout && (
        <MountCommandMenu
          anchor={mountItem.current}
          onArm={armFlyout}
          onDisarm={disarmFlyout}
          onMount={(cmd) => {
            const current = getControls().pages.find((p) => p.id === page.id)?.cards.find((c) => c.id === menuCard.id);
            if (current) mount(current, cmd);
            setFlyout(false);
            setMenu(null);
          }}
        />
      )}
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
