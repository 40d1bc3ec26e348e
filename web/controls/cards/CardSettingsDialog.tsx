// The settings of one card, in sections by card type. Every change is written
// to the store at once (through the card normalizer and the grid fit); there is
// no cancel, "完成" only closes.
import { pick, useLocale } from '../../shell/i18n';
import { CollapsibleSection, TextInput } from '../../views/common/formHelpers';
import { useVariables } from '../../views/templates/variables';
import { COMMAND_TYPES, CommandSection } from './CardCommandSection';
import { GroupSection } from './CardGroupSection';
import { MonitorSection, SoundSection, TriggerSection } from './CardIndicatorSections';
import { KeymonSection, KeypadSection } from './CardKeySections';
import { ParamsSection } from './CardParamsSection';
import { Row, type SectionProps } from './cardSettingsParts';
import { cardTypeLabel, updateCard, type Card } from './controlPages';
import { SettingsModal } from './settingsFields';

export interface CardSettingsDialogProps {
  card: Card;
  pageId: string;
  onClose: () => void;
  onDelete: () => void;
}

export function CardSettingsDialog(props: CardSettingsDialogProps) {
  useLocale();
  useVariables();
  const { card, pageId } = props;
  const set = (patch: Partial<Card>) => updateCard(pageId, card.id, patch);
  const t = card.type;
  const s: SectionProps = { card, set };

  return (
    <SettingsModal
      title={`${pick(`${cardTypeLabel(t)}设置`, `${cardTypeLabel(t)} Settings`)} · ${card.name}`}
      testId="card-settings"
      deleteText={pick('删除该卡片', 'Delete card')}
      deleteTestId="csd-delete"
      doneTestId="csd-done"
      onDelete={props.onDelete}
      onClose={props.onClose}
    >
      <CollapsibleSection title={pick('基础', 'Basics')}>
        <Row label={pick('名称', 'Name')}>
          <TextInput value={card.name} testId="csd-name" onCommit={(name) => set({ name })} />
        </Row>
        {t !== 'keypad' && (
          <Row label={pick('宽度', 'Width')}>
            <select className="input" data-testid="csd-width" value={card.w} onChange={(e) => set({ w: Number(e.target.value) })}>
              <option value={1}>{pick('1 格', '1 cell')}</option>
              <option value={2}>{pick('2 格', '2 cells')}</option>
              {card.w > 2 && <option value={card.w}>{pick(`${card.w} 格`, `${card.w} cells`)}</option>}
            </select>
          </Row>
        )}
      </CollapsibleSection>
      {t === 'custom' && <CustomHtmlSection {...s} />}
      {(t === 'led' || t === 'buzzer') && <TriggerSection {...s} />}
      {t === 'buzzer' && <SoundSection {...s} />}
      {t === 'monitor' && <MonitorSection {...s} />}
      {t === 'group' && <GroupSection {...s} />}
      {t === 'keypad' && <KeypadSection {...s} />}
      {t === 'keymon' && <KeymonSection {...s} />}
      {COMMAND_TYPES.has(t) && <CommandSection {...s} />}
      {(t === 'slider' || t === 'switch') && <ParamsSection {...s} />}
    </SettingsModal>
  );
}

/** A custom card's own HTML. */
function CustomHtmlSection({ card, set }: SectionProps) {
  return (
    <CollapsibleSection title={pick('卡片内容（自包含 HTML）', 'Card Content (self-contained HTML)')}>
      <textarea
        className="input csd-area"
        rows={10}
        spellCheck={false}
        data-testid="csd-html"
        placeholder={pick(
          '粘贴 AI 生成的小部件 HTML（与 velkor-widget 同格式，支持 aiw:snap/aiw:send 桥）',
          'Paste AI-generated widget HTML (same format as velkor-widget, with aiw:snap/aiw:send bridge)',
        )}
        value={card.html ?? ''}
        onChange={(e) => set({ html: e.target.value })}
      />
    </CollapsibleSection>
  );
}
