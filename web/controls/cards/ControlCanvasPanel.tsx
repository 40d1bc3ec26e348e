// The control canvas: page tabs and toolbar, the grid with the active page's
// cards, the palette sidebar, the card and canvas menus, moving and resizing
// cards (the store is written once per gesture), the error line and the control
// that stops every running script.
import { useEffect, useRef, useState } from 'react';
import { pick, translate, useLocale } from '../../shell/i18n';
import { errorText, invoke, shell } from '../../shell/ipc/ipc';
import { useSettings } from '../../shell/settings/appSettings';
import { CardIcon } from '../../shell/ui/icons';
import { useStore } from '../../shell/store';
import { cardRect, drawnRows, DRAG_THRESHOLD_PX, gridMetrics, gridSize, resizeDuring, resizeRelease, settleCell, targetCell } from './canvasGeometry';
import { createCardActions, type CardActions } from './cardActions';
import { mountPatch } from './cardMount';
import { CardSettingsDialog } from './CardSettingsDialog';
import { CommandTree } from '../commands/CommandTree';
import { ControlMenu } from './ControlMenu';
import { MountCommandMenu } from './MountCommandMenu';
import { CardWidget, CMD_DRAG_TYPE, WIDGET_DRAG_TYPE, type DroppedCommand } from './CardWidgets';
import {
  addCard,
  addControlPage,
  copyCard,
  deleteCard,
  exportControlPages,
  getControls,
  hasCopiedCard,
  importControlPages,
  isControlPageLike,
  isCardType,
  moveCard,
  pasteCard,
  removeControlPage,
  renameControlPage,
  restoreControlPage,
  resolveOverlaps,
  setActivePage,
  setPageCols,
  setPageLocked,
  setPageRows,
  tidyPage,
  updateCard,
  useControls,
  type Card,
  type CardType,
  type ControlPage,
  type RemovedPage,
} from './controlPages';
import { pageEntries, pagesImportedText } from './pageImport';
import { stopAllScripts, useScriptRuns } from '../scripts/scriptRuntime';
import './controls.css';

const NO_ERROR = { getSnapshot: () => null, subscribe: () => () => {} };
const COLS = [4, 6, 8, 10, 12, 16, 20, 24];
const ROWS = [4, 6, 8, 10, 12, 16, 20, 24, 32, 48];
const SEND_NOW_TYPES = new Set(['slider', 'button', 'switch', 'joystick']);

export const CARD_PALETTE: readonly { type: CardType; label: string }[] = [
  { type: 'slider', label: '滑条' },
  { type: 'button', label: '按钮' },
  { type: 'switch', label: '开关' },
  { type: 'led', label: 'LED 灯' },
  { type: 'buzzer', label: '蜂鸣器' },
  { type: 'monitor', label: '数值监视' },
  { type: 'joystick', label: '摇杆' },
  { type: 'keypad', label: '键盘遥控' },
  { type: 'keymon', label: '单键监控' },
  { type: 'group', label: '组合控件' },
  { type: 'custom', label: '自定义卡片' },
];

interface Gesture {
  kind: 'move' | 'resize';
  card: Card;
  el: HTMLElement;
  startX: number;
  startY: number;
  scale: number;
  moved: boolean;
  left0: number;
  top0: number;
  width0: number;
  height0: number;
  settle: { x: number; y: number } | null;
  size: { w: number; h: number };
}

interface Menu {
  x: number;
  y: number;
  card?: Card;
  cell?: { x: number; y: number };
}

function exportStamp(now = new Date()): string {
  return now.toISOString().slice(0, 19).replace(/[:T]/g, '-');
}

async function exportPages(): Promise<void> {
  const path = await shell.saveDialog({
    title: '导出控制画布',
    defaultPath: `velkor-controls-${exportStamp()}.json`,
    filters: [{ name: 'Velkor+ JSON', extensions: ['json'] }],
  });
  if (!path) return;
  const content = JSON.stringify({ kind: 'velkor-controls', version: 1, data: exportControlPages() }, null, 2);
  await invoke('save_text_file', { path, content }).catch(() => undefined);
}

/** The page entries of a "velkor-controls" file, or the refusal text to show. */
export function pagesFromFile(text: string): unknown[] | string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    return `导入失败: ${errorText(e)}`;
  }
  const file = parsed as { kind?: unknown; data?: unknown } | null;
  if (!file || typeof file !== 'object' || file.kind !== 'velkor-controls' || file.data === undefined || file.data === null) {
    return '不是控制画布文件（kind 不匹配）';
  }
  const entries = pageEntries(file.data);
  if (!entries.some(isControlPageLike)) {
    return `导入失败: ${entries.length === 0 ? 'Error: empty page list' : 'Error: not a control page'}`;
  }
  return entries;
}

async function importPages(): Promise<void> {
  const path = await shell.openDialog({ title: '导入控制画布', filters: [{ name: 'Velkor+ JSON', extensions: ['json'] }] });
  if (!path) return;
  try {
    const entries = pagesFromFile(String(await invoke<string>('read_text_file', { path })));
    if (typeof entries === 'string') return void shell.message(entries);
    const done = importControlPages(entries);
    // the new tabs show what came in; only what stayed out needs saying
    if (done.skipped) shell.message(pagesImportedText(done));
  } catch (e) {
    shell.message(`导入失败: ${errorText(e)}`);
  }
}

function PageTabs(props: { pages: ControlPage[]; activeId: string; onRemoved: (removed: RemovedPage) => void }) {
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
      <button type="button" className="tool" title={pick('导出控制画布（JSON）', 'Export control canvas (JSON)')} onClick={() => void exportPages()}>
        ↓
      </button>
      <button type="button" className="tool" title={pick('导入控制画布为新页', 'Import control canvas as new page')} onClick={() => void importPages()}>
        ↑
      </button>
    </div>
  );
}

function Palette() {
  return (
    <div className="control-palette" data-testid="control-palette">
      {CARD_PALETTE.map((p) => (
        <div
          key={p.type}
          className="palette-entry"
          data-testid={`palette-${p.type}`}
          draggable
          title={pick('拖到右侧画布创建', 'Drag onto the canvas to create')}
          onDragStart={(e) => {
            e.dataTransfer.setData(WIDGET_DRAG_TYPE, JSON.stringify({ type: p.type }));
            e.dataTransfer.effectAllowed = 'copy';
          }}
          onDoubleClick={() => addCard(getControls().activePageId, p.type)}
        >
          <span className="palette-icon">
            <CardIcon type={p.type} size={18} />
          </span>
          {p.label}
        </div>
      ))}
      <div className="palette-hint">
        {pick('拖控件到右侧画布创建', 'Drag a widget onto the canvas')}{' '}
        <span
          className="hint-mark"
          title="右键卡片「设置」可切换模板串 / 脚本模式，脚本内可用全部解析变量；键盘遥控与单键监控会全局监听键位（焦点在输入框时不触发）。"
        >
          ?
        </span>
      </div>
    </div>
  );
}

/** How long the notice of a removed page offers its undo. */
export const UNDO_MS = 8000;

/** The notice of a removed page with cards, and its undo; one at a time, the newest. */
function useRemovedPageNotice() {
  const [removed, setRemoved] = useState<RemovedPage | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (r: RemovedPage | null) => {
    clearTimeout(timer.current);
    setRemoved(r);
    if (r) timer.current = setTimeout(() => setRemoved(null), UNDO_MS);
  };
  return { removed, show };
}

function RemovedPageNotice(props: { removed: RemovedPage; onUndo: () => void }) {
  const { page } = props.removed;
  return (
    <div className="control-notice" role="status" data-testid="page-removed">
      <span>{translate('ctl.page.removed', { name: page.name, cards: page.cards.length })}</span>
      <button type="button" data-testid="page-undo" onClick={props.onUndo}>
        {translate('ctl.page.undo')}
      </button>
    </div>
  );
}

const SIDEBAR_WIDTH = { start: 190, min: 140, max: 420 } as const;
const FLYOUT_CLOSE_MS = 300;

/** The sidebar's width handle: start width plus the pointer's horizontal movement, kept in bounds. */
function SidebarHandle(props: { width: number; onWidth: (w: number) => void }) {
  return (
    <div
      className="sidebar-handle"
      data-testid="sidebar-handle"
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const x0 = e.clientX;
        const w0 = props.width;
        const move = (ev: MouseEvent) =>
          props.onWidth(Math.min(SIDEBAR_WIDTH.max, Math.max(SIDEBAR_WIDTH.min, w0 + ev.clientX - x0)));
        const up = () => {
          window.removeEventListener('mousemove', move);
          window.removeEventListener('mouseup', up);
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      }}
    />
  );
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
  const [dragSource, setDragSource] = useState<string | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const ghostRef = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);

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

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const g = gesture.current;
      if (!g) return;
      if (e.buttons === 0) return finish();
      const dx = e.clientX - g.startX;
      const dy = e.clientY - g.startY;
      const p = getControls().pages.find((x) => x.id === getControls().activePageId);
      if (!p) return;
      const ghost = ghostRef.current;
      if (g.kind === 'move') {
        if (!g.moved && Math.abs(dx) < DRAG_THRESHOLD_PX && Math.abs(dy) < DRAG_THRESHOLD_PX) return;
        if (!g.moved) {
          g.moved = true;
          setDragSource(g.card.id);
        }
        const left = g.left0 + dx / g.scale;
        const top = g.top0 + dy / g.scale;
        g.el.style.left = `${left}px`;
        g.el.style.top = `${top}px`;
        const size = { w: g.card.w, h: g.card.h };
        const at = targetCell(left, top, size, p.cols, p.rows, m);
        const others = p.cards.filter((c) => c.id !== g.card.id);
        g.settle = settleCell(at, size, others, p.cols, p.rows ?? 48);
        if (ghost) {
          const r = cardRect({ ...(g.settle ?? at), ...size }, m);
          Object.assign(ghost.style, { display: 'block', left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px` });
          ghost.classList.toggle('invalid', !g.settle);
        }
      } else {
        g.moved = true;
        g.size = resizeDuring(g.card, dx / (m.pitch * g.scale), dy / (m.pitch * g.scale), p.cols, p.rows);
        const r = cardRect({ x: g.card.x, y: g.card.y, ...g.size }, m);
        g.el.style.width = `${r.width}px`;
        g.el.style.height = `${r.height}px`;
        g.el.style.zIndex = '5';
      }
    };
    const finish = () => {
      const g = gesture.current;
      gesture.current = null;
      if (!g) return;
      if (ghostRef.current) ghostRef.current.style.display = 'none';
      setDragSource(null);
      const pageId = getControls().activePageId;
      const p = getControls().pages.find((x) => x.id === pageId);
      const restore = () => {
        Object.assign(g.el.style, { left: `${g.left0}px`, top: `${g.top0}px`, width: `${g.width0}px`, height: `${g.height0}px`, zIndex: '' });
      };
      if (!g.moved || !p) return;
      if (g.kind === 'move') {
        restore();
        if (!g.settle) return;
        if (g.settle.x !== g.card.x || g.settle.y !== g.card.y) moveCard(pageId, g.card.id, g.settle.x, g.settle.y);
        resolveOverlaps(pageId);
        return;
      }
      const others = p.cards.filter((c) => c.id !== g.card.id);
      const size = resizeRelease(g.card, g.size, others);
      restore();
      if (size.w === g.card.w && size.h === g.card.h) return;
      updateCard(pageId, g.card.id, size);
      resolveOverlaps(pageId);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', finish);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', finish);
    };
  }, [m.pitch, m.gap, m.margin]);

  if (!page) {
    return (
      <div className="control-canvas" data-testid="panel-controls">
        <div className="control-empty">{pick('无控制页', 'No control pages')}</div>
      </div>
    );
  }

  const startGesture = (kind: Gesture['kind'], e: React.MouseEvent, card: Card) => {
    if (e.button !== 0 || page.locked) return;
    const el = (e.currentTarget as HTMLElement).closest('.control-card') as HTMLElement | null;
    const grid = gridRef.current;
    if (!el || !grid) return;
    e.preventDefault();
    const r = cardRect(card, m);
    gesture.current = {
      kind,
      card,
      el,
      startX: e.clientX,
      startY: e.clientY,
      scale: grid.getBoundingClientRect().width / (grid.offsetWidth || 1) || 1,
      moved: false,
      left0: r.left,
      top0: r.top,
      width0: r.width,
      height0: r.height,
      settle: { x: card.x, y: card.y },
      size: { w: card.w, h: card.h },
    };
  };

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
        <PageTabs pages={pages} activeId={page.id} onRemoved={notice.show} />
        <div className="control-tools">
          <button type="button" className="tool" data-testid="add-slider" title={pick('添加滑条卡片', 'Add slider card')} onClick={() => addCard(page.id, 'slider')}>
            {pick('＋滑条', '+Slider')}
          </button>
          <select title={pick('网格列数', 'Grid columns')} value={page.cols} onChange={(e) => setPageCols(page.id, Number(e.target.value))}>
            {COLS.map((n) => (
              <option key={n} value={n}>
                {pick(`${n} 列`, `${n} col`)}
              </option>
            ))}
          </select>
          <select title={pick('网格行数', 'Grid rows')} value={page.rows} onChange={(e) => setPageRows(page.id, Number(e.target.value))}>
            {ROWS.map((n) => (
              <option key={n} value={n}>
                {pick(`${n} 行`, `${n} row`)}
              </option>
            ))}
          </select>
          <button type="button" className="tool" title={pick('整理：清除重叠并重新排布当前页卡片', 'Tidy: clear overlaps and rearrange this page')} onClick={() => tidyPage(page.id)}>
            ⊞
          </button>
          <button
            type="button"
            className={`tool${page.locked ? ' on' : ''}`}
            data-testid="lock-page"
            title={
              page.locked
                ? pick('已锁定：卡片不可拖动/调整，仅可操作。点击解锁', 'Locked: cards can be used but not moved or resized. Click to unlock')
                : pick('未锁定：可拖动卡片位置与右下角调整大小。点击锁定', 'Unlocked: drag cards and resize them from the corner. Click to lock')
            }
            onClick={() => setPageLocked(page.id, !page.locked)}
          >
            {page.locked ? pick('已锁定', 'Locked') : pick('未锁定', 'Unlocked')}
          </button>
          <button
            type="button"
            className={`tool${sidebar ? ' on' : ''}`}
            data-testid="toggle-sidebar"
            title={pick('打开/收起控件与命令侧栏', 'Toggle widgets & commands sidebar')}
            onClick={() => setSidebar(sidebar ? null : 'commands')}
          >
            ☰
          </button>
        </div>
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
            {sidebar === 'widgets' ? <Palette /> : <CommandTree actions={actions} />}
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
                onDragStart={(e, c) => startGesture('move', e, c)}
                onResizeStart={(e, c) => startGesture('resize', e, c)}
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
