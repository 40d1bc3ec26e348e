// The card settings of the cards that show a variable: an LED's or buzzer's
// trigger, a buzzer's sound, a monitor's display.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, NumberInput, TextInput } from '../../views/common/formHelpers';
import { beep } from '../beep';
import { NUMBER_RULES } from './cardSettingsRules';
import { CheckInput, ColorInput, OpSelect, Row, type SectionProps } from './cardSettingsParts';
import { VariableSelect } from './settingsFields';

/** When an LED lights or a buzzer sounds. */
export function TriggerSection({ card, set }: SectionProps) {
  const t = card.type;
  return (
    <CollapsibleSection title={pick('触发条件', 'Trigger')}>
      <Row label={pick('变量', 'Variable')}>
        <VariableSelect value={card.varName ?? ''} testId="csd-var" onCommit={(varName) => set({ varName })} />
      </Row>
      <Row label={pick('条件', 'Condition')}>
        <OpSelect value={card.op} testId="csd-op" onCommit={(op) => set({ op })} />
        <label>{pick('数值', 'Number')}</label>
        <NumberInput value={card.value ?? 0} width={72} testId="csd-value" onCommit={(value) => set({ value })} />
      </Row>
      <Row label={pick('字符串', 'String')}>
        <TextInput
          value={card.strValue ?? ''}
          placeholder={pick('字符串变量用此处', 'for string variables')}
          onCommit={(strValue) => set({ strValue })}
        />
        <ColorInput
          value={card.onColor}
          title={t === 'buzzer' ? pick('触发色', 'Trigger color') : pick('点亮色', 'On color')}
          onCommit={(onColor) => set({ onColor })}
        />
      </Row>
    </CollapsibleSection>
  );
}

/** A buzzer's sound. */
export function SoundSection({ card, set }: SectionProps) {
  return (
    <CollapsibleSection title={pick('声音', 'Sound')}>
      <Row label={pick('频率', 'Frequency')}>
        <NumberInput value={card.freq ?? 2000} width={72} testId="csd-freq" onCommit={(v) => set({ freq: NUMBER_RULES.freq(v) })} />
        <span>Hz</span>
      </Row>
      <Row label={pick('音量', 'Volume')}>
        <input type="range" min={0} max={100} value={card.volume ?? 50} onChange={(e) => set({ volume: Number(e.target.value) })} />
        <label>{pick('时长', 'Duration')}</label>
        <NumberInput
          value={card.durationMs ?? 200}
          width={64}
          testId="csd-duration"
          onCommit={(v) => set({ durationMs: NUMBER_RULES.durationMs(v) })}
        />
      </Row>
      <Row>
        <CheckInput
          checked={card.repeat}
          onCommit={(repeat) => set({ repeat })}
          label={pick('循环鸣叫', 'Repeat')}
          title={pick('持续触发期间重复响', 'Repeats while the trigger holds')}
        />
        <label title={pick('两次鸣叫之间的间隔（ms），循环鸣叫时生效', 'Gap between beeps (ms), used with repeat')}>
          {pick('间歇', 'Gap')}
        </label>
        <NumberInput
          value={card.gapMs ?? 300}
          width={64}
          testId="csd-gap"
          title={pick('两次鸣叫之间的间隔（ms），循环鸣叫时生效', 'Gap between beeps (ms), used with repeat')}
          onCommit={(v) => set({ gapMs: NUMBER_RULES.gapMs(v) })}
        />
        <button type="button" onClick={() => beep(card.freq ?? 2000, card.durationMs ?? 200, ((card.volume ?? 50) / 100) * 0.3)}>
          {pick('试听', 'Preview')}
        </button>
      </Row>
    </CollapsibleSection>
  );
}

/** What a monitor shows. */
export function MonitorSection({ card, set }: SectionProps) {
  return (
    <CollapsibleSection title={pick('显示', 'Display')}>
      <Row label={pick('变量', 'Variable')}>
        <VariableSelect value={card.varName ?? ''} testId="csd-var" onCommit={(varName) => set({ varName })} />
      </Row>
      <Row label={pick('单位', 'Unit')}>
        <TextInput value={card.unit ?? ''} width={72} onCommit={(unit) => set({ unit })} />
        <label>{pick('小数位', 'Decimals')}</label>
        <NumberInput
          value={card.decimals ?? 2}
          width={56}
          testId="csd-decimals"
          onCommit={(v) => set({ decimals: NUMBER_RULES.decimals(v) })}
        />
      </Row>
    </CollapsibleSection>
  );
}
