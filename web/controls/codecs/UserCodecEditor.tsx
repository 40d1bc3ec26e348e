// The dialog that edits one user codec segment by segment, with a preview frame
// built from the defaults after every edit. The store changes only on save.
import { useState } from 'react';
import { pick } from '../../shell/i18n';
import { FrameParts } from './FrameParts';
import { errorText } from '../../shell/ipc/errors';
import { addUserCodec, updateUserCodec } from './userCodecStore';
import {
  buildUserCodecFrame,
  CHECK_ALGOS,
  validateUserCodec,
  VAR_TYPES,
  type CheckAlgo,
  type CodecSegment,
  type UserCodec,
  type VarType,
} from './userCodecs';

export interface UserCodecEditorProps {
  initial: UserCodec | null;
  onSaved(id: string): void;
  onClose(): void;
}

const NEW_SEGMENTS: CodecSegment[] = [
  { kind: 'fixed', label: '帧头', bytes: 'AA 55' },
  { kind: 'var', name: '命令', type: 'u8', le: true, def: '01' },
  { kind: 'check', algo: 'sum8', be: false },
];

const KIND_LABELS: Record<CodecSegment['kind'], [string, string]> = {
  fixed: ['固定字节', 'Fixed bytes'],
  var: ['变量字段', 'Variable'],
  len: ['长度段', 'Length'],
  check: ['校验段', 'Checksum'],
};

/** The values the preview is built with: each variable's default, else a sample. */
export function previewValues(segs: readonly CodecSegment[]): Record<string, string> {
  const values: Record<string, string> = {};
  for (const s of segs) if (s.kind === 'var') values[`f_${s.name}`] = s.def || (s.type === 'ascii' ? 'ABC' : '1');
  return values;
}

export function UserCodecEditor({ initial, onSaved, onClose }: UserCodecEditorProps) {
  const [name, setName] = useState(initial?.name ?? '');
  const [note, setNote] = useState(initial?.note ?? '');
  const [segs, setSegs] = useState<CodecSegment[]>(() => structuredClone(initial ? initial.segs : NEW_SEGMENTS));
  const [error, setError] = useState<string | null>(null);

  const patch = (i: number, p: Partial<CodecSegment>) =>
    setSegs((old) => old.map((s, k) => (k === i ? ({ ...s, ...p } as CodecSegment) : s)));
  const move = (i: number, d: number) =>
    setSegs((old) => {
      const next = [...old];
      [next[i], next[i + d]] = [next[i + d], next[i]];
      return next;
    });
  const append = (s: CodecSegment) => setSegs((old) => [...old, s]);
  const varCount = segs.filter((s) => s.kind === 'var').length;

  let preview: ReturnType<typeof buildUserCodecFrame> | null = null;
  let previewError = '';
  try {
    preview = buildUserCodecFrame({ segs }, previewValues(segs));
  } catch (e) {
    previewError = errorText(e);
  }

  function save() {
    const invalid = validateUserCodec({ name, segs });
    if (invalid) return setError(invalid);
    try {
      buildUserCodecFrame({ segs }, previewValues(segs));
    } catch (e) {
      return setError(errorText(e));
    }
    if (initial) {
      updateUserCodec({ ...initial, name, note, segs });
      onSaved(initial.id);
    } else onSaved(addUserCodec({ name, note, segs }));
  }

  const title = initial ? pick('编辑自定义协议', 'Edit custom protocol') : pick('新建自定义协议', 'New custom protocol');
  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal uc-editor" role="dialog" aria-label={title} data-testid="uc-editor">
        <div className="qk-manager-head">{title}</div>
        <div className="qk-row">
          <label className="qk-field">
            <span>{pick('协议名称', 'Protocol name')}</span>
            <input
              className="input"
              data-testid="uc-name"
              placeholder={pick('如：我的舵机协议', 'e.g. my servo protocol')}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <label className="qk-field uc-note">
            <span>{pick('备注（会显示在协议顶部）', 'Note (shown above the protocol)')}</span>
            <input
              className="input"
              placeholder={pick('如：用于舵机控制，速度范围 0~100', 'e.g. servo control, speed 0~100')}
              value={note}
              onChange={(e) => setNote(e.target.value)}
            />
          </label>
        </div>
        <div className="uc-sub">{pick('帧组成（从上到下依次发送）', 'Frame layout (sent top to bottom)')}</div>
        <div className="uc-segs">
          {segs.length === 0 && <div className="qk-empty">{pick('还没有段，从下方添加', 'No segments yet; add some below')}</div>}
          {segs.map((s, i) => (
            <div key={i} className="qk-row uc-seg" data-testid="uc-seg">
              <span className="uc-num">{i + 1}</span>
              <span className={`uc-badge ${s.kind}`}>{pick(...KIND_LABELS[s.kind])}</span>
              <SegmentInputs seg={s} onPatch={(p) => patch(i, p)} />
              <button type="button" className="icon-btn" title={pick('上移', 'Up')} disabled={i === 0} onClick={() => move(i, -1)}>
                ↑
              </button>
              <button
                type="button"
                className="icon-btn"
                title={pick('下移', 'Down')}
                disabled={i === segs.length - 1}
                onClick={() => move(i, 1)}
              >
                ↓
              </button>
              <button
                type="button"
                className="icon-btn"
                title={pick('删除该段', 'Delete segment')}
                onClick={() => setSegs((old) => old.filter((_, k) => k !== i))}
              >
                ✕
              </button>
            </div>
          ))}
        </div>
        <div className="qk-row">
          <button type="button" className="btn" onClick={() => append({ kind: 'fixed', label: '', bytes: '' })}>
            {pick('＋固定字节', '+ Fixed bytes')}
          </button>
          <button
            type="button"
            className="btn"
            data-testid="uc-add-var"
            onClick={() => append({ kind: 'var', name: `值${varCount + 1}`, type: 'u8', le: true, def: '0' })}
          >
            {pick('＋变量字段', '+ Variable')}
          </button>
          <button type="button" className="btn" onClick={() => append({ kind: 'len' })}>
            {pick('＋长度段', '+ Length')}
          </button>
          <button type="button" className="btn" onClick={() => append({ kind: 'check', algo: 'sum8', be: false })}>
            {pick('＋校验段', '+ Checksum')}
          </button>
        </div>
        <div className="uc-sub">{pick('示例预览（用默认值试组一帧）', 'Preview (one frame from the defaults)')}</div>
        <div className="qk-preview" data-testid="uc-preview">
          {preview ? <FrameParts parts={preview.parts} /> : <div className="qk-preview-error">{previewError}</div>}
        </div>
        {error && (
          <div className="qk-error" data-testid="uc-error">
            {error}
          </div>
        )}
        <div className="qk-row uc-foot">
          <button type="button" className="btn" onClick={onClose}>
            {pick('取消', 'Cancel')}
          </button>
          <button type="button" className="btn primary" data-testid="uc-save" onClick={save}>
            {pick('保存', 'Save')}
          </button>
        </div>
      </div>
    </div>
  );
}

function SegmentInputs({ seg, onPatch }: { seg: CodecSegment; onPatch(p: Partial<CodecSegment>): void }) {
  switch (seg.kind) {
    case 'fixed':
      return (
        <>
          <input
            className="input"
            style={{ width: 90 }}
            placeholder={pick('名称，如：帧头', 'Name, e.g. header')}
            value={seg.label}
            onChange={(e) => onPatch({ label: e.target.value })}
          />
          <input
            className="input mono"
            style={{ width: 150 }}
            placeholder={pick('HEX，如：AA 55', 'HEX, e.g. AA 55')}
            value={seg.bytes}
            onChange={(e) => onPatch({ bytes: e.target.value })}
          />
        </>
      );
    case 'var':
      return (
        <>
          <input
            className="input"
            style={{ width: 90 }}
            data-testid="uc-var-name"
            placeholder={pick('字段名', 'Field name')}
            value={seg.name}
            onChange={(e) => onPatch({ name: e.target.value })}
          />
          <select className="input" style={{ width: 150 }} value={seg.type} onChange={(e) => onPatch({ type: e.target.value as VarType })}>
            {VAR_TYPES.map((t) => (
              <option key={t.type} value={t.type}>
                {t.label}
              </option>
            ))}
          </select>
          <select
            className="input"
            style={{ width: 84 }}
            title={pick(
              '字节序：小端=低字节在前（常见），大端=高字节在前',
              'Byte order: little = low byte first (common), big = high byte first',
            )}
            value={seg.le ? 'le' : 'be'}
            onChange={(e) => onPatch({ le: e.target.value === 'le' })}
          >
            <option value="le">{pick('小端', 'Little')}</option>
            <option value="be">{pick('大端', 'Big')}</option>
          </select>
          <input
            className="input"
            style={{ width: 80 }}
            data-testid="uc-var-def"
            placeholder={pick('默认值', 'Default')}
            value={seg.def ?? ''}
            onChange={(e) => onPatch({ def: e.target.value })}
          />
        </>
      );
    case 'len':
      return (
        <span className="qk-hint">
          {pick(
            '自动 = 本段之后到帧尾（不含校验）的字节数，U8',
            'Automatic: the bytes after this segment to the frame end (checksum excluded), U8',
          )}
        </span>
      );
    case 'check':
      return (
        <>
          <select
            className="input"
            style={{ width: 200 }}
            value={seg.algo}
            onChange={(e) => onPatch({ algo: e.target.value as CheckAlgo })}
          >
            {CHECK_ALGOS.map((a) => (
              <option key={a.algo} value={a.algo}>
                {a.label}
              </option>
            ))}
          </select>
          <select
            className="input"
            style={{ width: 110 }}
            title={pick('校验字节顺序（SUM8/XOR8/匿名SC+AC 不受影响）', 'Checksum byte order (SUM8/XOR8/ANO SC+AC unaffected)')}
            value={seg.be ? 'be' : 'le'}
            onChange={(e) => onPatch({ be: e.target.value === 'be' })}
          >
            <option value="le">{pick('低字节在前', 'Low byte first')}</option>
            <option value="be">{pick('高字节在前', 'High byte first')}</option>
          </select>
          <span className="qk-hint">{pick('计算范围：帧头到本段之前', 'Covers: frame start up to this segment')}</span>
        </>
      );
  }
}
