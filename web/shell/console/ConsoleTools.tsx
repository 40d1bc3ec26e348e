// The console's tool row: how the log is shown, pause and clear, and recording.
import { translate } from '../i18n';
import { ChoiceSelect } from '../ui/ChoiceSelect';
import { MODES, type Mode } from './ConsoleSendBar';

export interface ViewOptions {
  mode: Mode;
  timestamps: boolean;
  wrap: boolean;
  showRx: boolean;
  showTx: boolean;
}

function ToolCheck(props: { testId: string; label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="chk">
      <input type="checkbox" data-testid={props.testId} checked={props.on} onChange={(e) => props.onChange(e.target.checked)} />
      {props.label}
    </label>
  );
}

function PauseIcon({ frozen }: { frozen: boolean }) {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      {frozen ? <path d="M3 2l7 4-7 4z" fill="currentColor" /> : <path d="M3 2h2v8H3zM7 2h2v8H7z" fill="currentColor" />}
    </svg>
  );
}

export function ConsoleTools(props: {
  options: ViewOptions;
  onOptions: (patch: Partial<ViewOptions>) => void;
  frozen: boolean;
  onPause: () => void;
  onClear: () => void;
  recording: boolean;
  onRecord: () => void;
}) {
  const { options: o, onOptions } = props;
  return (
    <div className="console-tools">
      <ChoiceSelect testId="con-mode" title={translate('con.mode')} value={o.mode} choices={MODES} onPick={(mode) => onOptions({ mode })} />
      <ToolCheck testId="con-ts" label={translate('con.ts')} on={o.timestamps} onChange={(timestamps) => onOptions({ timestamps })} />
      <ToolCheck testId="con-wrap" label={translate('con.wrap')} on={o.wrap} onChange={(wrap) => onOptions({ wrap })} />
      <ToolCheck testId="con-rx" label={translate('con.showRx')} on={o.showRx} onChange={(showRx) => onOptions({ showRx })} />
      <ToolCheck testId="con-tx" label={translate('con.showTx')} on={o.showTx} onChange={(showTx) => onOptions({ showTx })} />
      <button
        type="button"
        className={`icon-btn${props.frozen ? ' warn' : ''}`}
        data-testid="con-pause"
        title={translate(props.frozen ? 'con.resume' : 'con.pause')}
        onClick={props.onPause}
      >
        <PauseIcon frozen={props.frozen} />
      </button>
      <button type="button" className="btn" data-testid="con-clear" onClick={props.onClear}>
        {translate('con.clear')}
      </button>
      <span className="console-tools-spacer" />
      {props.recording && (
        <span className="rec" data-testid="con-recording">
          <span className="dot rec-dot" /> {translate('con.recording')}
        </span>
      )}
      <button type="button" className="btn" data-testid="con-record" onClick={props.onRecord}>
        {translate(props.recording ? 'con.stopRecord' : 'con.record')}
      </button>
    </div>
  );
}
