// The toolbar's save: syncs the templates now and shows the outcome for a while.
import { useEffect, useRef, useState } from 'react';
import { syncRulesNow } from '../templates/rulesSync';

export type SaveState = 'idle' | 'saving' | 'ok' | 'err';

const SAVE_OK_MS = 1600;
const SAVE_ERR_MS = 4000;

export function useTemplateSave() {
  const [save, setSave] = useState<SaveState>('idle');
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (saveTimer.current) clearTimeout(saveTimer.current);
    },
    [],
  );

  const onSave = () => {
    if (save === 'saving') return;
    setSave('saving');
    void syncRulesNow().then((ok) => {
      setSave(ok ? 'ok' : 'err');
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(() => setSave('idle'), ok ? SAVE_OK_MS : SAVE_ERR_MS);
    });
  };

  return { save, onSave };
}
