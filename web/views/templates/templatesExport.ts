// The templates' part of exported files: a "velkor-templates" file and the
// "templates" key of a full backup, both {templates, groups}.
import { KIND_TEMPLATES, type ExportSection } from '../../shell/common/exportImport';
import { translate } from '../../shell/i18n';
import { isPlainObject, plainCopy } from '../../shell/storage';
import { groupsObject, importGroups, type GroupInfo } from './clusterNames';
import { getTemplates } from './rulesStore';
import { importTemplates, type TemplateImport } from './templateFactories';
import type { FrameTemplate } from './ruleModel';

/** Deep copies of the templates and of every stored cluster name. */
export function exportTemplatesData(): { templates: FrameTemplate[]; groups: Record<string, GroupInfo> } {
  return { templates: plainCopy(getTemplates() as FrameTemplate[]), groups: groupsObject() };
}

async function addTemplateData(data: unknown): Promise<TemplateImport> {
  if (!isPlainObject(data)) return { added: 0, skipped: [] };
  const list = Array.isArray(data.templates) ? data.templates.filter(isPlainObject) : [];
  if (!list.length) return { added: 0, skipped: [] };
  if (isPlainObject(data.groups)) importGroups(data.groups as Record<string, { name: string }>);
  return importTemplates(list);
}

/** What a template import says: how many were added and why each skipped one was refused. */
function templateImportText({ added, skipped }: TemplateImport): string {
  const reasons = skipped.join('；');
  if (!skipped.length) return translate('tpl.import.done', { n: added });
  return translate('tpl.import.partial', { n: added, skipped: skipped.length, reasons });
}

export const templatesSection: ExportSection = {
  key: 'templates',
  kind: KIND_TEMPLATES,
  collect: exportTemplatesData,
  async apply(data) {
    const result = await addTemplateData(data);
    if (!result.added && result.skipped.length) throw new Error(translate('tpl.import.none', { reasons: result.skipped.join('；') }));
    if (!result.added) throw new Error(translate('io.noTemplates'));
    return templateImportText(result);
  },
  async restore(data) {
    const result = await addTemplateData(data);
    return { count: result.added, note: result.skipped.length ? templateImportText(result) : undefined };
  },
};
