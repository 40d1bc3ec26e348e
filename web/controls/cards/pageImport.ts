// Control pages from the data of a "velkor-controls" file: every page of its list
// comes in as a new page, and the sentence that says how many came in and how many
// entries were skipped (and why). The canvas's import and the shell's share it.
import { translate } from '../../shell/i18n';
import { importControlPages, type PagesImport } from './controlPages';

/** The data's entries: the file's list, or its one page object. */
export function pageEntries(data: unknown): unknown[] {
  return Array.isArray(data) ? data : [data];
}

export function importPagesOf(data: unknown): PagesImport {
  return importControlPages(pageEntries(data));
}

/** What an import brought: "已导入为新控制页（N 卡片）" for one page, the page count for more, then the skipped entries. */
export function pagesImportedText(r: PagesImport): string {
  const done =
    r.ids.length === 1
      ? translate('ctl.import.one', { cards: r.cards })
      : translate('ctl.import.many', { pages: r.ids.length, cards: r.cards });
  return r.skipped ? `${done}${translate('ctl.import.skipped', { n: r.skipped })}` : done;
}
