// The frame canvas's header/footer dialog: the bytes as hex text, one byte
// more or less, and the text following the rules store while it is open
// (an undo or an edit elsewhere shows at once).
import { useEffect, useRef, useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { formatHexBytes, parseHexBytes } from '../common/formHelpers';
import { findTemplate, subscribeRules } from '../templates/rulesStore';
import { CanvasDialogFrame } from './CanvasDialogFrame';

export interface BoundaryDialogRecord {
  kind: 'hdr' | 'ftr';
  tplId: string;
  tplName: string;
  bytes: number[];
}

const sameBytes = (a: readonly number[] | null, b: readonly number[]) =>
  a !== null && a.length === b.length && a.every((v, i) => v === b[i]);

function storedBytes(rec: BoundaryDialogRecord): number[] | null {
  const t = findTemplate(rec.tplId);
  if (!t) return null;
  const b = rec.kind === 'hdr' ? t.boundary.headerBytes : t.boundary.footerBytes;
  return Array.isArray(b) ? b : [];
}

export function BoundaryBytesDialog(props: { rec: BoundaryDialogRecord; onSave: (bytes: number[]) => void; onCancel: () => void }) {
  useLocale();
  const { rec } = props;
  const hdr = rec.kind === 'hdr';
  const title = hdr ? pick('编辑帧头', 'Edit header') : pick('编辑帧尾', 'Edit footer');
  const [text, setText] = useState(() => formatHexBytes(rec.bytes));
  const [err, setErr] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  const textRef = useRef(text);
  textRef.current = text;
  useEffect(() => {
    box.current?.focus();
  }, []);

  useEffect(
    () =>
      subscribeRules(() => {
        const now = storedBytes(rec);
        if (now && !sameBytes(parseHexBytes(textRef.current), now)) setText(formatHexBytes(now));
      }),
    [rec],
  );

  const parsed = parseHexBytes(text);
  const rewrite = (bytes: number[]) => {
    setText(formatHexBytes(bytes));
    setErr(false);
  };
  const save = () => {
    if (parsed === null) setErr(true);
    else props.onSave(parsed);
  };

  return (
    <CanvasDialogFrame
      testId="boundary-dialog"
      label={title}
      onCancel={props.onCancel}
      onKeyDown={(e) => e.stopPropagation()}
      head={
        <>
          <div className="fc-dlg-title">{title}</div>
          <div className="fc-dlg-sub">
            {rec.tplName} · {pick('十六进制字节序列', 'hex byte sequence')}
          </div>
        </>
      }
      foot={
        <>
          <button
            type="button"
            className="btn"
            data-testid="bb-clear"
            onClick={() => {
              setText('');
              setErr(false);
            }}
          >
            {pick('清空', 'Clear')}
          </button>
          <span className="fc-spacer" />
          <button type="button" className="btn" onClick={props.onCancel}>
            {pick('取消', 'Cancel')}
          </button>
          <button type="button" className="btn primary" data-testid="bb-save" onClick={save}>
            {pick('保存生效', 'Save')}
          </button>
        </>
      }
    >
      <input
        ref={box}
        className="input fc-dlg-wide fc-mono"
        data-testid="bb-text"
        value={text}
        placeholder={hdr ? pick('如 AA 55', 'e.g. AA 55') : pick('如 0D 0A 或 2C', 'e.g. 0D 0A or 2C')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && save()}
      />
      <div className={`fc-dlg-info${parsed === null ? ' bad' : ''}`} data-testid="bb-info">
        {parsed === null
          ? pick('解析失败', 'Parse failed')
          : pick(`当前 ${parsed.length} 字节 · 空格/逗号分隔`, `${parsed.length} bytes now · space/comma separated`)}
      </div>
      <div className="fc-dlg-row">
        <button
          type="button"
          className="btn"
          data-testid="bb-minus"
          title={pick('去掉末尾一个字节', 'Remove the last byte')}
          disabled={parsed === null || parsed.length === 0}
          onClick={() => parsed && rewrite(parsed.slice(0, -1))}
        >
          {pick('−1 字节', '−1 byte')}
        </button>
        <button
          type="button"
          className="btn"
          data-testid="bb-plus"
          title={pick('末尾追加一个 00 字节', 'Append a 00 byte')}
          disabled={parsed === null}
          onClick={() => parsed && rewrite([...parsed, 0])}
        >
          {pick('+1 字节', '+1 byte')}
        </button>
      </div>
      <div className="fc-dlg-soft">
        {hdr
          ? pick(
              '帧头可为空（从首字节直接收集）；无需帧头的帧请在属性面板将模式改为「固定帧尾」。',
              'The header may be empty (frames are collected from the first byte); for frames without a header switch the mode to "footer" in the properties panel.',
            )
          : pick(
              '帧尾字节为空时，该模板将被引擎以「缺少帧尾字节」拒绝，需在属性面板补充帧尾或换用「长度字段」成帧方式。',
              'With no footer bytes the engine refuses this template ("missing footer bytes"); add footer bytes in the properties panel or switch to length-field framing.',
            )}
      </div>
      {err ? (
        <div className="fc-dlg-warn" data-testid="bb-err">
          {pick('输入无效：仅接受 0–255 的十六进制字节，如 AA 55 0C', 'Invalid input: only hex bytes 0–255, e.g. AA 55 0C')}
        </div>
      ) : null}
    </CanvasDialogFrame>
  );
}
