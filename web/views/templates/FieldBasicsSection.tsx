// A field's basics: name and colour, role, offset, type and size (checked
// before they apply), split-values settings, byte order and bit range.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, FIELD_ROLES, fieldTypeLabel, labelOf, NumberInput, TextInput } from '../common/formHelpers';
import { CSV_DEFAULT_ELEMENT, CSV_ELEMENT_TYPES, FIELD_TYPES, hasByteOrder } from '../common/ruleNames';
import { PendingNotice } from './PendingNotice';
import { Row } from './PropertyRow';
import { fieldByteSize, type FieldDef, type FrameTemplate } from './ruleModel';
import { SIZED_TYPES, usePlacementCheck, type PendingPlacement } from './usePlacementCheck';

export function FieldBasicsSection(props: {
  t: FrameTemplate;
  f: FieldDef;
  pending: PendingPlacement | null;
  setPending: (p: PendingPlacement | null) => void;
}) {
  const { t, f, pending, setPending } = props;
  const { set, checked, changeType } = usePlacementCheck(t, f, setPending);
  const notice = (at: PendingPlacement['at']) => pending?.at === at && <PendingNotice pending={pending} onClose={() => setPending(null)} />;
  return (
    <CollapsibleSection title={pick('基础', 'Basics')}>
      <Row label={pick('名称', 'Name')}>
        <TextInput value={f.name} onCommit={(name) => set({ name })} testId="prop-field-name" />
        <input type="color" className="prop-color" value={f.color} onChange={(e) => set({ color: e.target.value })} />
      </Row>
      <Row label={pick('角色', 'Role')}>
        <select className="input" value={f.role} onChange={(e) => set({ role: e.target.value })}>
          {FIELD_ROLES.map((r) => (
            <option key={r.key} value={r.key}>
              {labelOf(r)}
            </option>
          ))}
        </select>
      </Row>
      <Row label={pick('偏移', 'Offset')} title={pick('相对帧头的字节偏移', 'Byte offset relative to the frame header')}>
        <NumberInput
          width={64}
          value={f.offset}
          onCommit={(v) => checked('offset', { offset: Math.max(0, Math.round(v)) })}
          testId="prop-offset"
        />
      </Row>
      {notice('offset')}
      <Row label={pick('类型', 'Type')}>
        <select className="input" data-testid="prop-type" value={f.type} onChange={(e) => changeType(e.target.value)}>
          {FIELD_TYPES.map((x) => (
            <option key={x} value={x}>
              {fieldTypeLabel(x)}
            </option>
          ))}
        </select>
      </Row>
      {notice('type')}
      {SIZED_TYPES.includes(f.type) && (
        <Row label={pick('字节数', 'Bytes')}>
          <NumberInput
            width={64}
            value={typeof f.size === 'number' ? f.size : fieldByteSize(f)}
            onCommit={(v) => checked('size', { size: Math.max(1, Math.round(v)) })}
            testId="prop-size"
          />
        </Row>
      )}
      {notice('size')}
      {f.type === 'csv' && (
        <>
          <Row label={pick('分隔符', 'Delimiter')}>
            <TextInput value={f.csvDelim ?? ','} onCommit={(v) => set({ csvDelim: v || ',' })} />
          </Row>
          <Row label={pick('元素类型', 'Element type')}>
            <select className="input" value={f.csvType ?? CSV_DEFAULT_ELEMENT} onChange={(e) => set({ csvType: e.target.value })}>
              {CSV_ELEMENT_TYPES.map((x) => (
                <option key={x} value={x}>
                  {x}
                </option>
              ))}
            </select>
          </Row>
        </>
      )}
      {hasByteOrder(f.type) && (
        <Row label={pick('字节序', 'Endianness')}>
          <select className="input" data-testid="prop-endian" value={f.endian} onChange={(e) => set({ endian: e.target.value })}>
            <option value="little">{pick('小端 LE', 'Little Endian')}</option>
            <option value="big">{pick('大端 BE', 'Big Endian')}</option>
          </select>
        </Row>
      )}
      {f.type === 'bits' && (
        <>
          <Row label={pick('位偏移', 'Bit Offset')}>
            <NumberInput value={f.bits?.index ?? 0} onCommit={(index) => set({ bits: { index, count: f.bits?.count ?? 1 } })} />
          </Row>
          <Row label={pick('位宽', 'Bit Width')}>
            <NumberInput width={64} value={f.bits?.count ?? 1} onCommit={(count) => set({ bits: { index: f.bits?.index ?? 0, count } })} />
          </Row>
        </>
      )}
    </CollapsibleSection>
  );
}
