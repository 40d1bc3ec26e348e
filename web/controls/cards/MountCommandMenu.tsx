// The "挂载命令" flyouts of a card menu: cascading menus over the command
// library; a click on a command mounts it on the card.
import { useState } from 'react';
import { FlyoutMenu } from '../../shell/ui/FlyoutMenu';
import { pick } from '../../shell/i18n';
import { getZoomFactor } from '../../shell/common/theme';
import { isScriptCommand } from './cardMount';
import { isCommandGroup, useCommands, type Command, type CommandNode } from '../commands/commandLibrary';

interface Level {
  nodes: CommandNode[];
  anchor: HTMLElement | null;
  /** the group this level lists; null for the top level */
  group: string | null;
}

export interface MountCommandMenuProps {
  /** the "挂载命令" item of the card menu */
  anchor: HTMLElement | null;
  onMount: (cmd: Command) => void;
  /** leaving a flyout starts the closing timer, entering one stops it */
  onArm: () => void;
  onDisarm: () => void;
}

function findGroupItems(list: CommandNode[], id: string): CommandNode[] | null {
  for (const n of list) {
    if (!isCommandGroup(n)) continue;
    if (n.id === id) return n.items;
    const deeper = findGroupItems(n.items, id);
    if (deeper) return deeper;
  }
  return null;
}

export function MountCommandMenu(props: MountCommandMenuProps) {
  const { groups } = useCommands();
  // the open groups below the top level, each with the row it flies out of
  const [chain, setChain] = useState<{ id: string; el: HTMLElement }[]>([]);
  const levels: Level[] = [{ nodes: groups, anchor: props.anchor, group: null }];
  for (const c of chain) {
    const items = findGroupItems(groups, c.id);
    if (!items) break;
    levels.push({ nodes: items, anchor: c.el, group: c.id });
  }
  const zoom = getZoomFactor();
  return (
    <>
      {levels.map((level, depth) => (
        <FlyoutMenu
          key={level.group ?? 'top'}
          anchor={level.anchor}
          zoom={zoom}
          minWidth={170}
          onArm={props.onArm}
          onDisarm={props.onDisarm}
        >
          <div data-testid="mount-flyout" data-depth={depth}>
            {level.nodes.length === 0 && (
              <div className="mount-empty">
                {depth === 0
                  ? pick('命令库为空（左侧「命令」Tab 添加）', 'Command library is empty (add in the Commands tab)')
                  : pick('空分组', 'Empty group')}
              </div>
            )}
            {level.nodes.map((n) =>
              isCommandGroup(n) ? (
                <div
                  key={n.id}
                  className={`mount-row group${chain[depth]?.id === n.id ? ' open' : ''}`}
                  data-testid="mount-group"
                  onMouseEnter={(e) => {
                    const el = e.currentTarget;
                    setChain((c) => [...c.slice(0, depth), { id: n.id, el }]);
                  }}
                >
                  <span className="mount-name">{n.name}</span>
                  <span className="mount-arrow">▸</span>
                </div>
              ) : (
                <div
                  key={n.id}
                  className="mount-row"
                  data-testid="mount-command"
                  title={isScriptCommand(n) ? pick('脚本命令', 'Script command') : n.template}
                  onMouseEnter={() => setChain((c) => c.slice(0, depth))}
                  onClick={() => props.onMount(n)}
                >
                  <span className="mount-name">
                    {n.name}
                    {isScriptCommand(n) ? ' ⚡' : ''}
                  </span>
                </div>
              ),
            )}
          </div>
        </FlyoutMenu>
      ))}
    </>
  );
}
