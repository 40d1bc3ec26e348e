// The card settings of the key cards: a keypad's four keys, a key monitor's one.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, TextInput } from '../../views/common/formHelpers';
import { listEntryPatch } from './cardSettingsRules';
import { Row, type SectionProps } from './cardSettingsParts';
import { directionLabels } from './cardWidgetLogic';
import { KeyCaptureInput } from './settingsFields';

const KEY_HELP_START = [
  '全局监听键位（焦点在输入框/菜单时不触发）。按下发送「按下指令」，松开发送「松开指令」（留空不发送）。',
  'Global key listening (paused while inputs/menus have focus). Press sends the press command, release sends the release command (empty = no send).',
] as const;

/** A keypad's four keys and their press and release commands. */
export function KeypadSection({ card, set }: SectionProps) {
  const templates = card.templates ?? [];
  return (
    <CollapsibleSection
      title={pick('键位与指令', 'Keys & Commands')}
      tip={pick(
        `${KEY_HELP_START[0]}四个方向共享一个脚本：脚本模式可用变量 dir（0上/1下/2左/3右）、dirName、phase（press/release）、key。`,
        `${KEY_HELP_START[1]} All 4 directions share one script: script mode exposes dir (0 up/1 down/2 left/3 right), dirName, phase (press/release), key.`,
      )}
    >
      {directionLabels().map((label, i) => (
        <Row key={i} label={label} testId="csd-dir">
          <KeyCaptureInput
            value={card.keys?.[i] ?? ''}
            testId={`csd-key-${i}`}
            onCommit={(k) => set({ keys: listEntryPatch(card.keys, i, k) })}
          />
          <label>{pick('按下', 'Press')}</label>
          <TextInput value={templates[i] ?? ''} onCommit={(v) => set({ templates: listEntryPatch(templates, i, v) })} />
          <label>{pick('松开', 'Release')}</label>
          <TextInput
            value={card.releaseTemplates?.[i] ?? ''}
            placeholder={pick('留空不发送', 'empty = no send')}
            onCommit={(v) => set({ releaseTemplates: listEntryPatch(card.releaseTemplates, i, v) })}
          />
        </Row>
      ))}
    </CollapsibleSection>
  );
}

/** A key monitor's key and its press and release commands. */
export function KeymonSection({ card, set }: SectionProps) {
  return (
    <CollapsibleSection
      title={pick('键位与指令', 'Keys & Commands')}
      tip={pick(
        `${KEY_HELP_START[0]}脚本模式可用变量 phase（press/release）、key。`,
        `${KEY_HELP_START[1]} Script mode exposes phase (press/release) and key.`,
      )}
    >
      <Row label={pick('键位', 'Key')}>
        <KeyCaptureInput value={card.key ?? ''} testId="csd-key" onCommit={(key) => set({ key })} />
        <label>{pick('按下', 'Press')}</label>
        <TextInput value={card.template ?? ''} onCommit={(template) => set({ template })} />
        <label>{pick('松开', 'Release')}</label>
        <TextInput
          value={card.releaseTemplate ?? ''}
          placeholder={pick('留空不发送', 'empty = no send')}
          onCommit={(releaseTemplate) => set({ releaseTemplate })}
        />
      </Row>
    </CollapsibleSection>
  );
}
