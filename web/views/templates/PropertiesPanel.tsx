// The properties editor: the selected template's boundary, checksum and field
// list, or the selected field's placement, type, discriminator and scaling.
// Every change goes through the template store; the panel itself checks only
// where a field would reach past the frame or over the next field.
import { useEffect, useRef, useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { randomId } from '../../shell/uuid';
import {
  CHECKSUM_ALGOS,
  CollapsibleSection,
  FIELD_ROLES,
  FIELD_TYPES,
  fieldTypeLabel,
  formatHexBytes,
  HelpHint,
  HexBytesInput,
  labelOf,
  NumberInput,
  TextInput,
} from '../common/formHelpers';
import {
  addField,
  checkFieldPlacement,
  deleteField,
  fieldByteSize,
  paletteColor,
  setFieldDiscriminator,
  setSelection,
  updateBoundary,
  updateChecksum,
  updateField,
  updateTemplate,
  useRulesState,
  type FieldDef,
  type FrameTemplate,
} from './templateStore';
import './templates.css';

/** The boxes whose commit a placement check can stop. */
type PlacementBox = 'offset' | 'type' | 'size';

interface Pending {
  fid: string;
  /** the box the refusal or question belongs to: it is shown right under it */
  at: PlacementBox;
  msg: string;
  apply?: () => void;
}

const SIZED_TYPES = ['ascii', 'bcd'];
const NO_ENDIAN_TYPES = ['ascii', 'bcd', 'uint8', 'int8', 'bits'];
const CSV_TYPES = ['float32', 'float64', 'uint8', 'int8', 'uint16', 'int16', 'uint32', 'int32'];

/** The discriminator that holds for a field: its own, else a template-level one at its offset. */
export function discInForce(t: FrameTemplate, f: FieldDef): number[] | null {
  if (Array.isArray(f.disc) && f.disc.length) return f.disc;
  const b = t.boundary;
  if (b.discOffset === f.offset && Array.isArray(b.discValue) && b.discValue.length) return b.discValue;
  const e = (b.discs ?? []).find((d) => d.offset === f.offset && Array.isArray(d.value) && d.value.length);
  return e ? e.value : null;
}

/** "@<offset>=<bytes>" for every discriminator of the template, boundary ones first. */
export function discriminatorSummary(t: FrameTemplate): string[] {
  const b = t.boundary;
  const out: string[] = [];
  const entry = (offset: number, bytes: readonly number[]) => `@${offset}=${formatHexBytes(bytes)}`;
  if (typeof b.discOffset === 'number' && Array.isArray(b.discValue) && b.discValue.length) out.push(entry(b.discOffset, b.discValue));
  for (const d of b.discs ?? []) if (Array.isArray(d.value) && d.value.length) out.push(entry(d.offset, d.value));
  for (const f of t.fields) if (Array.isArray(f.disc) && f.disc.length) out.push(entry(f.offset, f.disc));
  return out;
}

function Row(props: { label: React.ReactNode; children: React.ReactNode; title?: string }) {
  return (
    <div className="prop-row" title={props.title}>
      <label>{props.label}</label>
      <div className="prop-ctl">{props.children}</div>
    </div>
  );
}

function Dot({ color }: { color: string }) {
  return <span className="tpl-dot" style={{ background: color }} />;
}

export function PropertiesPanel() {
  useLocale();
  const s = useRulesState();
  const [pending, setPending] = useState<Pending | null>(null);
  const sel = s.selection;
  let body: React.ReactNode;
  if (!sel) {
    body = (
      <div className="prop-card">
        <div className="prop-card-title">{pick('属性', 'Properties')}</div>
        <div className="prop-muted">
          {pick('在左侧选择模板，或在 Hex 区框选字节后右键定义字段。', 'Select a template on the left, or drag-select bytes in the Hex view and right-click to define fields.')}
        </div>
      </div>
    );
  } else {
    const t = s.rules.templates.find((x) => x.id === sel.templateId);
    if (!t) body = <div className="prop-muted">{pick('模板已删除', 'Template deleted')}</div>;
    else if (sel.kind === 'field') {
      const f = t.fields.find((x) => x.id === sel.fieldId);
      body = f ? (
        <FieldView t={t} f={f} pending={pending?.fid === f.id ? pending : null} setPending={setPending} />
      ) : (
        <div className="prop-muted">{pick('字段已删除', 'Field deleted')}</div>
      );
    } else body = <TemplateView t={t} />;
  }
  return (
    <div className="prop-panel" data-testid="panel-properties">
      {body}
    </div>
  );
}

function TemplateView({ t }: { t: FrameTemplate }) {
  const b = t.boundary;
  const header = Array.isArray(b.headerBytes) ? b.headerBytes : [];
  const algo = t.checksum?.algo ?? 'none';
  const discs = discriminatorSummary(t);
  const setB = (patch: Parameters<typeof updateBoundary>[1]) => updateBoundary(t.id, patch);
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
      <CollapsibleSection title={pick('帧边界', 'Frame Boundary')}>
        <Row
          label={
            <>
              {pick('截帧模式', 'Framing Mode')}
              <HelpHint
                text={pick(
                  '定长：找到帧头后收满「总帧长」即一帧。长度字段：按帧内长度域动态计算帧长。帧尾：收到帧尾字节序列时结帧。',
                  'Fixed length: one frame = header + total length. Length field: frame size from the in-frame length field. Footer: frame ends at footer byte sequence.',
                )}
              />
            </>
          }
        >
          <select className="input" data-testid="prop-mode" value={b.mode} onChange={(e) => setB({ mode: e.target.value })}>
            <option value="fixedLength">{pick('固定帧头 + 固定长度', 'Header + Fixed Length')}</option>
            <option value="lengthField">{pick('固定帧头 + 长度字段', 'Header + Length Field')}</option>
            <option value="footer">{pick('固定帧头 + 帧尾', 'Header + Footer')}</option>
          </select>
        </Row>
        <Row label={pick('帧头字节', 'Header Bytes')}>
          <HexBytesInput
            value={header}
            allowEmpty
            testId="prop-header"
            title={pick(
              '0~8 字节，作为该模板的路由依据；可为空（从首字节直接收集，如逗号分隔文本流）',
              '0–8 bytes used to route frames; may be empty (collect from first byte, e.g. comma-separated text)',
            )}
            onCommit={(headerBytes) => setB({ headerBytes })}
          />
        </Row>
        {b.mode === 'fixedLength' && (
          <Row
            label={pick('总帧长', 'Total Length')}
            title={pick('完整帧的总字节数（含帧头与校验）', 'Total bytes of a full frame (incl. header & checksum)')}
          >
            <NumberInput value={b.fixedLength ?? 16} onCommit={(fixedLength) => setB({ fixedLength })} testId="prop-fixed" />
          </Row>
        )}
        {b.mode === 'lengthField' && (
          <>
            <Row label={pick('长度偏移', 'Length Offset')}>
              <NumberInput value={b.lengthOffset ?? header.length} onCommit={(lengthOffset) => setB({ lengthOffset })} />
            </Row>
            <Row label={pick('宽度', 'Width')}>
              <select className="input" value={String(b.lengthSize ?? 1)} onChange={(e) => setB({ lengthSize: Number(e.target.value) })}>
                <option value="1">u8</option>
                <option value="2">u16</option>
              </select>
            </Row>
            <Row label={pick('字节序', 'Endianness')}>
              <select className="input" value={b.lengthEndian ?? 'little'} onChange={(e) => setB({ lengthEndian: e.target.value })}>
                <option value="little">{pick('小端', 'Little')}</option>
                <option value="big">{pick('大端', 'Big')}</option>
              </select>
            </Row>
            <Row
              label={
                <>
                  {pick('修正', 'Adjust')}
                  <HelpHint
                    text={pick(
                      '总帧长 = 长度域原始值 + 修正值。例：长度域表示帧头之后的字节数时，修正 = 帧头长度 + 长度域宽度。',
                      'Total length = raw length field + adjust. E.g. if the length field counts bytes after the header, adjust = header length + field width.',
                    )}
                  />
                </>
              }
            >
              <NumberInput width={64} value={b.lengthAdjust ?? 0} onCommit={(lengthAdjust) => setB({ lengthAdjust })} />
            </Row>
          </>
        )}
        {b.mode === 'footer' && (
          <Row label={pick('帧尾字节', 'Footer Bytes')}>
            <HexBytesInput value={b.footerBytes ?? [0x0d, 0x0a]} testId="prop-footer" onCommit={(footerBytes) => setB({ footerBytes })} />
          </Row>
        )}
        <Row
          label={
            <>
              {pick('最大帧长', 'Max Frame Length')}
              <HelpHint
                text={pick(
                  '安全上限：候选帧超过此长度直接丢弃并重新同步，防止坏数据撑爆解析器。',
                  'Safety cap: candidate frames longer than this are dropped and re-synced, protecting the parser from corrupt data.',
                )}
              />
            </>
          }
        >
          <NumberInput value={b.maxLength ?? 512} onCommit={(maxLength) => setB({ maxLength })} testId="prop-max" />
        </Row>
        <div className="prop-hint" data-testid="prop-disc-summary">
          <HelpHint
            text={pick(
              '帧识别字段（功能码/帧型码）在字段属性中开启。协议解析链路：帧头（同步字）定位 → 长度域/固定长度/帧尾定界 → 帧识别字段筛选帧型 → 校验域验证。收满一帧后校验识别字段偏移处的固定字节串，匹配才认定本帧型，不匹配静默丢弃；同簇多帧型（如 WIT 0x51~0x5A、匿名 V7 功能码）靠不同识别值区分。',
              'Frame discriminator (command/frame-type code) is enabled in field properties. Pipeline: header sync → length/fixed/footer delimiting → discriminator filters frame type → checksum verifies. After a full frame, the fixed bytes at the discriminator offset must match, otherwise the frame is silently dropped; multiple frame types in one cluster (WIT 0x51~0x5A, AnoV7 command codes) are told apart by different values.',
            )}
          />{' '}
          {pick('解析链路：帧头定位 → 定界 → 识别筛选 → 校验', 'Pipeline: header sync → delimit → discriminate → verify')}{' '}
          {discs.length ? `${pick('当前生效', 'Active')}: ${discs.join(', ')}` : pick('当前未设置', 'Not set')}
        </div>
      </CollapsibleSection>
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
              <NumberInput value={t.checksum.coverageStart} onCommit={(coverageStart) => updateChecksum(t.id, { coverageStart })} testId="prop-cov-start" />
            </Row>
            <Row
              label={
                <>
                  {pick('终点', 'End')}
                  <HelpHint
                    text={pick(
                      '正数=相对帧头的字节偏移；负数=距帧尾的字节数（-1 = 不含最后1字节，-2 = 不含末尾2字节）。校验只计算覆盖区间内的字节。',
                      'Positive = byte offset from the frame header; negative = distance from the frame tail (-1 excludes the last byte, -2 excludes the last two). The checksum covers only bytes inside the range.',
                    )}
                  />
                </>
              }
            >
              <NumberInput width={64} value={t.checksum.coverageEnd} onCommit={(coverageEnd) => updateChecksum(t.id, { coverageEnd })} testId="prop-cov-end" />
            </Row>
          </>
        )}
      </CollapsibleSection>
      <CollapsibleSection title={pick('字段列表', 'Fields')}>
        <FieldList t={t} />
      </CollapsibleSection>
    </div>
  );
}

function FieldList({ t }: { t: FrameTemplate }) {
  const s = useRulesState();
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
      {!n && <div className="prop-muted">{pick('在 Hex 区框选字节后右键添加字段', 'Drag-select bytes in the Hex view, then right-click to add a field')}</div>}
      {t.fields.map((f) => {
        const on = s.selection?.kind === 'field' && s.selection.fieldId === f.id;
        return (
          <div
            key={f.id}
            className={`prop-field-row${on ? ' on' : ''}`}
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
        );
      })}
    </div>
  );
}

function FieldView(props: { t: FrameTemplate; f: FieldDef; pending: Pending | null; setPending: (p: Pending | null) => void }) {
  const { t, f, pending, setPending } = props;
  const set = (patch: Partial<FieldDef>) => updateField(t.id, f.id, patch);
  const disc = discInForce(t, f);

  const checked = (at: PlacementBox, patch: Partial<FieldDef>) => {
    const next = { ...f, ...patch };
    const w = checkFieldPlacement(t.id, f.id, next.offset, fieldByteSize(next));
    if (w.overFrame) {
      setPending({
        fid: f.id,
        at,
        msg: pick(
          `无法修改：${w.overFrame}。请先增大「总帧长/最大帧长」或缩小字段。`,
          `Cannot apply: ${w.overFrame}. Increase total/max frame length or shrink the field first.`,
        ),
      });
    } else if (w.overlapName !== undefined) {
      setPending({
        fid: f.id,
        at,
        msg: pick(
          `修改后将覆盖字段「${w.overlapName}」的前 ${w.overlapBytes} 字节。是否继续？`,
          `This will overwrite the first ${w.overlapBytes} bytes of field "${w.overlapName}". Continue?`,
        ),
        apply: () => set(patch),
      });
    } else set(patch);
  };

  const changeType = (type: string) =>
    checked('type', {
      type,
      size: SIZED_TYPES.includes(type) ? (typeof f.size === 'number' ? f.size : fieldByteSize({ ...f, type, size: null })) : null,
    });

  return (
    <div data-testid="prop-field">
      <div className="prop-head">
        <button className="btn small" title={pick('返回模板属性', 'Back to template properties')} onClick={() => setSelection({ kind: 'template', templateId: t.id })}>
          {pick('返回模板', 'Back')}
        </button>
        <Dot color={f.color} />
        <span>
          {pick('字段属性', 'Field Properties')} · {t.name}
        </span>
      </div>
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
          <NumberInput width={64} value={f.offset} onCommit={(v) => checked('offset', { offset: Math.max(0, Math.round(v)) })} testId="prop-offset" />
        </Row>
        {pending?.at === 'offset' && <PendingNotice pending={pending} onClose={() => setPending(null)} />}
        <Row label={pick('类型', 'Type')}>
          <select className="input" data-testid="prop-type" value={f.type} onChange={(e) => changeType(e.target.value)}>
            {FIELD_TYPES.map((x) => (
              <option key={x} value={x}>
                {fieldTypeLabel(x)}
              </option>
            ))}
          </select>
        </Row>
        {pending?.at === 'type' && <PendingNotice pending={pending} onClose={() => setPending(null)} />}
        {SIZED_TYPES.includes(f.type) && (
          <Row label={pick('字节数', 'Bytes')}>
            <NumberInput width={64} value={typeof f.size === 'number' ? f.size : fieldByteSize(f)} onCommit={(v) => checked('size', { size: Math.max(1, Math.round(v)) })} testId="prop-size" />
          </Row>
        )}
        {pending?.at === 'size' && <PendingNotice pending={pending} onClose={() => setPending(null)} />}
        {f.type === 'csv' && (
          <>
            <Row label={pick('分隔符', 'Delimiter')}>
              <TextInput value={f.csvDelim ?? ','} onCommit={(v) => set({ csvDelim: v || ',' })} />
            </Row>
            <Row label={pick('元素类型', 'Element type')}>
              <select className="input" value={f.csvType ?? 'float32'} onChange={(e) => set({ csvType: e.target.value })}>
                {CSV_TYPES.map((x) => (
                  <option key={x} value={x}>
                    {x}
                  </option>
                ))}
              </select>
            </Row>
          </>
        )}
        {!NO_ENDIAN_TYPES.includes(f.type) && (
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
      <CollapsibleSection title={pick('帧识别字段', 'Frame Discriminator')}>
        <Row
          label={
            <>
              {pick('帧识别位', 'Discriminator')}
              <HelpHint
                text={pick(
                  '帧头（同步字）定位后，解析器用本字段偏移处的固定识别值筛选帧型：收满一帧后校验该位置字节串，匹配才认定本帧型，不匹配的帧静默丢弃。同一协议簇内不同帧型（如 WIT 0x51~0x5A、匿名 V7 功能码 0x01~0x41）依靠不同识别值区分。识别值占位随字段偏移自动跟随，删除字段即移除识别。',
                  'After header sync, the parser filters frame types by the fixed value at this field\'s offset: bytes at the position must match, otherwise the frame is silently dropped. Frame types within one cluster (WIT 0x51~0x5A, AnoV7 0x01~0x41) are told apart by different values. The placeholder follows the field offset; deleting the field removes the discriminator.',
                )}
              />
            </>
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
              <>
                {pick('识别值', 'Value')}
                <HelpHint
                  text={pick(
                    '本字段偏移处应有的固定字节（Hex），可写多个连续字节，如 5A 或 45 56 23。字段占位将自动扩展到识别值长度。',
                    'Fixed byte(s) expected at this offset (hex), e.g. 5A or 45 56 23. The field span grows to cover the value length.',
                  )}
                />
              </>
            }
          >
            <HexBytesInput value={disc} placeholder={pick('如 51', 'e.g. 51')} testId="prop-disc-value" onCommit={(bytes) => setFieldDiscriminator(t.id, f.id, bytes)} />
          </Row>
        )}
      </CollapsibleSection>
      <CollapsibleSection title={pick('换算与显示', 'Scaling & Display')}>
        <Row label={pick('缩放', 'Scale')} title={pick('物理值 = 原始值 × 缩放 + 偏置', 'Physical = raw × scale + bias')}>
          <NumberInput width={72} value={f.scale ?? 1} onCommit={(scale) => set({ scale })} testId="prop-scale" />
        </Row>
        <Row label={pick('偏置', 'Bias')}>
          <NumberInput width={72} value={f.offsetValue ?? 0} onCommit={(offsetValue) => set({ offsetValue })} testId="prop-bias" />
        </Row>
        <Row label={pick('单位', 'Unit')}>
          <TextInput value={f.unit ?? ''} placeholder={pick('如 °C', 'e.g. °C')} onCommit={(v) => set({ unit: v || null })} testId="prop-unit" />
        </Row>
      </CollapsibleSection>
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

/** The refusal or the overlap question, under the box that was committed and scrolled into view. */
function PendingNotice({ pending, onClose }: { pending: Pending; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.scrollIntoView?.({ block: 'nearest' }), [pending]);
  return (
    <div className="prop-confirm" data-testid="prop-confirm" role="alert" ref={box}>
      <div>{pending.msg}</div>
      <div className="prop-confirm-btns">
        <button className="btn small" data-testid="prop-confirm-cancel" onClick={onClose}>
          {pick('取消', 'Cancel')}
        </button>
        {pending.apply && (
          <button
            className="btn small primary"
            data-testid="prop-confirm-ok"
            onClick={() => {
              pending.apply?.();
              onClose();
            }}
          >
            {pick('覆盖并继续', 'Overwrite & continue')}
          </button>
        )}
      </div>
    </div>
  );
}
