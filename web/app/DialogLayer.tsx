// The settings dialog and the help as the root shows them on request, and the
// window-wide drop target.
import { useEffect, useState } from 'react';
import { helpRequests, settingsRequests } from '../shell/common/dialogRequests';
import { applyPreset, applySavedLayout, saveCurrentLayout } from './dockLayout';
import { DropImport } from './DropImport';
import { extensionSettings } from './extensionSettings';
import { HelpDialog } from './HelpDialog';
import { SettingsDialog } from '../shell/settings/SettingsDialog';

export function DialogLayer() {
  // each request mounts the dialog afresh, so it opens on the tab asked for
  const [settings, setSettings] = useState<{ tab?: string; n: number } | null>(null);
  const [help, setHelp] = useState(0);

  useEffect(() => {
    let n = 0;
    const open = (tab: string | undefined) => setSettings({ tab: tab || undefined, n: ++n });
    const offs = [settingsRequests.subscribe(open), helpRequests.subscribe(() => setHelp((h) => h + 1))];
    return () => {
      for (const off of offs) off();
    };
  }, []);

  return (
    <>
      {settings && (
        <SettingsDialog
          key={settings.n}
          tab={settings.tab}
          onClose={() => setSettings(null)}
          onApplyPreset={(key) => applyPreset(key)}
          onApplySavedLayout={(id) => applySavedLayout(id)}
          onSaveLayout={(name) => saveCurrentLayout(name)}
          extensions={extensionSettings}
        />
      )}
      {help > 0 && <HelpDialog key={help} onClose={() => setHelp(0)} />}
      <DropImport />
    </>
  );
}
