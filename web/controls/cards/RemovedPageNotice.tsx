// The notice of a removed page with cards, with its undo.
import { useEffect, useRef, useState } from 'react';
import { translate } from '../../shell/i18n';
import type { RemovedPage } from './controlPages';

/** How long the notice of a removed page offers its undo. */
export const UNDO_MS = 8000;

/** The notice of a removed page with cards, and its undo; one at a time, the newest. */
export function useRemovedPageNotice() {
  const [removed, setRemoved] = useState<RemovedPage | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (r: RemovedPage | null) => {
    clearTimeout(timer.current);
    setRemoved(r);
    if (r) timer.current = setTimeout(() => setRemoved(null), UNDO_MS);
  };
  return { removed, show };
}

export function RemovedPageNotice(props: { removed: RemovedPage; onUndo: () => void }) {
  const { page } = props.removed;
  return (
    <div className="control-notice" role="status" data-testid="page-removed">
      <span>{translate('ctl.page.removed', { name: page.name, cards: page.cards.length })}</span>
      <button type="button" data-testid="page-undo" onClick={props.onUndo}>
        {translate('ctl.page.undo')}
      </button>
    </div>
  );
}
