// The command library's part of exported files: a "velkor-commands" file and the
// "commands" key of a full backup, both the list of groups, merged in on import.
import { KIND_COMMANDS, type ExportSection } from '../../shell/common/exportImport';
import { translate } from '../../shell/i18n';
import { isPlainObject } from '../../shell/storage';
import { exportCommandGroups, importCommandGroups } from './commandLibrary';

function commandGroupsOf(data: unknown): Record<string, unknown>[] {
  return Array.isArray(data) ? data.filter(isPlainObject) : [];
}

export const commandsSection: ExportSection = {
  key: 'commands',
  kind: KIND_COMMANDS,
  collect: exportCommandGroups,
  async apply(data) {
    const groups = commandGroupsOf(data);
    if (!groups.length) throw new Error(translate('io.noCommands'));
    importCommandGroups(groups);
    return translate('io.commandsMerged');
  },
  async restore(data) {
    const groups = commandGroupsOf(data);
    if (groups.length) importCommandGroups(groups);
    return { count: groups.length };
  },
};
