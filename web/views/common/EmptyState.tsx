import './emptyState.css';

// The placeholder of an empty panel: an outline picture, a title and hint lines.
export function EmptyState(props: { title: string; hint?: readonly string[] }) {
  return (
    <div className="empty-state">
      <svg width="42" height="42" viewBox="0 0 42 42" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden>
        <rect x="5" y="8" width="32" height="26" rx="3" />
        <path d="M5 15h32M14 15v19" />
      </svg>
      <div className="empty-title">{props.title}</div>
      {(props.hint ?? []).map((h, i) => (
        <div key={i} className="empty-hint">
          {h}
        </div>
      ))}
    </div>
  );
}
