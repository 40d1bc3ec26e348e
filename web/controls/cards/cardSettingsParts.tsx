// The rows and small inputs the card settings sections are made of.
import type { ReactNode } from 'react';
import { CONDITION_OPS, type Card } from './controlPages';

/** What every section of the card settings gets: the card and the writer of its changes. */
export interface SectionProps {
  card: Card;
  set: (patch: Partial<Card>) => void;
}

const OP_SIGNS: Record<string, string> = { gt: '>', ge: '≥', lt: '<', le: '≤', eq: '==', ne: '!=' };

export function Row(props: { label?: string; children: ReactNode; testId?: string }) {
  return (
    <div className="csd-row" data-testid={props.testId}>
      {props.label !== undefined && <label>{props.label}</label>}
      {props.children}
    </div>
  );
}

/** A yes-or-no card setting: the box, then its label. */
export function CheckInput(props: { checked: boolean | undefined; onCommit: (on: boolean) => void; label: string; title?: string }) {
  return (
    <label className="chk" title={props.title}>
      <input type="checkbox" checked={!!props.checked} onChange={(e) => props.onCommit(e.target.checked)} /> {props.label}
    </label>
  );
}

export function OpSelect(props: { value: string | undefined; onCommit: (op: string) => void; testId?: string }) {
  return (
    <select className="input" data-testid={props.testId} value={props.value ?? 'gt'} onChange={(e) => props.onCommit(e.target.value)}>
      {CONDITION_OPS.map((op) => (
        <option key={op} value={op}>
          {OP_SIGNS[op]}
        </option>
      ))}
    </select>
  );
}

export function ColorInput(props: { value: string | undefined; onCommit: (c: string) => void; title: string }) {
  return <input type="color" title={props.title} value={props.value || '#3fb950'} onChange={(e) => props.onCommit(e.target.value)} />;
}
