// The built-in manual: renders the manual's texts (fixed Chinese, whatever the
// interface language) as React elements. It keeps nothing but the open tab.
import { useState, type ReactNode } from 'react';
import { DialogFrame, HelpMark } from '../shell/ui/dialogKit';
import type { HelpBlock, HelpInline, HelpManual, HelpSection, HelpTab, HelpText } from '../shell/i18n/helpManual';
import { HELP_MANUAL_ZH } from '../shell/i18n/helpManual.zh';
import '../shell/settings/settings.css';

const MANUAL: HelpManual = HELP_MANUAL_ZH;

function Inline({ run }: { run: HelpInline }) {
  if (typeof run === 'string') return run;
  if ('b' in run) return <b>{run.b}</b>;
  if ('code' in run) return <code>{run.code}</code>;
  return <kbd>{run.kbd}</kbd>;
}

function Text({ text }: { text: HelpText }) {
  if (typeof text === 'string') return text;
  return text.map((run, i) => <Inline key={i} run={run} />);
}

function Section(props: { title: string; hint?: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <div className="help-sec" data-open={open ? 'true' : 'false'}>
      <button className="help-sec-head" title={open ? MANUAL.foldText : MANUAL.unfoldText} onClick={() => setOpen((v) => !v)}>
        <span className="help-arrow">{open ? '▾' : '▸'}</span>
        <span className="help-sec-title">{props.title}</span>
        {props.hint && <HelpMark tip={props.hint} />}
      </button>
      {open && <div className="help-sec-body">{props.children}</div>}
    </div>
  );
}

function Table(props: { head?: readonly [string, string]; rows: readonly (readonly [HelpText, HelpText])[] }) {
  return (
    <table>
      {props.head && (
        <thead>
          <tr>
            <th>{props.head[0]}</th>
            <th>{props.head[1]}</th>
          </tr>
        </thead>
      )}
      <tbody>
        {props.rows.map(([a, b], i) => (
          <tr key={i}>
            <td>
              <Text text={a} />
            </td>
            <td>
              <Text text={b} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const Code = ({ children }: { children: string }) => (
  <pre>
    <code>{children}</code>
  </pre>
);

function Block({ block }: { block: HelpBlock }) {
  switch (block.kind) {
    case 'p':
      return (
        <p>
          <Text text={block.text} />
        </p>
      );
    case 'ol':
    case 'ul': {
      const items = block.items.map((item, i) => (
        <li key={i}>
          <Text text={item} />
        </li>
      ));
      return block.kind === 'ol' ? <ol>{items}</ol> : <ul>{items}</ul>;
    }
    case 'table':
      return <Table head={block.head} rows={block.rows} />;
    case 'code':
      return <Code>{block.text}</Code>;
  }
}

function TabBody({ tab }: { tab: HelpTab }) {
  return (
    <>
      {tab.lead !== undefined && (
        <p className="help-lead">
          <Text text={tab.lead} />
        </p>
      )}
      {tab.sections.map((s: HelpSection, i) => (
        <Section key={i} title={s.title} hint={s.hint}>
          {s.blocks.map((b, j) => (
            <Block key={j} block={b} />
          ))}
        </Section>
      ))}
    </>
  );
}

export function HelpDialog(props: { onClose: () => void }) {
  const [tab, setTab] = useState<string>(MANUAL.tabs[0].key);
  const shown = MANUAL.tabs.find((x) => x.key === tab) ?? MANUAL.tabs[0];
  return (
    <DialogFrame
      title={MANUAL.title}
      tabs={MANUAL.tabs.map((x) => ({ key: x.key, label: x.label }))}
      tab={tab}
      onTab={setTab}
      onClose={props.onClose}
      doneText={MANUAL.doneText}
      contentClass="help-content"
      testId="help-dialog"
    >
      {/* keyed by tab: sections open again whenever a tab is shown */}
      <div key={tab}>
        <TabBody tab={shown} />
      </div>
    </DialogFrame>
  );
}
