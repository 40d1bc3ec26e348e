// The frame boundary of a template: framing mode, header, length or footer,
// the length cap, and the discriminators in force.
import { pick } from '../../shell/i18n';
import { CollapsibleSection, HelpHint, HexBytesInput, NumberInput } from '../common/formHelpers';
import { HintLabel, Row } from './PropertyRow';
import { discriminatorSummary } from './templateDiscs';
import { updateBoundary } from './templateUpdates';
import type { FrameTemplate } from './ruleModel';

export function BoundarySection({ t }: { t: FrameTemplate }) {
  const b = t.boundary;
  const header = Array.isArray(b.headerBytes) ? b.headerBytes : [];
  const discs = discriminatorSummary(t);
  const setB = (patch: Parameters<typeof updateBoundary>[1]) => updateBoundary(t.id, patch);
  return (
    <CollapsibleSection title={pick('帧边界', 'Frame Boundary')}>
      <Row
        label={
          <HintLabel
            text={pick('截帧模式', 'Framing Mode')}
            hint={pick(
              '定长：找到帧头后收满「总帧长」即一帧。长度字段：按帧内长度域动态计算帧长。帧尾：收到帧尾字节序列时结帧。',
              'Fixed length: one frame = header + total length. Length field: frame size from the in-frame length field. Footer: frame ends at footer byte sequence.',
            )}
          />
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
      {b.mode === 'lengthField' && <LengthFieldRows t={t} headerLength={header.length} />}
      {b.mode === 'footer' && (
        <Row label={pick('帧尾字节', 'Footer Bytes')}>
          <HexBytesInput value={b.footerBytes ?? [0x0d, 0x0a]} testId="prop-footer" onCommit={(footerBytes) => setB({ footerBytes })} />
        </Row>
      )}
      <Row
        label={
          <HintLabel
            text={pick('最大帧长', 'Max Frame Length')}
            hint={pick(
              '安全上限：候选帧超过此长度直接丢弃并重新同步，防止坏数据撑爆解析器。',
              'Safety cap: candidate frames longer than this are dropped and re-synced, protecting the parser from corrupt data.',
            )}
          />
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
  );
}

function LengthFieldRows({ t, headerLength }: { t: FrameTemplate; headerLength: number }) {
  const b = t.boundary;
  const setB = (patch: Parameters<typeof updateBoundary>[1]) => updateBoundary(t.id, patch);
  return (
    <>
      <Row label={pick('长度偏移', 'Length Offset')}>
        <NumberInput value={b.lengthOffset ?? headerLength} onCommit={(lengthOffset) => setB({ lengthOffset })} />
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
          <HintLabel
            text={pick('修正', 'Adjust')}
            hint={pick(
              '总帧长 = 长度域原始值 + 修正值。例：长度域表示帧头之后的字节数时，修正 = 帧头长度 + 长度域宽度。',
              'Total length = raw length field + adjust. E.g. if the length field counts bytes after the header, adjust = header length + field width.',
            )}
          />
        }
      >
        <NumberInput width={64} value={b.lengthAdjust ?? 0} onCommit={(lengthAdjust) => setB({ lengthAdjust })} />
      </Row>
    </>
  );
}
