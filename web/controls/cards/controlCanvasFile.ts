// Export and import of the control canvas as a "velkor-controls" JSON file.
import { errorText, invoke, shell } from '../../shell/ipc/ipc';
import { exportControlPages, importControlPages, isControlPageLike } from './controlPages';
import { pageEntries, pagesImportedText } from './pageImport';

function exportStamp(now = new Date()): string {
  return now.toISOString().slice(0, 19).replace(/[:T]/g, '-');
}

export async function exportPages(): Promise<void> {
  const path = await shell.saveDialog({
    title: '导出控制画布',
    defaultPath: `velkor-controls-${exportStamp()}.json`,
    filters: [{ name: 'Velkor+ JSON', extensions: ['json'] }],
  });
  if (!path) return;
  const content = JSON.stringify({ kind: 'velkor-controls', version: 1, data: exportControlPages() }, null, 2);
  await invoke('save_text_file', { path, content }).catch(() => undefined);
}

/** The page entries of a "velkor-controls" file, or the refusal text to show. */
export function pagesFromFile(text: string): unknown[] | string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    return `导入失败: ${errorText(e)}`;
  }
  const file = parsed as { kind?: unknown; data?: unknown } | null;
  if (!file || typeof file !== 'object' || file.kind !== 'velkor-controls' || file.data === undefined || file.data === null) {
    return '不是控制画布文件（kind 不匹配）';
  }
  const entries = pageEntries(file.data);
  if (!entries.some(isControlPageLike)) {
    return `导入失败: ${entries.length === 0 ? 'Error: empty page list' : 'Error: not a control page'}`;
  }
  return entries;
}

export async function importPages(): Promise<void> {
  const path = await shell.openDialog({ title: '导入控制画布', filters: [{ name: 'Velkor+ JSON', extensions: ['json'] }] });
  if (!path) return;
  try {
    const entries = pagesFromFile(String(await invoke<string>('read_text_file', { path })));
    if (typeof entries === 'string') return void shell.message(entries);
    const done = importControlPages(entries);
    // the new tabs show what came in; only what stayed out needs saying
    if (done.skipped) shell.message(pagesImportedText(done));
  } catch (e) {
    shell.message(`导入失败: ${errorText(e)}`);
  }
}
