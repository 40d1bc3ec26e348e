// The sidebar's command tree: groups and commands of the library. A click sends
// a command (its template through the variables, or its script); groups fold,
// rename, take new commands and subgroups; rows reorder by dragging inside the
// tree, and a command dragged out carries itself to the canvas as "text/vs-cmd".
import { useEffect, useRef, useState } from 'react';
import { pick } from '../../shell/i18n';
import { errorText } from '../../shell/ipc/errors';
import { HelpHint } from '../../views/common/formHelpers';
import { interpolateVariables } from '../../views/templates/variables';
import type { CardActions } from '../cards/cardActions';
import { isScriptCommand } from '../cards/cardMount';
import { CMD_DRAG_TYPE } from '../cards/CardWidgets';
import { CommandSettingsDialog } from './CommandSettingsDialog';
import {
  addCommand,
  addCommandGroup,
  findCommand,
  isCommandGroup,
  removeCommandNode,
  renameCommandGroup,
  useCommands,
  type Command,
  type CommandGroup,
  type CommandNode,
} from './commandLibrary';
import { commandDropPosition, groupDropPosition, moveTreeNode, moveTreeNodeToTop, type DropPosition } from './commandTreeMoves';
import { ControlMenu } from '../cards/ControlMenu';

export const NODE_DRAG_TYPE = 'application/x-vs-node';
const FLASH_MS = 500;

interface Target {
  id: string;
  pos: DropPosition;
}

interface TreeState {
  actions: CardActions | null;
  folded: Set<string>;
  toggleFold: (id: string) => void;
  renaming: string | null;
  setRenaming: (id: string | null) => void;
  addMenu: string | null;
  setAddMenu: (id: string | null) => void;
  flash: string | null;
  send: (cmd: Command) => void;
  editing: string | null;
  toggleEdit: (id: string) => void;
  openMenu: (cmd: Command, x: number, y: number) => void;
  dragging: React.MutableRefObject<{ id: string; kind: 'group' | 'cmd' } | null>;
  target: Target | null;
  setTarget: (t: Target | null) => void;
  drop: (rowId: string, kind: 'group' | 'cmd') => void;
}

const scriptHelp = () =>
  pick(
    '命令支持 {变量} 插值与解析变量；脚本 API：send(文本, mode?)、beep(频率, 毫秒)、delay_ms(毫秒)、get(变量)、set(变量, 值)、waitParse(字段, 毫秒?)、setControl(控件名, 值)、repeat(n, i => …)、log(文本)。详见帮助面板的「脚本」一章。',
    'Commands support {var} interpolation and parsed variables; script API: send(text, mode?), beep(freq, ms), delay_ms(ms), get(name), set(name, value), waitParse(field, ms?), setControl(card name, value), repeat(n, i => …), log(text). See the Scripts chapter of the help panel.',
  );

function markClass(t: TreeState, id: string): string {
  if (!t.target || t.target.id !== id) return '';
  return ` drop-${t.target.pos}`;
}

/** A row's drag: the node's id for the tree, and a command's record for the canvas. */
function rowDrag(t: TreeState, node: CommandNode) {
  return {
    onDragStart: (e: React.DragEvent) => {
      e.stopPropagation();
      t.dragging.current = { id: node.id, kind: isCommandGroup(node) ? 'group' : 'cmd' };
      e.dataTransfer.setData(NODE_DRAG_TYPE, node.id);
      if (!isCommandGroup(node)) {
        const { template, sendMode, script, scriptEnabled, name } = node;
        e.dataTransfer.setData(CMD_DRAG_TYPE, JSON.stringify({ template, sendMode, script, scriptEnabled, name }));
      }
      e.dataTransfer.effectAllowed = 'copyMove';
    },
    onDragEnd: () => {
      t.dragging.current = null;
      t.setTarget(null);
    },
  };
}

function GroupRow(props: { group: CommandGroup; depth: number; t: TreeState }) {
  const { group, depth, t } = props;
  const folded = t.folded.has(group.id);
  const renaming = t.renaming === group.id;
  const cancelled = useRef(false);
  return (
    <div className="tree-group">
      <div
        className={`tree-row group${markClass(t, group.id)}`}
        data-testid="tree-group"
        data-node-id={group.id}
        style={{ paddingLeft: depth * 10 }}
        draggable={!renaming}
        {...rowDrag(t, group)}
        onDragOver={(e) => {
          const d = t.dragging.current;
          if (!d || d.id === group.id) return;
          e.preventDefault();
          e.stopPropagation();
          e.dataTransfer.dropEffect = 'move';
          const r = e.currentTarget.getBoundingClientRect();
          const pos = groupDropPosition(e.clientY, r.top, r.height);
          if (t.target?.id !== group.id || t.target.pos !== pos) t.setTarget({ id: group.id, pos });
        }}
        onDragLeave={(e) => {
          if (e.currentTarget.contains(e.relatedTarget as Node | null)) return;
          if (t.target?.id === group.id) t.setTarget(null);
        }}
        onDrop={(e) => {
          if (!t.dragging.current) return;
          e.preventDefault();
          e.stopPropagation();
          t.drop(group.id, 'group');
        }}
      >
        <button
          type="button"
          className="tree-fold"
          title={folded ? pick('展开', 'Expand') : pick('折叠', 'Collapse')}
          onClick={() => t.toggleFold(group.id)}
        >
          {folded ? '▸' : '▾'}
        </button>
        {renaming ? (
          <input
            className="tree-rename"
            data-testid="tree-rename"
            autoFocus
            defaultValue={group.name}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              if (e.key === 'Escape') {
                cancelled.current = true;
                t.setRenaming(null);
              }
            }}
            onBlur={(e) => {
              const text = e.currentTarget.value.trim();
              if (!cancelled.current && text) renameCommandGroup(group.id, text);
              cancelled.current = false;
              t.setRenaming(null);
            }}
          />
        ) : (
          <span className="tree-name" onDoubleClick={() => t.setRenaming(group.id)}>
            {group.name}
          </span>
        )}
        <button
          type="button"
          className="tree-tool"
          data-testid="tree-add"
          title={pick('添加命令 / 子分组', 'Add command / subgroup')}
          onClick={(e) => {
            e.stopPropagation();
            t.setAddMenu(t.addMenu === group.id ? null : group.id);
          }}
        >
          ＋
        </button>
        <button
          type="button"
          className="tree-tool"
          data-testid="tree-remove-group"
          title={pick('删除分组', 'Delete group')}
          onClick={() => removeCommandNode(group.id)}
        >
          ×
        </button>
      </div>
      {t.addMenu === group.id && (
        <div className="tree-add-menu" data-testid="tree-add-menu" onClick={(e) => e.stopPropagation()}>
          <button
            type="button"
            data-testid="tree-add-command"
            onClick={() => {
              addCommand(group.id);
              t.setAddMenu(null);
            }}
          >
            {pick('＋ 添加命令', '＋ Add command')}
          </button>
          <button
            type="button"
            data-testid="tree-add-subgroup"
            onClick={() => {
              addCommandGroup(pick('子分组', 'Subgroup'), group.id);
              t.setAddMenu(null);
            }}
          >
            {pick('＋ 添加子分组', '＋ Add subgroup')}
          </button>
        </div>
      )}
      {!folded && !renaming && group.items.map((n) => <TreeNode key={n.id} node={n} depth={depth + 1} t={t} />)}
    </div>
  );
}

function CommandRow(props: { cmd: Command; depth: number; t: TreeState }) {
  const { cmd, depth, t } = props;
  const script = isScriptCommand(cmd);
  return (
    <>
      <div
        className={`tree-row command${script ? ' script' : ''}${t.flash === cmd.id ? ' flash' : ''}${markClass(t, cmd.id)}`}
        data-testid="tree-command"
        data-node-id={cmd.id}
        style={{ paddingLeft: depth * 10 }}
        draggable
        title={pick(
          '单击发送 · 双击编辑 · 右键更多 · 可拖到画布部署',
          'Click to send · double-click to edit · right-click for more · drag onto the canvas',
        )}
        {...rowDrag(t, cmd)}
        onDragOver={(e) => {
          const d = t.dragging.current;
          if (!d) return;
          e.preventDefault();
          e.stopPropagation();
          e.dataTransfer.dropEffect = 'move';
          const r = e.currentTarget.getBoundingClientRect();
          const pos = commandDropPosition(e.clientY, r.top, r.height);
          if (t.target?.id !== cmd.id || t.target.pos !== pos) t.setTarget({ id: cmd.id, pos });
        }}
        onDrop={(e) => {
          if (!t.dragging.current) return;
          e.preventDefault();
          e.stopPropagation();
          t.drop(cmd.id, 'cmd');
        }}
        onClick={() => t.send(cmd)}
        onDoubleClick={() => t.toggleEdit(cmd.id)}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          t.openMenu(cmd, e.clientX, e.clientY);
        }}
      >
        <span className="tree-name">{cmd.name}</span>
        <span className="tree-template">{script ? '⚡脚本' : cmd.template}</span>
        <button
          type="button"
          className="tree-tool"
          title={pick('编辑命令', 'Edit command')}
          onClick={(e) => {
            e.stopPropagation();
            t.toggleEdit(cmd.id);
          }}
        >
          ✎
        </button>
      </div>
      {t.editing === cmd.id && (
        <div className="tree-editing" style={{ paddingLeft: depth * 10 + 8 }}>
          {pick('编辑中…（右侧弹窗）', 'Editing… (dialog)')}
        </div>
      )}
    </>
  );
}

function TreeNode(props: { node: CommandNode; depth: number; t: TreeState }) {
  return isCommandGroup(props.node) ? (
    <GroupRow group={props.node} depth={props.depth} t={props.t} />
  ) : (
    <CommandRow cmd={props.node} depth={props.depth} t={props.t} />
  );
}

export function CommandTree(props: { actions: CardActions | null }) {
  const { groups } = useCommands();
  const { actions } = props;
  const [folded, setFolded] = useState<Set<string>>(() => new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [addMenu, setAddMenu] = useState<string | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ cmd: Command; x: number; y: number } | null>(null);
  const [target, setTarget] = useState<Target | null>(null);
  const dragging = useRef<{ id: string; kind: 'group' | 'cmd' } | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  useEffect(() => {
    if (!addMenu && !menu) return;
    const close = () => {
      setAddMenu(null);
      setMenu(null);
    };
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [addMenu, menu]);

  const showError = (text: string | null) => {
    if (text !== null) actions?.setError(text);
  };

  const send = (cmd: Command) => {
    clearTimeout(flashTimer.current);
    setFlash(cmd.id);
    flashTimer.current = setTimeout(() => setFlash(null), FLASH_MS);
    if (!actions) return;
    if (isScriptCommand(cmd)) {
      void actions.runCardScript(cmd.script);
      return;
    }
    let text: string;
    try {
      text = interpolateVariables(cmd.template);
    } catch (e) {
      actions.setError(errorText(e));
      return;
    }
    void actions.sendAndReport(cmd.sendMode, text);
  };

  const endDrag = () => {
    dragging.current = null;
    setTarget(null);
  };

  const drop = (rowId: string, kind: 'group' | 'cmd') => {
    const d = dragging.current;
    const last = target;
    endDrag();
    if (!d || d.id === rowId) return;
    const pos = last && last.id === rowId ? last.pos : kind === 'group' ? 'into' : 'after';
    showError(moveTreeNode(d.id, rowId, pos));
  };

  const dropOnEmpty = () => {
    const d = dragging.current;
    const last = target;
    endDrag();
    if (!d) return;
    if (last && last.id !== d.id) showError(moveTreeNode(d.id, last.id, last.pos));
    else showError(moveTreeNodeToTop(d.id));
  };

  const t: TreeState = {
    actions,
    folded,
    toggleFold: (id) =>
      setFolded((f) => {
        const next = new Set(f);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    renaming,
    setRenaming,
    addMenu,
    setAddMenu,
    flash,
    send,
    editing,
    toggleEdit: (id) => setEditing((e) => (e === id ? null : id)),
    openMenu: (cmd, x, y) => {
      setAddMenu(null);
      setMenu({ cmd, x, y });
    },
    dragging,
    target,
    setTarget,
    drop,
  };

  const edited = editing ? findCommand(editing) : null;

  return (
    <div className="command-tree-panel">
      <div className="tree-toolbar">
        <button
          type="button"
          className="tool"
          data-testid="tree-add-group"
          onClick={() => addCommandGroup(pick(`分组${groups.length + 1}`, `Group ${groups.length + 1}`))}
        >
          {pick('＋ 分组', '＋ Group')}
        </button>
      </div>
      <div
        className="command-tree"
        data-testid="command-tree"
        onDragOver={(e) => {
          if (!dragging.current) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
        }}
        onDrop={(e) => {
          if (!dragging.current) return;
          e.preventDefault();
          dropOnEmpty();
        }}
      >
        {groups.length === 0 && <div className="tree-empty">{pick('命令库为空', 'The command library is empty')}</div>}
        {groups.map((g) => (
          <TreeNode key={g.id} node={g} depth={0} t={t} />
        ))}
      </div>
      <div className="tree-hint">
        {pick('单击发送 · 双击编辑 · 拖到画布部署', 'Click to send · double-click to edit · drag onto canvas')}{' '}
        <HelpHint text={scriptHelp()} />
      </div>
      {menu && (
        <ControlMenu x={menu.x} y={menu.y} testId="command-menu">
          <div className="menu-title">{menu.cmd.name}</div>
          <button
            type="button"
            onClick={() => {
              setEditing(menu.cmd.id);
              setMenu(null);
            }}
          >
            {pick('编辑…', 'Edit…')}
          </button>
          <button
            type="button"
            className="danger"
            data-testid="command-menu-delete"
            onClick={() => {
              removeCommandNode(menu.cmd.id);
              setMenu(null);
            }}
          >
            {pick('删除命令', 'Delete command')}
          </button>
        </ControlMenu>
      )}
      {edited && (
        <CommandSettingsDialog
          item={edited}
          onClose={() => setEditing(null)}
          onDelete={() => {
            removeCommandNode(edited.id);
            setEditing(null);
          }}
        />
      )}
    </div>
  );
}
