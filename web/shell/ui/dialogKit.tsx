// The pieces the settings and help dialogs are built from: the frame with its
// tab column, rows with a help mark, switches, segmented choices and bounded number fields.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export function clampNumber(v: string, min: number, max: number, round: boolean): number | null {
  if (v.trim() === '') return null;
  const n = Number(v);
  if (!Number.isFinite(n)) return null;
  const r = round ? Math.round(n) : n;
  return Math.min(max, Math.max(min, r));
}

export function EyeIcon({ crossed }: { crossed: boolean }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden>
      <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
      {crossed && <path d="M4 4l16 16" />}
    </svg>
  );
}

/** A "?" mark whose tip shows in a bubble while hovered. */
export function HelpMark({ tip }: { tip: string }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  return (
    <span
      className="help-mark"
      aria-label={tip}
      onMouseEnter={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        const z = parseFloat(document.documentElement.style.getPropertyValue('zoom')) / 100 || 1;
        setAt({ x: Math.min(r.left / z, window.innerWidth / z - 310), y: r.bottom / z + 6 });
      }}
      onMouseLeave={() => setAt(null)}
    >
      ?
      {at && (
        <span className="help-bubble" style={{ left: Math.max(4, at.x), top: at.y }}>
          {tip}
        </span>
      )}
    </span>
  );
}

export interface DialogTab {
  key: string;
  label: string;
}

/** The frame both dialogs share: mask, modal, tab column and content area. */
export function DialogFrame(props: {
  title: string;
  tabs: DialogTab[];
  tab: string;
  onTab: (key: string) => void;
  onClose: () => void;
  doneText: string;
  contentClass?: string;
  testId: string;
  children: ReactNode;
}) {
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    body.current?.scrollTo?.(0, 0);
  }, [props.tab]);
  return (
    <div
      className="modal-mask"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div className="modal set-dialog" role="dialog" aria-label={props.title} data-testid={props.testId} data-tab={props.tab}>
        <div className="set-head">{props.title}</div>
        <div className="set-main">
          <div className="set-tabs" role="tablist">
            {props.tabs.map((x) => (
              <button
                key={x.key}
                role="tab"
                aria-selected={x.key === props.tab}
                className={`set-tab${x.key === props.tab ? ' on' : ''}`}
                data-tab={x.key}
                onClick={() => props.onTab(x.key)}
              >
                {x.label}
              </button>
            ))}
          </div>
          <div ref={body} className={`set-body${props.contentClass ? ' ' + props.contentClass : ''}`} role="tabpanel">
            {props.children}
          </div>
        </div>
        <div className="set-foot">
          <button className="btn primary" data-testid="dialog-done" onClick={props.onClose}>
            {props.doneText}
          </button>
        </div>
      </div>
    </div>
  );
}

export function Row(props: { label: string; tip?: string; children: ReactNode; testId?: string }) {
  return (
    <div className="set-row" data-testid={props.testId}>
      <label>
        {props.label}
        {props.tip && <HelpMark tip={props.tip} />}
      </label>
      <div className="set-ctl">{props.children}</div>
    </div>
  );
}

export function Switch(props: { on: boolean; onChange: (v: boolean) => void; testId?: string; title?: string }) {
  return (
    <button
      role="switch"
      aria-checked={props.on}
      className={`set-switch${props.on ? ' on' : ''}`}
      data-testid={props.testId}
      title={props.title}
      onClick={() => props.onChange(!props.on)}
    />
  );
}

export function Seg<T extends string | number>(props: {
  items: readonly T[];
  value: T;
  label: (v: T) => string;
  onPick: (v: T) => void;
  testId?: string;
}) {
  return (
    <div className="set-seg" data-testid={props.testId}>
      {props.items.map((v) => (
        <button key={String(v)} className={v === props.value ? 'on' : ''} data-value={String(v)} onClick={() => props.onPick(v)}>
          {props.label(v)}
        </button>
      ))}
    </div>
  );
}

/** A number field that stores only readable values, bounded. */
export function NumberField(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  round: boolean;
  onStore: (v: number) => void;
  testId?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      className="input num"
      type="number"
      min={props.min}
      max={props.max}
      step={props.step ?? 1}
      data-testid={props.testId}
      value={draft ?? String(props.value)}
      onChange={(e) => {
        setDraft(e.target.value);
        const n = clampNumber(e.target.value, props.min, props.max, props.round);
        if (n !== null) props.onStore(n);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}
