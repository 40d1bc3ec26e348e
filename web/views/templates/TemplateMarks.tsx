// Small marks of the templates panel: a group's frame counts, the sign on a
// template the parser refused, and the eye of a plotted field.
import { pick, translate } from '../../shell/i18n';
import type { FrameTemplate } from './ruleModel';

export function Counts({ ok, err }: { ok: number; err: number }) {
  return (
    <span className="tpl-count" data-testid="tpl-count" title={translate('tpl.countsTitle')}>
      {ok}
      {err !== 0 && (
        <span className="err">
          {' / '}
          {pick('错', 'err')}
          {err}
        </span>
      )}
    </span>
  );
}

export function EyeIcon({ open }: { open: boolean }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden>
      <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
      {!open && <path d="M4 4l16 16" />}
    </svg>
  );
}

/** A warning sign on a template (or a cluster holding one) the parser refused, with the reason as its tip. */
export function RefusedMark({ refusals, members }: { refusals: Readonly<Record<string, string>>; members: readonly FrameTemplate[] }) {
  const reasons = members.map((m) => refusals[m.id]).filter((r): r is string => typeof r === 'string');
  if (!reasons.length) return null;
  const reason = reasons.join('；');
  return (
    <span className="tpl-refused" data-testid="tpl-refused" title={translate('tpl.refused.mark', { reason })}>
      ⚠ {pick('未解码', 'not decoding')}
    </span>
  );
}
