// The quick-command bar's small editor of the library's top-level groups and
// their plain commands; every keystroke is written to the library at once.
import { useState } from 'react';
import { pick } from '../../shell/i18n';
import { addCommand, addCommandGroup, isCommandGroup, removeCommandNode, updateCommand, useCommands, type Command } from './commandLibrary';

export function QuickCommandManager({ onClose }: { onClose(): void }) {
  const { groups } = useCommands();
  const [chosenId, setChosenId] = useState<string | null>(null);
  const group = groups.find((g) => g.id === chosenId) ?? groups[0];
  const commands = group ? group.items.filter((n): n is Command => !isCommandGroup(n)) : [];
  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal qk-manager" role="dialog" aria-label={pick('快捷指令管理', 'Quick commands')} data-testid="qk-manager">
        <div className="qk-manager-head">{pick('快捷指令管理', 'Quick commands')}</div>
        <div className="qk-row">
          <span>{pick('分组', 'Group')}</span>
          <select className="input" data-testid="qk-group" value={group?.id ?? ''} onChange={(e) => setChosenId(e.target.value)}>
            {groups.map((g) => (
              <option key={g.id} value={g.id}>
                {`${g.name}（${g.items.length}）`}
              </option>
            ))}
          </select>
          <button type="button" className="btn" data-testid="qk-add-group" onClick={() => addCommandGroup(`分组${groups.length + 1}`)}>
            {pick('新增分组', 'Add group')}
          </button>
          {groups.length > 1 && group && (
            <button
              type="button"
              className="btn"
              data-testid="qk-remove-group"
              onClick={() => {
                removeCommandNode(group.id);
                setChosenId(null);
              }}
            >
              {pick('删除该组', 'Delete group')}
            </button>
          )}
        </div>
        <div className="qk-manager-list">
          {group && commands.length === 0 && <div className="qk-empty">{pick('该分组暂无指令', 'No commands in this group')}</div>}
          {commands.map((c) => (
            <div key={c.id} className="qk-row" data-testid="qk-command-row">
              <input
                className="input"
                placeholder={pick('名称', 'Name')}
                value={c.name}
                onChange={(e) => updateCommand(c.id, { name: e.target.value })}
              />
              <select className="input" value={c.sendMode} onChange={(e) => updateCommand(c.id, { sendMode: e.target.value })}>
                <option value="ascii">ASCII</option>
                <option value="hex">Hex</option>
              </select>
              <input
                className="input mono qk-template"
                data-testid="qk-template"
                placeholder={
                  c.scriptEnabled
                    ? pick('（脚本命令）', '(script command)')
                    : pick('发送内容，如 EC BE 91 62 D6 或 RST!', 'What to send, e.g. EC BE 91 62 D6 or RST!')
                }
                title={
                  c.scriptEnabled
                    ? pick('脚本命令，请在控制画布的命令树中编辑', 'A script command: edit it in the control canvas command tree')
                    : c.note
                }
                disabled={c.scriptEnabled && c.script !== ''}
                value={c.template}
                onChange={(e) => updateCommand(c.id, { template: e.target.value })}
              />
              <button type="button" className="icon-btn" title={pick('删除', 'Delete')} onClick={() => removeCommandNode(c.id)}>
                ✕
              </button>
            </div>
          ))}
        </div>
        <div className="qk-row qk-manager-foot">
          <button
            type="button"
            className="btn"
            data-testid="qk-add-command"
            disabled={!group}
            onClick={() => group && addCommand(group.id)}
          >
            {pick('新增命令', 'Add command')}
          </button>
          <span className="qk-hint">
            {pick(
              '⚡脚本命令与分组重命名请在控制画布右侧「命令」面板中编辑；此处改动与控制画布实时互通',
              '⚡ Script commands and group names are edited in the control canvas "Commands" panel; changes here show there at once',
            )}
          </span>
        </div>
      </div>
    </div>
  );
}
