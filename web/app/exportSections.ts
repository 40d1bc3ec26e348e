// The parts of the exported files, handed to the shell's importer at start-up in
// the order a full backup holds them: templates, controls, commands, settings.
import { registerExportSection, type ExportSection } from '../shell/common/exportImport';
import { templatesSection } from '../views/templates/templatesExport';
import { controlsSection } from '../controls/cards/controlsExport';
import { commandsSection } from '../controls/commands/commandsExport';
import { settingsSection } from '../shell/settings/settingsExport';

export const EXPORT_SECTIONS: readonly ExportSection[] = [templatesSection, controlsSection, commandsSection, settingsSection];

export function registerExportSections(): void {
  for (const s of EXPORT_SECTIONS) registerExportSection(s);
}
