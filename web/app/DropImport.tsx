// The window-wide drop target: an exported JSON file dropped anywhere on the
// main window is imported by its own kind.
import { useEffect, useRef, useState } from 'react';
import { importByKind } from '../shell/common/exportImport';
import { errorText } from '../shell/ipc/errors';
import { translate } from '../shell/i18n';
import { isPlainObject } from '../shell/storage';
import '../shell/settings/settings.css';

export const TOAST_MS = 3200;

export interface DropResult {
  ok: boolean;
  text: string;
}

/** Imports one dropped file's text; the notice to show. */
export async function importDroppedText(name: string, read: () => Promise<string>): Promise<DropResult> {
  if (!name.toLowerCase().endsWith('.json')) return { ok: false, text: translate('io.drop.notJson') };
  try {
    const parsed: unknown = JSON.parse(await read());
    if (!isPlainObject(parsed) || typeof parsed.kind !== 'string' || !parsed.kind || !('data' in parsed) || parsed.data === undefined)
      return { ok: false, text: translate('io.drop.noEnvelope') };
    return { ok: true, text: await importByKind(parsed.kind, parsed.data) };
  } catch (e) {
    return { ok: false, text: `${translate('c.importFail')}${errorText(e)}` };
  }
}

function carriesFiles(e: DragEvent): boolean {
  const types = e.dataTransfer?.types;
  return !!types && Array.from(types).includes('Files');
}

export function DropImport() {
  const [depth, setDepth] = useState(0);
  const [toast, setToast] = useState<(DropResult & { n: number }) | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const serial = useRef(0);

  useEffect(() => {
    const show = (r: DropResult) => {
      if (timer.current) clearTimeout(timer.current);
      setToast({ ...r, n: ++serial.current });
      timer.current = setTimeout(() => {
        timer.current = null;
        setToast(null);
      }, TOAST_MS);
    };
    const onEnter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      setDepth((d) => d + 1);
    };
    const onOver = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    };
    const onLeave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      setDepth((d) => Math.max(0, d - 1));
    };
    const onDrop = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      setDepth(0);
      const file = e.dataTransfer?.files?.[0];
      if (!file) return;
      void importDroppedText(file.name, () => file.text()).then(show);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setDepth(0);
    };
    // capture phase: panels that handle drags of their own must not hide a file from us
    window.addEventListener('dragenter', onEnter, true);
    window.addEventListener('dragover', onOver, true);
    window.addEventListener('dragleave', onLeave, true);
    window.addEventListener('drop', onDrop, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('dragenter', onEnter, true);
      window.removeEventListener('dragover', onOver, true);
      window.removeEventListener('dragleave', onLeave, true);
      window.removeEventListener('drop', onDrop, true);
      window.removeEventListener('keydown', onKey);
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  return (
    <>
      {depth > 0 && (
        <div className="drop-mask" data-testid="drop-mask">
          <div className="drop-card">
            <div className="drop-icon">⇩</div>
            <div className="drop-title">{translate('io.drop.title')}</div>
            <div className="drop-hint">{translate('io.drop.hint')}</div>
          </div>
        </div>
      )}
      {toast && (
        <div key={toast.n} className={`drop-toast ${toast.ok ? 'ok' : 'bad'}`} data-testid="drop-toast" data-n={toast.n} role="status">
          {toast.text}
        </div>
      )}
    </>
  );
}
