// The hex view's counters line: the page's receive total and the frame statistics.
import { useSyncExternalStore } from 'react';
import { connectionStore } from '../../shell/connection/connectionStore';
import { translate, useLocale } from '../../shell/i18n';
import { getFrameStats, subscribeFrameStats } from '../frames/frameStats';

/** "<buffer> <rx> B · <frames> <total> · <bad> <errors>" */
export function HexCounters() {
  useLocale();
  const text = useSyncExternalStore(
    (l) => {
      const a = connectionStore.subscribeCounters(l);
      const b = subscribeFrameStats(l);
      return () => {
        a();
        b();
      };
    },
    () => {
      const s = getFrameStats().stats;
      return `${translate('hx.buffer')} ${connectionStore.getSnapshot().rxTotal} B · ${translate('hx.frames')} ${s.total} · ${translate('hx.badFrames')} ${s.errors}`;
    },
  );
  return (
    <span className="hx-counters" title={translate('st.framesTitle')}>
      {text}
    </span>
  );
}
