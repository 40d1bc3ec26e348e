// The settings of one library command; every change is written at once.
import { pick, useLocale } from '../../shell/i18n';
import { TextInput } from '../../views/common/formHelpers';
import { removeCommandNode, updateCommand, type Command } from './commandLibrary';
import { SettingsModal } from '../cards/settingsFields';

export const COMMAND_SCRIPT_PLACEHOLDER = ["if (get('Roll') > 45) {", "  await send('ALARM:high!');", '  beep(880, 200);', '}'].join('\n');

export function CommandSettingsDialog(props: { item: Command; onClose: () => void; onDelete?: () => void }) {
  useLocale();
  const { item } = props;
  const set = (patch: Partial<Command>) => updateCommand(item.id, patch);
  const remove =
    props.onDelete ??
    (() => {
      removeCommandNode(item.id);
      props.onClose();
    });
  return (
    <SettingsModal
      title={`${pick('命令设置', 'Command Settings')} · ${item.name}`}
      testId="command-settings"
      deleteText={pick('删除命令', 'Delete command')}
      deleteTestId="cmd-delete"
      doneTestId="cmd-done"
      onDelete={remove}
      onClose={props.onClose}
    >
      <div className="csd-row">
        <label>{pick('名称', 'Name')}</label>
        <TextInput value={item.name} testId="cmd-name" onCommit={(name) => set({ name })} />
        <label>{pick('模式', 'Mode')}</label>
        <select
          className="input"
          data-testid="cmd-mode"
          value={item.sendMode === 'hex' ? 'hex' : 'ascii'}
          onChange={(e) => set({ sendMode: e.target.value as Command['sendMode'] })}
        >
          <option value="ascii">ASCII</option>
          <option value="hex">Hex</option>
        </select>
      </div>
      <div className="csd-row">
        <label>{pick('脚本指令', 'Script Command')}</label>
        <label className="chk">
          <input
            type="checkbox"
            data-testid="cmd-script-on"
            checked={item.scriptEnabled}
            onChange={(e) => set({ scriptEnabled: e.target.checked })}
          />
          {pick('优先执行脚本（隐藏指令模板）', 'Run script first (hide template)')}
        </label>
      </div>
      {item.scriptEnabled ? (
        <div className="csd-block">
          <label>{pick('脚本', 'Script')}</label>
          <textarea
            className="input csd-area"
            rows={5}
            spellCheck={false}
            data-testid="cmd-script"
            placeholder={COMMAND_SCRIPT_PLACEHOLDER}
            value={item.script}
            onChange={(e) => set({ script: e.target.value })}
          />
          <div className="csd-hint">
            {pick(
              'API：await send(text, mode?) · beep(freq, ms) · await delay_ms(ms) · get(变量) · await waitParse(字段, ms) · set(变量, 值) · setControl(控件, 值) · await repeat(n, i=>…) · log(文本)；完整 JS 语法可用（for/while/if）；解析字段名可直接当变量使用',
              'API: await send(text, mode?) · beep(freq, ms) · await delay_ms(ms) · get(name) · await waitParse(field, ms) · set(name, value) · setControl(card, value) · await repeat(n, i=>…) · log(text); full JS syntax (for/while/if); parsed field names work as variables',
            )}
          </div>
        </div>
      ) : (
        <div className="csd-block">
          <label>{pick('指令模板', 'Template')}</label>
          <textarea
            className="input csd-area"
            rows={5}
            data-testid="cmd-template"
            placeholder="VRp=%.2f!"
            value={item.template}
            onChange={(e) => set({ template: e.target.value })}
          />
          <div className="csd-hint">
            {pick('语法：%f %.2f %d，支持 {变量} 引用解析数据', 'Syntax: %f %.2f %d; {var} references parsed data')}
          </div>
        </div>
      )}
      <div className="csd-row">
        <label>{pick('备注', 'Note')}</label>
        <TextInput value={item.note} testId="cmd-note" onCommit={(note) => set({ note })} />
      </div>
    </SettingsModal>
  );
}
