// The lines the control canvas shows beside its grid: how many scripts run
// (with the control that stops them all) and the hints of an empty canvas.
import { translate } from '../../shell/i18n';
import { stopAllScripts } from '../scripts/scriptRuntime';

export function ScriptRunsLine({ count }: { count: number }) {
  if (count === 0) return null;
  return (
    <div className="control-runs" data-testid="script-runs" data-runs={count}>
      {translate('ctl.runs', { n: count })}{' '}
      <button type="button" data-testid="stop-scripts" onClick={stopAllScripts}>
        {translate('ctl.runs.stopAll')}
      </button>
    </div>
  );
}

export function EmptyCanvasHint() {
  return (
    <div className="control-placeholder" data-testid="canvas-empty">
      <div className="placeholder-icon">▦</div>
      <div className="placeholder-title">{translate('ctl.empty.title')}</div>
      <div>{translate('ctl.empty.drag')}</div>
      <div>{translate('ctl.empty.menu')}</div>
    </div>
  );
}
