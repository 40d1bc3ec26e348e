// The settings dialog's extension tab.
import { pick } from '../shell/i18n';
import { isSafeMode } from '../shell/app/safeMode';
import { useExtensions } from './extensions';
import { safeModeNotice } from './scriptExtensions';

export function ExtensionManager(_props: { onMessage: (text: string) => void }) {
  const { exts } = useExtensions();
  return (
    <div className="ext-manager" data-testid="ext-manager">
      {isSafeMode() && (
        <div className="set-note" data-testid="ext-safe-mode">
          {safeModeNotice()}
        </div>
      )}
      {exts.length
        ? exts.map((e) => (
            <div key={e.id} data-ext-id={e.id}>
              {e.name} · {e.type}
            </div>
          ))
        : pick('还没有扩展', 'No extensions yet')}
    </div>
  );
}
