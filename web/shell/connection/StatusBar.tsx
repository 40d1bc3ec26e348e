// The footer of the main window: link state, a send the link waits on, last
// error, counters, rate and the frame totals this page counted (the template
// list's counts summed).
import { pick, translate, useLocale } from '../i18n';
import { useConnectionCounters } from './connectionHooks';
import type { ConnectionState } from './connectionStore';
import { PerfHud } from './PerfHud';
import { useSettings } from '../settings/appSettings';
import { useStore } from '../store';
import './toolbar.css';

/** The receive rate as the status bar shows it: B/s below 1024, else KB/s with one decimal. */
export function formatRate(bps: number): string {
  return bps < 1024 ? `${bps} B/s` : `${(bps / 1024).toFixed(1)} KB/s`;
}

export function statusText(s: Pick<ConnectionState, 'status' | 'iface' | 'config' | 'portName' | 'link'>): string {
  if (s.status === 'connected') {
    // the link the back end says it is, else the chosen interface's
    const serial = s.link ? s.link === 'serial' : s.iface === 'serial';
    // the path the back end opened (read and trimmed once, where the config came in), not the typed text
    if (serial) return `${translate('st.connected')} ${s.portName ?? s.config.port} @ ${s.config.baud}`;
    return `${translate('st.connected')} ${s.portName ?? ''}`;
  }
  if (s.status === 'reconnecting') return translate('st.reconnecting');
  return translate('st.disconnected');
}

export function countersText(rx: number, tx: number, bps: number, frames: number, errors: number): string {
  return `RX ${rx} B · TX ${tx} B · ${formatRate(bps)} · ${pick('帧', 'fr')} ${frames}/${pick('错', 'err')} ${errors}`;
}

/** Where the status bar reads the frame totals (the frame statistics, handed in by the root). */
export interface FrameTotalsSource {
  getSnapshot(): { stats: { total: number; errors: number } };
  subscribe(listener: () => void): () => void;
}

const NO_TOTALS_SNAPSHOT = { stats: { total: 0, errors: 0 } };
const NO_TOTALS: FrameTotalsSource = { getSnapshot: () => NO_TOTALS_SNAPSHOT, subscribe: () => () => {} };

export function StatusBar({ perfHud, frameTotals = NO_TOTALS }: { perfHud?: boolean; frameTotals?: FrameTotalsSource } = {}) {
  useLocale();
  const s = useConnectionCounters();
  const settings = useSettings();
  const frames = useStore(frameTotals).stats;
  const hud = perfHud ?? settings.perfHud;
  // what is still on its way counts as received (sent) already: the back end's totals say so
  const rx = s.rxTotal + s.rxAhead;
  const tx = s.txTotal + s.txAhead;
  return (
    <div className="statusbar" data-testid="statusbar">
      <span className={`dot ${s.status}`} />
      <span className="status-text" data-testid="status-text" data-status={s.status}>
        {statusText(s)}
      </span>
      {s.heldSend && (
        <span
          className="status-sending"
          data-testid="status-sending"
          data-left={s.heldSend.left}
          data-total={s.heldSend.total}
          title={translate('st.sendingTitle')}
        >
          {translate('st.sending', { left: s.heldSend.left, total: s.heldSend.total })}
        </span>
      )}
      {s.error !== null && (
        <span className="status-error" data-testid="status-error">
          {s.error}
        </span>
      )}
      {hud && <PerfHud />}
      {s.skippedFrames > 0 && (
        <span
          className="status-skipped"
          data-testid="status-skipped"
          data-frames={s.skippedFrames}
          data-bytes={s.skippedBytes}
          title={translate('st.skippedTitle', { frames: s.skippedFrames, bytes: s.skippedBytes })}
        >
          {translate('st.skipped', { frames: s.skippedFrames })}
        </span>
      )}
      <span
        className="status-right"
        data-testid="status-counters"
        data-rx={rx}
        data-tx={tx}
        data-bps={s.bps}
        data-frames={frames.total}
        data-errors={frames.errors}
        title={translate('st.framesTitle')}
      >
        {countersText(rx, tx, s.bps, frames.total, frames.errors)}
      </span>
    </div>
  );
}
