// The rows the properties editor is made of: a label (optionally with a help
// hint) beside its controls, and a template's or field's colour dot.
import { HelpHint } from '../common/formHelpers';

export function Row(props: { label: React.ReactNode; children: React.ReactNode; title?: string }) {
  return (
    <div className="prop-row" title={props.title}>
      <label>{props.label}</label>
      <div className="prop-ctl">{props.children}</div>
    </div>
  );
}

/** A label followed by its help hint. */
export function HintLabel({ text, hint }: { text: string; hint: string }) {
  return (
    <>
      {text}
      <HelpHint text={hint} />
    </>
  );
}

export function Dot({ color }: { color: string }) {
  return <span className="tpl-dot" style={{ background: color }} />;
}
