// The sidebar's command list: groups and their commands; a click sends the
// command (its template through the variables, or its script), a drag carries
// it to the canvas as "text/vs-cmd".
import { pick } from '../shell/i18n';
import { interpolateVariables } from '../views/variables';
import type { CardActions } from './cardActions';
import { isScriptCommand } from './cardMount';
import { CMD_DRAG_TYPE } from './CardWidgets';
import { isCommandGroup, useCommands, type Command, type CommandNode } from './commandLibrary';

function sendCommand(actions: CardActions, cmd: Command): void {
  if (isScriptCommand(cmd)) {
    void actions.runCardScript(cmd.script).catch((e) => actions.setError(String(e)));
    return;
  }
  let text: string;
  try {
    text = interpolateVariables(cmd.template);
  } catch (e) {
    actions.setError(e instanceof Error ? e.message : String(e));
    return;
  }
  void actions.sendAndReport(cmd.sendMode, text);
}

function Node(props: { node: CommandNode; depth: number; actions: CardActions | null }) {
  const { node, depth } = props;
  if (isCommandGroup(node)) {
    return (
      <div className="tree-group">
        <div className="tree-row group" style={{ paddingLeft: depth * 10 }}>
          ▾ {node.name}
        </div>
        {node.items.length === 0 && (
          <div className="tree-empty" style={{ paddingLeft: depth * 10 + 14 }}>
            {pick('空分组', 'Empty group')}
          </div>
        )}
        {node.items.map((n) => (
          <Node key={n.id} node={n} depth={depth + 1} actions={props.actions} />
        ))}
      </div>
    );
  }
  const script = isScriptCommand(node);
  return (
    <div
      className="tree-row command"
      data-testid="tree-command"
      style={{ paddingLeft: depth * 10 }}
      draggable
      title={script ? pick('脚本命令', 'Script command') : node.template}
      onDragStart={(e) => {
        const { template, sendMode, script: s, scriptEnabled, name } = node;
        e.dataTransfer.setData(CMD_DRAG_TYPE, JSON.stringify({ template, sendMode, script: s, scriptEnabled, name }));
        e.dataTransfer.effectAllowed = 'copy';
      }}
      onClick={() => props.actions && sendCommand(props.actions, node)}
    >
      {node.name}
      {script ? ' ⚡' : ''}
    </div>
  );
}

export function CommandTree(props: { actions: CardActions | null }) {
  const { groups } = useCommands();
  return (
    <div className="command-tree" data-testid="command-tree">
      {groups.length === 0 && <div className="tree-empty">{pick('命令库为空', 'The command library is empty')}</div>}
      {groups.map((g) => (
        <Node key={g.id} node={g} depth={0} actions={props.actions} />
      ))}
    </div>
  );
}
