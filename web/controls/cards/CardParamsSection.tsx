// The card settings of a slider's range or a switch's positions and their names.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, NumberInput, TextInput } from '../../views/common/formHelpers';
import { listEntryPatch, positiveStep, switchPositionsPatch } from './cardSettingsRules';
import { Row, type SectionProps } from './cardSettingsParts';

/** A slider's range or a switch's positions. */
export function ParamsSection({ card, set }: SectionProps) {
  const t = card.type;
  const labels = card.labels ?? [];
  return (
    <CollapsibleSection title={pick('参数', 'Parameters')} defaultOpen={false} testId="csd-params">
      {t === 'slider' ? (
        <Row>
          <label>{pick('最小', 'Min')}</label>
          <NumberInput value={card.min ?? 0} width={72} testId="csd-min" onCommit={(min) => set({ min })} />
          <label>{pick('最大', 'Max')}</label>
          <NumberInput value={card.max ?? 100} width={72} testId="csd-max" onCommit={(max) => set({ max })} />
          <label>{pick('步进', 'Step')}</label>
          <NumberInput value={card.step ?? 1} width={72} testId="csd-step" onCommit={(v) => set({ step: positiveStep(v) })} />
          <label>{pick('默认值', 'Default')}</label>
          <NumberInput value={card.defaultValue ?? 50} width={72} testId="csd-default" onCommit={(defaultValue) => set({ defaultValue })} />
        </Row>
      ) : (
        <>
          <Row label={pick('档位数', 'Positions')}>
            <select
              className="input"
              data-testid="csd-positions"
              value={card.positions === 3 ? 3 : 2}
              onChange={(e) => set(switchPositionsPatch(card, Number(e.target.value)))}
            >
              <option value={2}>{pick('2 档', '2 positions')}</option>
              <option value={3}>{pick('3 档', '3 positions')}</option>
            </select>
          </Row>
          <Row>
            {labels.map((l, i) => (
              <span key={i} className="csd-label">
                <label>{pick(`档${i + 1}名`, `Label ${i + 1}`)}</label>
                <TextInput value={l} width={72} testId="csd-switch-label" onCommit={(v) => set({ labels: listEntryPatch(labels, i, v) })} />
              </span>
            ))}
          </Row>
        </>
      )}
    </CollapsibleSection>
  );
}
