// A field's properties: basics, discriminator, scaling and display, and delete.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, HexBytesInput, NumberInput, TextInput } from '../common/formHelpers';
import { FieldBasicsSection } from './FieldBasicsSection';
import { Dot, HintLabel, Row } from './PropertyRow';
import { discInForce } from './templateDiscs';
import { deleteField, setFieldDiscriminator, updateField } from './templateUpdates';
import { setSelection } from './templateSelection';
import type { FieldDef, FrameTemplate } from './ruleModel';
import type { PendingPlacement } from './usePlacementCheck';

export function FieldProperties(props: {
  t: FrameTemplate;
  f: FieldDef;
  pending: PendingPlacement | null;
  setPending: (p: PendingPlacement | null) => void;
}) {
  const { t, f } = props;
  return (
    <div data-testid="prop-field">
      <div className="prop-head">
        <button
          className="btn small"
          title={pick('返回模板属性', 'Back to template properties')}
          onClick={() => setSelection({ kind: 'template', templateId: t.id })}
        >
          {pick('返回模板', 'Back')}
        </button>
        <Dot color={f.color} />
        <span>
          {pick('字段属性', 'Field Properties')} · {t.name}
        </span>
      </div>
      <FieldBasicsSection {...props} />
      <DiscriminatorSection t={t} f={f} />
      <ScalingSection t={t} f={f} />
      <div className="prop-hint">
        {pick(
          '修改即时生效：解析规则已热更新到内核，左侧图例数值将按新类型刷新。',
          'Changes apply instantly: rules are hot-synced to the parser core; legend values refresh with the new type.',
        )}
      </div>
      <button className="danger-btn prop-delete" data-testid="prop-delete-field" onClick={() => deleteField(t.id, f.id)}>
        {pick('删除该字段', 'Delete Field')}
      </button>
    </div>
  );
}

function DiscriminatorSection({ t, f }: { t: FrameTemplate; f: FieldDef }) {
  const disc = discInForce(t, f);
  return (
    <CollapsibleSection title={pick('帧识别字段', 'Frame Discriminator')}>
      <Row
        label={
          <HintLabel
            text={pick('帧识别位', 'Discriminator')}
            hint={pick(
              '帧头（同步字）定位后，解析器用本字段偏移处的固定识别值筛选帧型：收满一帧后校验该位置字节串，匹配才认定本帧型，不匹配的帧静默丢弃。同一协议簇内不同帧型（如 WIT 0x51~0x5A、匿名 V7 功能码 0x01~0x41）依靠不同识别值区分。识别值占位随字段偏移自动跟随，删除字段即移除识别。',
              "After header sync, the parser filters frame types by the fixed value at this field's offset: bytes at the position must match, otherwise the frame is silently dropped. Frame types within one cluster (WIT 0x51~0x5A, AnoV7 0x01~0x41) are told apart by different values. The placeholder follows the field offset; deleting the field removes the discriminator.",
            )}
          />
        }
      >
        <button
          className={`prop-switch${disc ? ' on' : ''}`}
          role="switch"
          aria-checked={!!disc}
          data-testid="prop-disc-switch"
          title={pick('将此字段用作帧识别位', 'Use this field as the frame discriminator')}
          onClick={() => setFieldDiscriminator(t.id, f.id, disc ? null : [0])}
        >
          <span />
        </button>
        <span className="prop-muted">{disc ? pick('已启用', 'Enabled') : pick('关闭', 'Off')}</span>
      </Row>
      {disc && (
        <Row
          label={
            <HintLabel
              text={pick('识别值', 'Value')}
              hint={pick(
                '本字段偏移处应有的固定字节（Hex），可写多个连续字节，如 5A 或 45 56 23。字段占位将自动扩展到识别值长度。',
                'Fixed byte(s) expected at this offset (hex), e.g. 5A or 45 56 23. The field span grows to cover the value length.',
              )}
            />
          }
        >
          <HexBytesInput
            value={disc}
            placeholder={pick('如 51', 'e.g. 51')}
            testId="prop-disc-value"
            onCommit={(bytes) => setFieldDiscriminator(t.id, f.id, bytes)}
          />
        </Row>
      )}
    </CollapsibleSection>
  );
}

function ScalingSection({ t, f }: { t: FrameTemplate; f: FieldDef }) {
  const set = (patch: Partial<FieldDef>) => updateField(t.id, f.id, patch);
  return (
    <CollapsibleSection title={pick('换算与显示', 'Scaling & Display')}>
      <Row label={pick('缩放', 'Scale')} title={pick('物理值 = 原始值 × 缩放 + 偏置', 'Physical = raw × scale + bias')}>
        <NumberInput width={72} value={f.scale ?? 1} onCommit={(scale) => set({ scale })} testId="prop-scale" />
      </Row>
      <Row label={pick('偏置', 'Bias')}>
        <NumberInput width={72} value={f.offsetValue ?? 0} onCommit={(offsetValue) => set({ offsetValue })} testId="prop-bias" />
      </Row>
      <Row label={pick('单位', 'Unit')}>
        <TextInput
          value={f.unit ?? ''}
          placeholder={pick('如 °C', 'e.g. °C')}
          onCommit={(v) => set({ unit: v || null })}
          testId="prop-unit"
        />
      </Row>
    </CollapsibleSection>
  );
}
