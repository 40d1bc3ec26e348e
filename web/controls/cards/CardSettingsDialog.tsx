// The settings of one card, in sections by card type. Every change is written
// to the store at once (through the card normalizer and the grid fit); there is
// no cancel, "完成" only closes.
import type { ReactNode } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { CollapsibleSection, NumberInput, TextInput } from '../../views/common/formHelpers';
import { useVariables } from '../../views/templates/variables';
import { beep } from '../beep';
import {
  addGroupChild,
  commandModePatch,
  listEntryPatch,
  NUMBER_RULES,
  positiveStep,
  removeGroupChild,
  switchPositionsPatch,
  updateGroupChild,
} from './cardSettingsRules';
import { directionLabels } from './cardWidgetLogic';
import {
  cardTypeLabel,
  CONDITION_OPS,
  GROUP_CHILD_KINDS,
  groupChildKindLabel,
  updateCard,
  type Card,
  type GroupChild,
  type GroupChildKind,
} from './controlPages';
import { KeyCaptureInput, ScriptField, SettingsModal, VariableSelect } from './settingsFields';

export interface CardSettingsDialogProps {
  card: Card;
  pageId: string;
  onClose: () => void;
  onDelete: () => void;
}

const OP_SIGNS: Record<string, string> = { gt: '>', ge: '≥', lt: '<', le: '≤', eq: '==', ne: '!=' };
const COMMAND_TYPES = new Set(['slider', 'button', 'switch', 'joystick', 'keypad', 'keymon']);

function Row(props: { label?: string; children: ReactNode; testId?: string }) {
  return (
    <div className="csd-row" data-testid={props.testId}>
      {props.label !== undefined && <label>{props.label}</label>}
      {props.children}
    </div>
  );
}

function OpSelect(props: { value: string | undefined; onCommit: (op: string) => void; testId?: string }) {
  return (
    <select className="input" data-testid={props.testId} value={props.value ?? 'gt'} onChange={(e) => props.onCommit(e.target.value)}>
      {CONDITION_OPS.map((op) => (
        <option key={op} value={op}>
          {OP_SIGNS[op]}
        </option>
      ))}
    </select>
  );
}

function ColorInput(props: { value: string | undefined; onCommit: (c: string) => void; title: string }) {
  return <input type="color" title={props.title} value={props.value || '#3fb950'} onChange={(e) => props.onCommit(e.target.value)} />;
}

function GroupChildBlock(props: { child: GroupChild; set: (patch: Partial<GroupChild>) => void; remove: () => void }) {
  const { child, set } = props;
  return (
    <div className="csd-child" data-testid="csd-child">
      <Row label={groupChildKindLabel(child.kind)}>
        <TextInput value={child.label} width={90} onCommit={(label) => set({ label })} />
        {child.kind === 'led' && (
          <>
            <label>{pick('条件', 'Condition')}</label>
            <OpSelect value={child.op} onCommit={(op) => set({ op: op as GroupChild['op'] })} />
          </>
        )}
        <button type="button" className="csd-remove" title="删除该子控件" onClick={props.remove}>
          ✕
        </button>
      </Row>
      {(child.kind === 'slider' || child.kind === 'button') && (
        <Row label="指令">
          <TextInput value={child.template} onCommit={(template) => set({ template })} />
        </Row>
      )}
      {child.kind === 'slider' && (
        <Row label={pick('范围', 'Range')}>
          <NumberInput value={child.min} width={56} onCommit={(min) => set({ min })} />
          <NumberInput value={child.max} width={56} onCommit={(max) => set({ max })} />
          <label>步进</label>
          <NumberInput value={child.step} width={56} testId="csd-child-step" onCommit={(v) => set({ step: positiveStep(v) })} />
        </Row>
      )}
      {child.kind === 'switch' && (
        <Row label="关/开指令">
          <TextInput value={child.templates[0]} onCommit={(t) => set({ templates: [t, child.templates[1]] })} />
          <TextInput value={child.templates[1]} onCommit={(t) => set({ templates: [child.templates[0], t] })} />
        </Row>
      )}
      {(child.kind === 'monitor' || child.kind === 'led') && (
        <Row label={pick('变量', 'Variable')}>
          <VariableSelect value={child.varName} onCommit={(varName) => set({ varName })} />
          {child.kind === 'led' && (
            <>
              <label>{pick('数值', 'Number')}</label>
              <NumberInput value={child.value} width={56} onCommit={(value) => set({ value })} />
              <ColorInput value={child.onColor} title={pick('点亮色', 'On color')} onCommit={(onColor) => set({ onColor })} />
            </>
          )}
        </Row>
      )}
    </div>
  );
}

const scriptHint = (type: string): string => {
  if (type === 'slider') return pick('脚本（变量 value = 当前滑条值；松手/连续触发）', 'Script (value = slider position; release/continuous)');
  if (type === 'switch') return pick('脚本（变量 state = 档位序号, label = 档名）', 'Script (state = position index, label = position name)');
  if (type === 'joystick') return pick('脚本（变量 x / y = 摇杆输出）', 'Script (x / y = joystick output)');
  return pick('脚本（点击时执行）', 'Script (runs on click)');
};

const KEY_HELP_START = [
  '全局监听键位（焦点在输入框/菜单时不触发）。按下发送「按下指令」，松开发送「松开指令」（留空不发送）。',
  'Global key listening (paused while inputs/menus have focus). Press sends the press command, release sends the release command (empty = no send).',
] as const;

export function CardSettingsDialog(props: CardSettingsDialogProps) {
  useLocale();
  useVariables();
  const { card, pageId } = props;
  const set = (patch: Partial<Card>) => updateCard(pageId, card.id, patch);
  const t = card.type;
  const templates = card.templates ?? [];
  const labels = card.labels ?? [];
  const children = card.children ?? [];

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

      {t === 'custom' && (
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
      )}

      {(t === 'led' || t === 'buzzer') && (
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
            <TextInput value={card.strValue ?? ''} placeholder={pick('字符串变量用此处', 'for string variables')} onCommit={(strValue) => set({ strValue })} />
            <ColorInput
              value={card.onColor}
              title={t === 'buzzer' ? pick('触发色', 'Trigger color') : pick('点亮色', 'On color')}
              onCommit={(onColor) => set({ onColor })}
            />
          </Row>
        </CollapsibleSection>
      )}

      {t === 'buzzer' && (
        <CollapsibleSection title={pick('声音', 'Sound')}>
          <Row label={pick('频率', 'Frequency')}>
            <NumberInput value={card.freq ?? 2000} width={72} testId="csd-freq" onCommit={(v) => set({ freq: NUMBER_RULES.freq(v) })} />
            <span>Hz</span>
          </Row>
          <Row label={pick('音量', 'Volume')}>
            <input type="range" min={0} max={100} value={card.volume ?? 50} onChange={(e) => set({ volume: Number(e.target.value) })} />
            <label>{pick('时长', 'Duration')}</label>
            <NumberInput value={card.durationMs ?? 200} width={64} testId="csd-duration" onCommit={(v) => set({ durationMs: NUMBER_RULES.durationMs(v) })} />
          </Row>
          <Row>
            <label className="chk" title={pick('持续触发期间重复响', 'Repeats while the trigger holds')}>
              <input type="checkbox" checked={!!card.repeat} onChange={(e) => set({ repeat: e.target.checked })} /> {pick('循环鸣叫', 'Repeat')}
            </label>
            <label title={pick('两次鸣叫之间的间隔（ms），循环鸣叫时生效', 'Gap between beeps (ms), used with repeat')}>{pick('间歇', 'Gap')}</label>
            <NumberInput
              value={card.gapMs ?? 300}
              width={64}
              testId="csd-gap"
              title={pick('两次鸣叫之间的间隔（ms），循环鸣叫时生效', 'Gap between beeps (ms), used with repeat')}
              onCommit={(v) => set({ gapMs: NUMBER_RULES.gapMs(v) })}
            />
            <button
              type="button"
              onClick={() => beep(card.freq ?? 2000, card.durationMs ?? 200, ((card.volume ?? 50) / 100) * 0.3)}
            >
              {pick('试听', 'Preview')}
            </button>
          </Row>
        </CollapsibleSection>
      )}

      {t === 'monitor' && (
        <CollapsibleSection title={pick('显示', 'Display')}>
          <Row label={pick('变量', 'Variable')}>
            <VariableSelect value={card.varName ?? ''} testId="csd-var" onCommit={(varName) => set({ varName })} />
          </Row>
          <Row label={pick('单位', 'Unit')}>
            <TextInput value={card.unit ?? ''} width={72} onCommit={(unit) => set({ unit })} />
            <label>{pick('小数位', 'Decimals')}</label>
            <NumberInput value={card.decimals ?? 2} width={56} testId="csd-decimals" onCommit={(v) => set({ decimals: NUMBER_RULES.decimals(v) })} />
          </Row>
        </CollapsibleSection>
      )}

      {t === 'group' && (
        <CollapsibleSection
          title={pick('子控件', 'Sub-controls')}
          tip={pick(
            '组合控件内可放置滑条、按钮、开关、监视与 LED 子项；滑条松手发送、按钮点击发送、开关切换发送。最多 8 个子项。',
            'A group card can hold sliders, buttons, switches, monitors and LED children; sliders send on release, buttons on click, switches on toggle. Up to 8 children.',
          )}
        >
          <Row label={pick('发送格式', 'Send format')}>
            <select className="input" value={card.sendMode === 'hex' ? 'hex' : 'ascii'} onChange={(e) => set({ sendMode: e.target.value })}>
              <option value="ascii">ASCII</option>
              <option value="hex">HEX</option>
            </select>
            <label>{pick('添加', 'Add')}</label>
            <select
              className="input"
              data-testid="csd-add-child"
              value=""
              onChange={(e) => {
                const next = addGroupChild(card, e.target.value as GroupChildKind);
                if (next) set({ children: next });
              }}
            >
              <option value="">{pick('＋ 选择类型…', '＋ Add…')}</option>
              {GROUP_CHILD_KINDS.map((k) => (
                <option key={k} value={k}>
                  {groupChildKindLabel(k)}
                </option>
              ))}
            </select>
          </Row>
          {children.map((c) => (
            <GroupChildBlock
              key={c.id}
              child={c}
              set={(patch) => set({ children: updateGroupChild(card, c.id, patch) })}
              remove={() => set({ children: removeGroupChild(card, c.id) })}
            />
          ))}
        </CollapsibleSection>
      )}

      {t === 'keypad' && (
        <CollapsibleSection
          title={pick('键位与指令', 'Keys & Commands')}
          tip={pick(
            `${KEY_HELP_START[0]}四个方向共享一个脚本：脚本模式可用变量 dir（0上/1下/2左/3右）、dirName、phase（press/release）、key。`,
            `${KEY_HELP_START[1]} All 4 directions share one script: script mode exposes dir (0 up/1 down/2 left/3 right), dirName, phase (press/release), key.`,
          )}
        >
          {directionLabels().map((label, i) => (
            <Row key={i} label={label} testId="csd-dir">
              <KeyCaptureInput value={card.keys?.[i] ?? ''} testId={`csd-key-${i}`} onCommit={(k) => set({ keys: listEntryPatch(card.keys, i, k) })} />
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
      )}

      {t === 'keymon' && (
        <CollapsibleSection
          title={pick('键位与指令', 'Keys & Commands')}
          tip={pick(`${KEY_HELP_START[0]}脚本模式可用变量 phase（press/release）、key。`, `${KEY_HELP_START[1]} Script mode exposes phase (press/release) and key.`)}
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
      )}

      {COMMAND_TYPES.has(t) && (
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
              <select className="input" data-testid="csd-trigger" value={card.sendTrigger ?? 'onRelease'} onChange={(e) => set({ sendTrigger: e.target.value })}>
                <option value="onRelease">{pick('松手时发送', 'On release')}</option>
                <option value="continuous">{pick('连续发送（随拖动）', 'Continuous (while dragging)')}</option>
              </select>
              <label>{pick('间隔', 'Interval')}</label>
              <NumberInput
                value={card.minIntervalMs ?? 50}
                width={64}
                testId="csd-interval"
                title={pick('连续发送最小间隔（ms）', 'Minimum interval for continuous send (ms)')}
                onCommit={(v) => set({ minIntervalMs: NUMBER_RULES.sliderInterval(v) })}
              />
            </Row>
          )}
          {t === 'button' && (
            <Row>
              <label className="chk">
                <input type="checkbox" checked={!!card.holdRepeat} onChange={(e) => set({ holdRepeat: e.target.checked })} /> {pick('按住连发', 'Hold repeat')}
              </label>
              <label>{pick('间隔', 'Interval')}</label>
              <NumberInput value={card.minIntervalMs ?? 100} width={64} testId="csd-interval" onCommit={(v) => set({ minIntervalMs: NUMBER_RULES.buttonInterval(v) })} />
            </Row>
          )}
          {t === 'joystick' && (
            <Row>
              <label className="chk">
                <input type="checkbox" checked={!!card.springBack} onChange={(e) => set({ springBack: e.target.checked })} /> {pick('松手回中', 'Spring back')}
              </label>
            </Row>
          )}
          {card.useScript ? (
            <ScriptField value={card.script ?? ''} hint={scriptHint(t)} testId="csd-script" onCommit={(script) => set({ script })} />
          ) : (
            <>
              {(t === 'slider' || t === 'button') && (
                <div className="csd-block">
                  <label>{pick('指令模板（%f %.2f %d，支持 {变量}）', 'Template (%f %.2f %d, {var} supported)')}</label>
                  <textarea className="input csd-area" rows={2} data-testid="csd-template" value={card.template ?? ''} onChange={(e) => set({ template: e.target.value })} />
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
                  <label>{pick('指令模板（%x = X 通道，%y = Y 通道，支持 {变量}）', 'Template (%x = X axis, %y = Y axis, {var} supported)')}</label>
                  <textarea className="input csd-area" rows={2} data-testid="csd-template" value={card.template ?? ''} onChange={(e) => set({ template: e.target.value })} />
                </div>
              )}
            </>
          )}
        </CollapsibleSection>
      )}

      {(t === 'slider' || t === 'switch') && (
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
      )}
    </SettingsModal>
  );
}
