// Small form controls and text helpers shared by the template editors and the
// settings dialogs: committed-on-Enter inputs, hex byte lists, help marks,
// collapsible sections, and the way decoded values are written.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { CHECKSUM_NAMES, CSV_DEFAULT_ELEMENT, type ChecksumName } from './ruleNames';

export const fieldTypeLabel = (t: string): string => (t === 'csv' ? pick('csv·自适应分隔', 'csv·auto-split') : t);

/** A csv element type as the dialogs offer it: the default as a plain decimal. */
export const csvElementLabel = (t: string): string => (t === CSV_DEFAULT_ELEMENT ? pick('float（小数）', 'float (decimal)') : t);

export interface Labelled {
  key: string;
  zh: string;
  en: string;
}

export const FIELD_ROLES: readonly Labelled[] = Object.freeze([
  { key: 'header', zh: '帧头', en: 'Header' },
  { key: 'addr', zh: '目标地址', en: 'Address' },
  { key: 'id', zh: '功能码', en: 'Command ID' },
  { key: 'length', zh: '数据长度', en: 'Length' },
  { key: 'seq', zh: '序号', en: 'Seq' },
  { key: 'payload', zh: '数据载荷', en: 'Payload' },
  { key: 'data', zh: '数据内容', en: 'Data' },
  { key: 'checksum', zh: '和校验', en: 'Checksum' },
  { key: 'checksum2', zh: '附加校验', en: 'Checksum2' },
  { key: 'footer', zh: '帧尾', en: 'Footer' },
]);

/** The checksums' labels: a name added to CHECKSUM_NAMES does not compile until it has one. */
const CHECKSUM_LABELS: Readonly<Record<ChecksumName, { zh: string; en: string }>> = {
  sum8: { zh: '累加和 Sum8', en: 'Sum8' },
  sumadd: { zh: '双重累加 Sum+Add (匿名V7)', en: 'Sum+Add (AnoV7)' },
  xor8: { zh: '异或 XOR8', en: 'XOR8' },
  crc16_modbus: { zh: 'CRC16 Modbus', en: 'CRC16 Modbus' },
  crc16_ccitt: { zh: 'CRC16 CCITT-FALSE', en: 'CRC16 CCITT-FALSE' },
  crc32: { zh: 'CRC32', en: 'CRC32' },
  none: { zh: '无校验', en: 'None' },
};

/** Every checksum the parser accepts, labelled, in the editor's order. */
export const CHECKSUM_ALGOS: readonly Labelled[] = Object.freeze(CHECKSUM_NAMES.map((key) => ({ key, ...CHECKSUM_LABELS[key] })));

export const labelOf = (l: Labelled): string => pick(l.zh, l.en);

// ---- texts --------------------------------------------------------------------

/** Bytes from "AA 55", "0xAA,0x55", "aa；55" or "A 5"; null when any token is not one or two hex digits. */
export function parseHexBytes(text: string): number[] | null {
  const s = String(text).trim().replace(/，/g, ',').replace(/；/g, ';');
  if (!s) return [];
  const out: number[] = [];
  for (const raw of s.split(/[\s,;]+/)) {
    if (!raw) continue;
    const tok = raw.replace(/^0x/i, '');
    if (!/^[0-9a-fA-F]{1,2}$/.test(tok)) return null;
    out.push(parseInt(tok, 16));
  }
  return out;
}

export function formatHexBytes(bytes: readonly number[] | null | undefined): string {
  return (bytes ?? []).map((b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

/** The number a box's text stands for: a comma serves as the decimal point, trailing text is ignored. */
export function readNumberText(text: string): number | null {
  const m = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(String(text).replace(',', '.'));
  if (!m) return null;
  const v = Number(m[0]);
  return Number.isFinite(v) ? v : null;
}

/** A decoded value with the given decimals; very large and very small values in exponent form. */
export function formatFieldValue(x: unknown, decimals: number): string {
  if (typeof x !== 'number' || !Number.isFinite(x)) return '--';
  const d = Math.max(0, Math.min(20, Math.floor(decimals) || 0));
  const abs = Math.abs(x);
  if (x !== 0 && (abs >= 1e12 || abs < 1e-6)) return x.toExponential(Math.min(d, 4));
  return x.toFixed(d);
}

export function stripCopyMark(name: string): string {
  return String(name ?? '').replace(/\s*\(副本\)\s*$/, '');
}

// ---- controls -----------------------------------------------------------------

/**
 * A text box that calls commit on Enter or when it loses the focus, with what
 * was typed since it last showed the owner's value. It shows the owner's value
 * again at once: a copy of it kept in the box would be a step behind the owner
 * until an effect caught up, and a blur in between would commit that old value.
 */
export function useCommittedText(shown: string, commit: (text: string) => void) {
  // null while the box shows the owner's value
  const [draft, setDraft] = useState<string | null>(null);
  const finish = () => {
    if (draft === null) return;
    setDraft(null);
    commit(draft);
  };
  return {
    value: draft ?? shown,
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => setDraft(e.target.value),
    onBlur: finish,
    onKeyDown: (e: React.KeyboardEvent<HTMLInputElement>) => {
      if (e.key === 'Enter') finish();
    },
  };
}

const growWidth = (width: number | undefined, base: number, min: number): React.CSSProperties =>
  width !== undefined ? { width } : { flex: `1 1 ${base}px`, minWidth: min, width: base };

export function NumberInput(props: { value: number; onCommit: (v: number) => void; width?: number; title?: string; testId?: string }) {
  const shown = String(props.value);
  // a value the owner clamps back to the shown one shows the shown one again
  const input = useCommittedText(shown, (text) => {
    const v = readNumberText(text);
    if (v !== null) props.onCommit(v);
  });
  return <input className="input num" style={growWidth(props.width, 90, 56)} title={props.title} data-testid={props.testId} {...input} />;
}

export function TextInput(props: { value: string; onCommit: (v: string) => void; width?: number; placeholder?: string; testId?: string }) {
  const input = useCommittedText(props.value, (text) => {
    if (text !== props.value) props.onCommit(text);
  });
  return (
    <input
      className="input"
      style={growWidth(props.width, 110, 70)}
      placeholder={props.placeholder}
      data-testid={props.testId}
      {...input}
    />
  );
}

export function HexBytesInput(props: {
  value: readonly number[] | null | undefined;
  onCommit: (bytes: number[]) => void;
  title?: string;
  allowEmpty?: boolean;
  placeholder?: string;
  testId?: string;
}) {
  const shown = formatHexBytes(props.value);
  const [bad, setBad] = useState(false);
  useEffect(() => {
    setBad(false);
  }, [shown]);
  const input = useCommittedText(shown, (text) => {
    const bytes = parseHexBytes(text);
    if (bytes && (bytes.length || props.allowEmpty)) props.onCommit(bytes);
    else setBad(true);
  });
  return (
    <input
      className={`input hexbytes${bad ? ' bad' : ''}`}
      style={{ width: 130 }}
      title={props.title}
      placeholder={props.placeholder}
      data-testid={props.testId}
      onFocus={() => setBad(false)}
      {...input}
    />
  );
}

/** A "?" mark with its text in a bubble above it while hovered (below when there is no room). */
export function HelpHint({ text }: { text: string }) {
  const mark = useRef<HTMLSpanElement>(null);
  const bubble = useRef<HTMLSpanElement>(null);
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  useEffect(() => {
    if (!open || !mark.current || !bubble.current) return;
    const m = mark.current.getBoundingClientRect();
    const b = bubble.current.getBoundingClientRect();
    const left = Math.max(8, Math.min(m.left + m.width / 2 - b.width / 2, window.innerWidth - 8 - b.width));
    let top = m.top - 8 - b.height;
    if (top < 8) top = m.bottom + 8;
    setAt({ left, top });
  }, [open]);
  return (
    <span
      ref={mark}
      className="help-hint"
      aria-label={text}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => {
        setOpen(false);
        setAt(null);
      }}
    >
      ?
      {open && (
        <span ref={bubble} className="help-bubble" style={at ? { left: at.left, top: at.top } : { left: -9999, top: -9999 }}>
          {text}
        </span>
      )}
    </span>
  );
}

export function CollapsibleSection(props: { title: string; tip?: string; defaultOpen?: boolean; children?: ReactNode; testId?: string }) {
  useLocale();
  const [open, setOpen] = useState(props.defaultOpen ?? true);
  return (
    <div className="modal-section" data-testid={props.testId}>
      <button
        type="button"
        className="modal-section-head"
        title={open ? pick('折叠', 'Collapse') : pick('展开', 'Expand')}
        onClick={() => setOpen(!open)}
      >
        <span className="modal-section-arrow">{open ? '▾' : '▸'}</span>
        <span>{props.title}</span>
        {props.tip && (
          <span className="modal-section-tip" onPointerDown={(e) => e.stopPropagation()} onClick={(e) => e.stopPropagation()}>
            <HelpHint text={props.tip} />
          </span>
        )}
      </button>
      {open && <div className="modal-section-body">{props.children}</div>}
    </div>
  );
}
