// The refusal or the overlap question of a field commit, under the box that was
// committed and scrolled into view.
import { useEffect, useRef } from 'react';
import { pick } from '../../shell/i18n';
import type { PendingPlacement } from './usePlacementCheck';

export function PendingNotice({ pending, onClose }: { pending: PendingPlacement; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [pending]);
  return (
    <div className="prop-confirm" data-testid="prop-confirm" role="alert" ref={box}>
      <div>{pending.msg}</div>
      <div className="prop-confirm-btns">
        <button className="btn small" data-testid="prop-confirm-cancel" onClick={onClose}>
          {pick('取消', 'Cancel')}
        </button>
        {pending.apply && (
          <button
            className="btn small primary"
            data-testid="prop-confirm-ok"
            onClick={() => {
              pending.apply?.();
              onClose();
            }}
          >
            {pick('覆盖并继续', 'Overwrite & continue')}
          </button>
        )}
      </div>
    </div>
  );
}
