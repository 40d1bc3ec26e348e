// A template's properties: name and colour, boundary, checksum and field list.
import { pick } from '../../shell/i18n';
import { randomId } from '../../shell/uuid';
import { CHECKSUM_ALGOS, CollapsibleSection, labelOf, NumberInput, TextInput } from '../common/formHelpers';
import { BoundarySection } from './BoundarySection';
import { Dot, HintLabel, Row } from './PropertyRow';
import { addField, deleteField, updateChecksum, updateTemplate } from './templateUpdates';
import type { FrameTemplate } from './ruleModel';
import { paletteColor } from '../common/palette';
import { setSelection, useSelection } from './templateSelection';

export function TemplateProperties({ t }: { t: FrameTemplate }) {
  return (
    <div data-testid="prop-template">
      <div className="prop-head">
        <Dot color={t.color} />
        {pick('模板属性', 'Template Properties')}
      </div>
      <Row label={pick('名称', 'Name')}>
        <TextInput value={String(t.name ?? '')} onCommit={(name) => updateTemplate(t.id, { name })} testId="prop-tpl-name" />
        <input
          type="color"
          className="prop-color"
          title={pick('模板颜色', 'Template color')}
          value={t.color}
          onChange={(e) => updateTemplate(t.id, { color: e.target.value })}
        />
      </Row>
      <BoundarySection t={t} />
      <ChecksumSection t={t} />
      <CollapsibleSection title={pick('字段列表', 'Fields')}>
        <FieldList t={t} />
      </CollapsibleSection>
    </div>
  );
}

function ChecksumSection({ t }: { t: FrameTemplate }) {
  const algo = t.checksum?.algo ?? 'none';
  return (
    <CollapsibleSection title={pick('校验', 'Checksum')}>
      <Row label={pick('算法', 'Algorithm')}>
        <select className="input" data-testid="prop-algo" value={algo} onChange={(e) => updateChecksum(t.id, { algo: e.target.value })}>
          {CHECKSUM_ALGOS.map((a) => (
            <option key={a.key} value={a.key}>
              {labelOf(a)}
            </option>
          ))}
        </select>
      </Row>
      {t.checksum && algo !== 'none' && (
        <>
          <Row label={pick('覆盖起点', 'Coverage Start')} title={pick('相对帧头的起始偏移', 'Start offset relative to the frame header')}>
            <NumberInput
              value={t.checksum.coverageStart}
              onCommit={(coverageStart) => updateChecksum(t.id, { coverageStart })}
              testId="prop-cov-start"
            />
          </Row>
          <Row
            label={
              <HintLabel
                text={pick('终点', 'End')}
                hint={pick(
                  '正数=相对帧头的字节偏移；负数=距帧尾的字节数（-1 = 不含最后1字节，-2 = 不含末尾2字节）。校验只计算覆盖区间内的字节。',
                  'Positive = byte offset from the frame header; negative = distance from the frame tail (-1 excludes the last byte, -2 excludes the last two). The checksum covers only bytes inside the range.',
                )}
              />
            }
          >
            <NumberInput
              width={64}
              value={t.checksum.coverageEnd}
              onCommit={(coverageEnd) => updateChecksum(t.id, { coverageEnd })}
              testId="prop-cov-end"
            />
          </Row>
        </>
      )}
    </CollapsibleSection>
  );
}

function FieldList({ t }: { t: FrameTemplate }) {
  const selection = useSelection();
  const n = t.fields.length;
  const add = () => {
    const header = Array.isArray(t.boundary.headerBytes) ? t.boundary.headerBytes.length : 0;
    addField(t.id, {
      id: randomId(),
      name: pick(`字段${n + 1}`, `Field${n + 1}`),
      role: 'data',
      offset: header,
      type: 'uint8',
      endian: 'little',
      color: paletteColor(n),
    });
  };
  return (
    <div>
      <div className="prop-fields-head">
        <span>
          {pick('字段列表', 'Fields')}（{n}）
        </span>
        <button className="btn small" data-testid="prop-add-field" onClick={add}>
          {pick('+ 添加', '+ Add')}
        </button>
      </div>
      {!n && (
        <div className="prop-muted">
          {pick('在 Hex 区框选字节后右键添加字段', 'Drag-select bytes in the Hex view, then right-click to add a field')}
        </div>
      )}
      {t.fields.map((f) => (
        <div
          key={f.id}
          className={`prop-field-row${selection?.kind === 'field' && selection.fieldId === f.id ? ' on' : ''}`}
          data-testid="prop-field-row"
          onClick={() => setSelection({ kind: 'field', templateId: t.id, fieldId: f.id })}
        >
          <Dot color={f.color} />
          <span className="prop-field-name">{f.name}</span>
          <span className="prop-field-meta">
            @{f.offset} · {f.type}
          </span>
          <button
            className="tpl-x"
            title={pick('删除字段', 'Delete field')}
            onClick={(e) => {
              e.stopPropagation();
              deleteField(t.id, f.id);
            }}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
