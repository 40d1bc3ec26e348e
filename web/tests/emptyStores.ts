// Empty storage and empty data stores (templates, command library without its
// example group, the default control page, no user codecs) for tests of code
// that writes into them, with the rule pushes answered.
import { ipcMock } from './ipcMock';
import { COMMANDS_KEY, reloadCommandsForTest } from '../controls/commands/commandLibrary';
import { resetControlsForTest } from '../controls/cards/controlPages';
import { reloadUserCodecsForTest } from '../controls/codecs/userCodecStore';
import { setTemplates } from '../views/templates/templateUpdates';

export function emptyStores(): void {
  localStorage.clear();
  ipcMock.reset();
  ipcMock.handle('parser_set_rules', () => null);
  localStorage.setItem(COMMANDS_KEY, JSON.stringify({ groups: [] }));
  reloadCommandsForTest();
  resetControlsForTest();
  reloadUserCodecsForTest();
  setTemplates([]);
}
