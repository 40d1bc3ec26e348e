// The bar of the data inspection's findings above the conversation, opened to a
// list with the button that has the assistant look into them.
import { pick } from '../../shell/i18n';
import type { DataFinding } from '../prompt/dataFindings';

export function FindingsBar(props: {
  findings: readonly DataFinding[];
  open: boolean;
  onToggle: () => void;
  busy: boolean;
  onDiagnose: () => void;
}) {
  const { findings, open } = props;
  if (findings.length === 0) return null;
  return (
    <div className="ai-anom">
      <button type="button" className="ai-anom-bar" onClick={props.onToggle}>
        <span className="ai-anom-dot" />
        {pick(`发现 ${findings.length} 项异常`, `${findings.length} anomalies found`)}
        <span className="ai-anom-chev">{open ? '▴' : '▾'}</span>
      </button>
      {open && (
        <div className="ai-anom-list">
          {findings.map((f, i) => (
            <div key={i} className="ai-anom-item">
              <div className="ai-anom-title">{f.title}</div>
              <div className="ai-anom-detail">{f.detail}</div>
            </div>
          ))}
          <button type="button" className="btn" disabled={props.busy} onClick={props.onDiagnose}>
            {pick('让 AI 排查', 'Let the assistant check')}
          </button>
        </div>
      )}
    </div>
  );
}
