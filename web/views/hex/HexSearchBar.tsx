// The hex view's search bar as drawn: the pattern, the hit count with its arrows, the refusal.
import type { RefObject } from 'react';
import { translate } from '../../shell/i18n';
import type { HitView } from './useHexSearch';

export function HexSearchBar(props: {
  inputRef: RefObject<HTMLInputElement | null>;
  text: string;
  onText: (text: string) => void;
  onRun: () => void;
  hitView: HitView | null;
  onStep: (dir: 1 | -1) => void;
  err: string | null;
  onClose: () => void;
}) {
  const { hitView, err } = props;
  return (
    <div className="hx-search" data-testid="hex-search">
      <input
        ref={props.inputRef}
        className="input"
        value={props.text}
        placeholder={translate('hx.searchPlaceholder')}
        onChange={(e) => props.onText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') props.onRun();
        }}
      />
      <button className="btn" onClick={() => props.onRun()}>
        {translate('hx.search')}
      </button>
      {hitView && (
        <>
          <span className="hx-hits">
            {hitView.index + 1}/{hitView.count}
          </span>
          <button className="icon-btn" title={translate('hx.prev')} onClick={() => props.onStep(-1)}>
            ↑
          </button>
          <button className="icon-btn" title={translate('hx.next')} onClick={() => props.onStep(1)}>
            ↓
          </button>
        </>
      )}
      {err && <span className="hx-search-err">{err}</span>}
      <button className="icon-btn" title={translate('hx.close')} onClick={() => props.onClose()}>
        ×
      </button>
    </div>
  );
}
