// The card settings of how a card sends: template or script, when it sends and
// the templates or the script itself.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, NumberInput, TextInput } from '../../views/common/formHelpers';
import { commandModePatch, listEntryPatch, NUMBER_RULES } from './cardSettingsRules';
import { CheckInput, Row, type SectionProps } from './cardSettingsParts';
import { ScriptField } from './settingsFields';

/** The card types that send a command. */
export const COMMAND_TYPES = new Set(['slider', 'button', 'switch', 'joystick', 'keypad', 'keymon']);

const scriptHint = (type: string): string => {
  if (type === 'slider')
    return pick('脚本（变量 value = 当前滑条值；松手/连续触发）', 'Script (value = slider position; release/continuous)');
  if (type === 'switch')
    return pick('脚本（变量 state = 档位序号, label = 档名）', 'Script (state = position index, label = position name)');
  if (type === 'joystick') return pick('脚本（变量 x / y = 摇杆输出）', 'Script (x / y = joystick output)');
  return pick('脚本（点击时执行）', 'Script (runs on click)');
};

/** The least time between two sends of a card that sends repeatedly, in ms. */
function IntervalInput(props: { value: number | undefined; fallback: number; title?: string; onCommit: (ms: number) => void }) {
  return (
    <>
      <label>{pick('间隔', 'Interval')}</label>
      <NumberInput value={props.value ?? props.fallback} width={64} testId="csd-interval" title={props.title} onCommit={props.onCommit} />
    </>
  );
}

/** How a card sends: template or script, when, and what. */
export function CommandSection({ card, set }: SectionProps) {
  const t = card.type;
  const templates = card.templates ?? [];
  const labels = card.labels ?? [];
  return (
    <CollapsibleSection title={pick('指令', 'Command')}>
      <Row label={pick('指令模式', 'Command mode')}>
        <select
          className="input"
          data-testid="csd-mode"
          value={card.useScript ? 'script' : 'template'}
          onChange={(e) => set(commandModePatch(card, e.target.value === 'script'))}
        >
          <option value="template">{pick('模板串', 'Template')}</option>
          <option value="script">{pick('脚本（类C）', 'Script (C-like)')}</option>
        </select>
      </Row>
      {t === 'slider' && (
        <Row label={pick('发送时机', 'Send trigger')}>
          <select
            className="input"
            data-testid="csd-trigger"
            value={card.sendTrigger ?? 'onRelease'}
            onChange={(e) => set({ sendTrigger: e.target.value })}
          >
            <option value="onRelease">{pick('松手时发送', 'On release')}</option>
            <option value="continuous">{pick('连续发送（随拖动）', 'Continuous (while dragging)')}</option>
          </select>
          <IntervalInput
            value={card.minIntervalMs}
            fallback={50}
            title={pick('连续发送最小间隔（ms）', 'Minimum interval for continuous send (ms)')}
            onCommit={(v) => set({ minIntervalMs: NUMBER_RULES.sliderInterval(v) })}
          />
        </Row>
      )}
      {t === 'button' && (
        <Row>
          <CheckInput checked={card.holdRepeat} onCommit={(holdRepeat) => set({ holdRepeat })} label={pick('按住连发', 'Hold repeat')} />
          <IntervalInput
            value={card.minIntervalMs}
            fallback={100}
            onCommit={(v) => set({ minIntervalMs: NUMBER_RULES.buttonInterval(v) })}
          />
        </Row>
      )}
      {t === 'joystick' && (
        <Row>
          <CheckInput checked={card.springBack} onCommit={(springBack) => set({ springBack })} label={pick('松手回中', 'Spring back')} />
        </Row>
      )}
      {card.useScript ? (
        <ScriptField value={card.script ?? ''} hint={scriptHint(t)} testId="csd-script" onCommit={(script) => set({ script })} />
      ) : (
        <>
          {(t === 'slider' || t === 'button') && (
            <div className="csd-block">
              <label>{pick('指令模板（%f %.2f %d，支持 {变量}）', 'Template (%f %.2f %d, {var} supported)')}</label>
              <textarea
                className="input csd-area"
                rows={2}
                data-testid="csd-template"
                value={card.template ?? ''}
                onChange={(e) => set({ template: e.target.value })}
              />
            </div>
          )}
          {t === 'switch' && (
            <div className="csd-block">
              <label>{pick('每档指令', 'Per-position commands')}</label>
              {templates.map((tpl, i) => {
                const label = i < labels.length ? labels[i] : String(i + 1);
                return (
                  <TextInput
                    key={i}
                    value={tpl}
                    testId="csd-switch-template"
                    placeholder={pick(`第 ${i + 1} 档指令（${label}）`, `Command for position ${i + 1} (${label})`)}
                    onCommit={(v) => set({ templates: listEntryPatch(templates, i, v) })}
                  />
                );
              })}
            </div>
          )}
          {t === 'joystick' && (
            <div className="csd-block">
              <label>
                {pick('指令模板（%x = X 通道，%y = Y 通道，支持 {变量}）', 'Template (%x = X axis, %y = Y axis, {var} supported)')}
              </label>
              <textarea
                className="input csd-area"
                rows={2}
                data-testid="csd-template"
                value={card.template ?? ''}
                onChange={(e) => set({ template: e.target.value })}
              />
            </div>
          )}
        </>
      )}
    </CollapsibleSection>
  );
}
