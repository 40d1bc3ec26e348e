// The new-protocol dialog (a single blank protocol, a cluster of frame types,
// or an adaptive text frame) and the one-line rename prompt.
import { useEffect, useRef, useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { csvElementLabel } from '../common/formHelpers';
import { CSV_DEFAULT_ELEMENT, CSV_ELEMENT_TYPES } from '../common/ruleNames';
import './templates.css';

export type NewProtocolMode = 'single' | 'cluster' | 'csv';

export interface NewProtocolResult {
  mode: NewProtocolMode;
  name: string;
  len: number;
  count: number;
  delim: string;
  elemType: string;
  lineEnd: string;
}

const leadingInt = (text: string): number => parseInt(String(text).trim(), 10);
const within = (v: number, lo: number, hi: number) => Number.isInteger(v) && v >= lo && v <= hi;

export interface NewProtocolForm {
  mode: NewProtocolMode;
  name: string;
  len: string;
  count: string;
  delim: string;
}

/** The frame length counts in every mode, even where its box is not shown. */
export function newProtocolValid(f: NewProtocolForm): boolean {
  if (!within(leadingInt(f.len), 2, 512)) return false;
  if (f.mode === 'cluster' && !within(leadingInt(f.count), 1, 64)) return false;
  if (f.mode === 'csv' && !f.delim) return false;
  return true;
}

const MODES: readonly { mode: NewProtocolMode; zh: string; en: string; color: string }[] = [
  { mode: 'single', zh: '单协议', en: 'Single', color: '#4e9cef' },
  { mode: 'cluster', zh: '协议簇', en: 'Cluster', color: '#bc8cff' },
  { mode: 'csv', zh: '自适应文本帧', en: 'Adaptive text', color: '#39c5cf' },
];

const LINE_ENDS: readonly { value: string; label: string }[] = [
  { value: 'LF', label: 'LF \\n (0x0A)' },
  { value: 'CRLF', label: 'CRLF \\r\\n' },
  { value: 'CR', label: 'CR \\r' },
  { value: 'TAB', label: 'TAB \\t' },
];

export function NewProtocolDialog(props: { onOk: (r: NewProtocolResult) => void; onCancel: () => void }) {
  useLocale();
  const [mode, setMode] = useState<NewProtocolMode>('single');
  const [name, setName] = useState(() => pick('协议簇 1', 'Protocol cluster 1'));
  const [len, setLen] = useState('16');
  const [count, setCount] = useState('4');
  const [delim, setDelim] = useState(',');
  const [elemType, setElemType] = useState(CSV_DEFAULT_ELEMENT);
  const [lineEnd, setLineEnd] = useState('LF');
  const valid = newProtocolValid({ mode, name, len, count, delim });

  const ok = () => {
    if (!valid) return;
    props.onOk({
      mode,
      name: name.trim() || '协议簇',
      len: leadingInt(len),
      count: leadingInt(count),
      delim,
      elemType,
      lineEnd,
    });
  };
  const keys = (e: React.KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Enter') ok();
  };

  const hint =
    mode === 'single'
      ? pick(
          '空画布按此长度铺格子：可框选定义字段，再用属性面板搭截帧方式。',
          'An empty canvas of this many cells: select bytes to define fields, then set the framing in the properties panel.',
        )
      : mode === 'cluster'
        ? pick(
            '创建多条独立帧型并归组：一个页签/一行一键展开；每条帧型可右键复制/粘贴、独立启停或删除。',
            'Several independent frame types in one group, expanded from one row; each can be copied, pasted, switched or deleted from its right-click menu.',
          )
        : pick(
            '分隔浮点文本：按分隔符自适应切分为 通道1…通道N（随每帧段数动态变化，上限 64），每个通道可单独看值/开曲线/供脚本引用。',
            'Delimited number text: split at the delimiter into channel 1…N (as many as each frame carries, up to 64); each channel has its own value, curve and script name.',
          );

  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && props.onCancel()}>
      <div className="modal npd" role="dialog" aria-label={pick('新建协议', 'New protocol')} data-testid="new-protocol">
        <div className="npd-head">{pick('新建协议', 'New protocol')}</div>
        <div className="npd-sub">{pick('单协议 / 协议簇 / 自适应文本帧', 'single / cluster / adaptive text frame')}</div>
        <div className="npd-body">
          <div className="npd-row">
            <label>{pick('类型', 'Type')}</label>
            <div className="npd-types">
              {MODES.map((m) => (
                <button
                  key={m.mode}
                  className={`npd-type${mode === m.mode ? ' on' : ''}`}
                  data-mode={m.mode}
                  style={mode === m.mode ? { background: m.color, borderColor: m.color } : { borderColor: m.color }}
                  onClick={() => setMode(m.mode)}
                >
                  {pick(m.zh, m.en)}
                </button>
              ))}
            </div>
          </div>
          {mode === 'cluster' && (
            <div className="npd-row">
              <label>{pick('簇名称', 'Cluster name')}</label>
              <input
                className="input"
                data-testid="npd-name"
                value={name}
                placeholder={pick('如 匿名 V8', 'e.g. Anonymous V8')}
                onChange={(e) => setName(e.target.value)}
                onKeyDown={keys}
              />
            </div>
          )}
          {mode === 'single' && (
            <div className="npd-row">
              <label>{pick('帧长度', 'Frame length')}</label>
              <input
                className="input"
                data-testid="npd-len"
                inputMode="numeric"
                autoFocus
                value={len}
                onChange={(e) => setLen(e.target.value)}
                onKeyDown={keys}
              />
            </div>
          )}
          {mode === 'cluster' && (
            <div className="npd-row">
              <label>{pick('帧型条数', 'Frame types')}</label>
              <input
                className="input"
                data-testid="npd-count"
                inputMode="numeric"
                autoFocus
                value={count}
                onChange={(e) => setCount(e.target.value)}
                onKeyDown={keys}
              />
              <span className="hint">{pick('1–64 种帧型', '1–64 frame types')}</span>
            </div>
          )}
          {mode === 'csv' && (
            <>
              <div className="npd-row">
                <label>{pick('分隔符', 'Delimiter')}</label>
                <input
                  className="input"
                  data-testid="npd-delim"
                  autoFocus
                  value={delim}
                  placeholder={pick('如 , 或 \\t 或 ;', 'e.g. , or \\t or ;')}
                  onChange={(e) => setDelim(e.target.value)}
                  onKeyDown={keys}
                />
              </div>
              <div className="npd-row">
                <label>{pick('元素类型', 'Element type')}</label>
                <select className="input" value={elemType} onChange={(e) => setElemType(e.target.value)}>
                  {CSV_ELEMENT_TYPES.map((t) => (
                    <option key={t} value={t}>
                      {csvElementLabel(t)}
                    </option>
                  ))}
                </select>
              </div>
              <div className="npd-row">
                <label>{pick('行尾', 'Line end')}</label>
                <select className="input" value={lineEnd} onChange={(e) => setLineEnd(e.target.value)}>
                  {LINE_ENDS.map((l) => (
                    <option key={l.value} value={l.value}>
                      {l.label}
                    </option>
                  ))}
                </select>
              </div>
            </>
          )}
          <div className="npd-hint">{hint}</div>
        </div>
        <div className="npd-foot">
          <button className="btn" onClick={props.onCancel}>
            {pick('取消', 'Cancel')}
          </button>
          <button className="btn primary" data-testid="npd-create" disabled={!valid} onClick={ok}>
            {pick('创建', 'Create')}
            {mode === 'cluster' ? pick('协议簇', ' cluster') : mode === 'csv' ? pick('自适应帧', ' adaptive frame') : ''}
          </button>
        </div>
      </div>
    </div>
  );
}

export function RenameDialog(props: { title: string; init: string; onOk: (name: string) => void; onCancel: () => void }) {
  useLocale();
  const [text, setText] = useState(props.init);
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    box.current?.focus();
  }, []);
  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && props.onCancel()}>
      <div className="modal rename" role="dialog" aria-label={props.title} data-testid="rename-dialog">
        <div className="npd-head">{props.title}</div>
        <div className="npd-body">
          <div className="npd-row">
            <label>{pick('名称', 'Name')}</label>
            <input
              ref={box}
              className="input"
              style={{ flex: 1 }}
              data-testid="rename-input"
              placeholder={pick('名称', 'Name')}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </div>
        </div>
        <div className="npd-foot">
          <button className="btn" onClick={props.onCancel}>
            {pick('取消', 'Cancel')}
          </button>
          <button className="btn primary" data-testid="rename-ok" onClick={() => props.onOk(text.trim() || props.init)}>
            {pick('确定', 'OK')}
          </button>
        </div>
      </div>
    </div>
  );
}
