// The control pages' part of exported files: a "velkor-controls" file (every page
// of its list, or its one page object) and the "controls" key of a full backup.
import { KIND_CONTROLS, type ExportSection } from '../../shell/common/exportImport';
import { translate } from '../../shell/i18n';
import { isPlainObject } from '../../shell/storage';
import { exportControlPages, importControlPage } from './controlPages';
import { importPagesOf, pagesImportedText } from './pageImport';

export const controlsSection: ExportSection = {
  key: 'controls',
  kind: KIND_CONTROLS,
  collect: exportControlPages,
  async apply(data) {
    const pages = importPagesOf(data);
    if (!pages.ids.length) throw new Error(translate('io.noPages'));
    return pagesImportedText(pages);
  },
  async restore(data) {
    let count = 0;
    if (Array.isArray(data)) {
      for (const page of data) {
        if (!isPlainObject(page)) continue;
        importControlPage(page);
        count++;
      }
    }
    return { count };
  },
};
