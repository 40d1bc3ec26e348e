// The card settings of a group card: its send format and one block per child.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, NumberInput, TextInput } from '../../views/common/formHelpers';
import { addGroupChild, positiveStep, removeGroupChild, updateGroupChild } from './cardSettingsRules';
import { ColorInput, OpSelect, Row, type SectionProps } from './cardSettingsParts';
import { GROUP_CHILD_KINDS, groupChildKindLabel, type GroupChild, type GroupChildKind } from './controlPages';
import { VariableSelect } from './settingsFields';

/** A group card's send format and children. */
export function GroupSection({ card, set }: SectionProps) {
  const children = card.children ?? [];
  return (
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
  );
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
