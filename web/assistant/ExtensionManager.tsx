// The settings dialog's extension tab.
import { pick } from '../shell/i18n';
import { useExtensions } from './extensions';

export function ExtensionManager(_props: { onMessage: (text: string) => void }) {
  const { exts } = useExtensions();
  return (
    <div className="ext-manager">
      {exts.length
        ? exts.map((e) => (
            <div key={e.id}>
              {String(e.name)} · {String(e.type)}
            </div>
          ))
        : pick('还没有扩展', 'No extensions yet')}
    </div>
  );
}
