// The console panel: the tool row, the running log of received and sent bytes
// and script lines, the quick-command bar, the send bar and the one error line,
// whose room is kept while it is empty so the send bar never moves.
import { useRef, useState, type ReactNode } from 'react';
import { useLocale } from '../i18n';
import { ConsoleSendBar } from './ConsoleSendBar';
import { ConsoleTools, type ViewOptions } from './ConsoleTools';
import { useConsoleFeed } from './useConsoleFeed';
import { useConsoleRecording } from './useConsoleRecording';
import './console.css';

export { appendLineEnding, base64ToBytes, bytesToSpacedHex, formatClock } from './consoleFormat';

/** `bar`: what sits between the received text and the send line (the quick-command bar). */
export function ConsolePanel(props: { bar?: ReactNode }) {
  useLocale();
  const [options, setOptions] = useState<ViewOptions>({ mode: 'ascii', timestamps: true, wrap: true, showRx: true, showTx: true });
  const [error, setError] = useState<string | null>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  const log = useConsoleFeed(viewRef, {
    mode: options.mode,
    timestamps: options.timestamps,
    showRx: options.showRx,
    showTx: options.showTx,
  });
  const record = useConsoleRecording(setError);

  const changeOptions = (patch: Partial<ViewOptions>) => {
    if (patch.mode !== undefined && patch.mode !== options.mode) log.resetDecoder();
    setOptions({ ...options, ...patch });
  };

  return (
    <div className="console" data-testid="console">
      <ConsoleTools
        options={options}
        onOptions={changeOptions}
        frozen={log.frozen}
        onPause={log.togglePause}
        onClear={log.clear}
        recording={record.recording}
        onRecord={() => void record.toggle()}
      />
      <div ref={viewRef} className={`console-view${options.wrap ? ' wrap' : ''}`} data-testid="console-view" onScroll={log.onScroll} />
      {props.bar}
      <ConsoleSendBar log={log} onOutcome={setError} />
      <div className="console-error-line">
        {error !== null && (
          <div className="console-error" data-testid="console-error" title={error}>
            {error}
          </div>
        )}
      </div>
    </div>
  );
}
