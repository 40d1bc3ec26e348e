// The table's export of what it shows: the file chosen, a notice drawn before the work holds the
// page, then CSV text or an XLSX workbook saved by the back end; a failure stays shown until clicked.
import { useState } from 'react';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { fileTimeStamp } from '../../shell/common/exportImport';
import { rejectionMessage } from '../../shell/ipc/errors';
import { translate } from '../../shell/i18n';
import { invoke, shell } from '../../shell/ipc/ipc';
import { csvText, EXPORT_PREFIX, exportTable, xlsxBytes } from './tableExport';
import type { Column } from './tableModel';

// a page that draws no frames (hidden) goes on after this
const PAINT_WAIT_MS = 100;

/** Resolves once the browser has drawn what was rendered (or after a short wait when it draws nothing). */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

export type ExportKind = 'csv' | 'xlsx';

export interface TableExport {
  exporting: boolean;
  error: string | null;
  clearError(): void;
  exportAs(kind: ExportKind): Promise<void>;
}

/** Exports the rows shown, with the field columns shown. */
export function useTableExport(shown: readonly FrameRow[], fields: readonly Column[]): TableExport {
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);

  const exportAs = async (kind: ExportKind) => {
    setError(null);
    try {
      const path = await shell.saveDialog({
        title: translate('tbl.exportTitle'),
        defaultPath: `${EXPORT_PREFIX}-${fileTimeStamp()}.${kind}`,
        filters: [kind === 'csv' ? { name: 'CSV 文件', extensions: ['csv'] } : { name: 'Excel 工作簿', extensions: ['xlsx'] }],
      });
      if (!path) return;
      setExporting(true);
      // the notice is drawn before the workbook's work holds the page
      await afterPaint();
      const table = exportTable(shown, fields);
      if (kind === 'csv') await invoke('save_text_file', { path, content: csvText(table) });
      else await invoke('save_binary_file', { path, content: await xlsxBytes(table) });
    } catch (e) {
      console.error('导出失败', e);
      setError(`${translate('c.exportFail')}${rejectionMessage(e)}`);
    } finally {
      setExporting(false);
    }
  };

  return { exporting, error, clearError: () => setError(null), exportAs };
}
