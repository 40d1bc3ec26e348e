// A built frame's parts, each text in a cell coloured by its class over its label.
import type { FramePart, PartClass } from './codecModel';

const PART_COLOURS: Record<PartClass, string> = {
  head: '#58a6ff40',
  addr: '#d2992240',
  id: '#a371f740',
  len: '#3fb95040',
  data: '#8b949e40',
  check: '#f8514940',
};

export function FrameParts({ parts }: { parts: readonly FramePart[] }) {
  return (
    <div className="qk-parts">
      {parts.map((p, i) => (
        <span key={i} className="qk-part" title={p.label}>
          <span className="qk-part-text" style={{ background: PART_COLOURS[p.cls] }}>
            {p.text}
          </span>
          <span className="qk-part-label">{p.label}</span>
        </span>
      ))}
    </div>
  );
}
