// The settings dialog: seven tabs over a modal mask. Every change goes through
// updateSettings at once; there is no apply or cancel.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { translate as t, useLocale, type TextKey } from '../i18n';
import { DialogFrame } from '../ui/dialogKit';
import { AboutTab } from './AboutTab';
import { AiTab } from './AiTab';
import type { WorkspaceId } from './appSettings';
import { DataTab } from './DataTab';
import { GeneralTab } from './GeneralTab';
import { IoTab } from './IoTab';
import type { ExtensionSettings } from './tabTypes';
import { WorkspaceTab } from './WorkspaceTab';
import './settings.css';

export const SETTINGS_TABS = ['general', 'workspace', 'data', 'ai', 'ext', 'io', 'about'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

const TAB_TEXT: Record<SettingsTab, TextKey> = {
  general: 'set.general',
  workspace: 'set.workspace',
  data: 'set.data',
  ai: 'set.ai',
  ext: 'set.ext',
  io: 'set.io',
  about: 'set.about',
};

export interface SettingsDialogProps {
  /** the tab to open on; unknown or absent opens "general" */
  tab?: string;
  onClose: () => void;
  onApplyPreset: (key: WorkspaceId) => void;
  onApplySavedLayout: (id: string) => boolean;
  onSaveLayout: (name: string) => boolean;
  extensions: ExtensionSettings;
}

interface Message {
  text: string;
  bad?: boolean;
}

export function SettingsDialog(props: SettingsDialogProps) {
  useLocale();
  const [tab, setTab] = useState<SettingsTab>(
    (SETTINGS_TABS as readonly string[]).includes(props.tab ?? '') ? (props.tab as SettingsTab) : 'general',
  );
  const [msg, setMsgState] = useState<Message | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const say = (text: string, bad = false) => {
    if (alive.current) setMsgState({ text, bad });
  };

  let content: ReactNode = null;
  switch (tab) {
    case 'general':
      content = <GeneralTab />;
      break;
    case 'workspace':
      content = (
        <WorkspaceTab
          say={say}
          onApplyPreset={props.onApplyPreset}
          onApplySavedLayout={props.onApplySavedLayout}
          onSaveLayout={props.onSaveLayout}
        />
      );
      break;
    case 'data':
      content = <DataTab />;
      break;
    case 'ai':
      content = <AiTab say={say} onManage={() => setTab('ext')} onResetExtensions={props.extensions.reset} />;
      break;
    case 'ext':
      content = <props.extensions.Manager onMessage={(text) => say(text)} />;
      break;
    case 'io':
      content = <IoTab say={say} />;
      break;
    case 'about':
      content = <AboutTab />;
      break;
  }

  return (
    <DialogFrame
      title={t('title.settings')}
      tabs={SETTINGS_TABS.map((key) => ({ key, label: t(TAB_TEXT[key]) }))}
      tab={tab}
      onTab={(k) => setTab(k as SettingsTab)}
      onClose={props.onClose}
      doneText={t('c.done')}
      testId="settings-dialog"
    >
      {content}
      {msg && (
        <div className={`set-msg${msg.bad ? ' bad' : ''}`} data-testid="set-msg">
          {msg.text}
        </div>
      )}
    </DialogFrame>
  );
}
