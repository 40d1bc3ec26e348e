// The extensions as the settings dialog needs them, handed to it by the root.
import { ExtensionManager } from '../assistant/extensions/ExtensionManager';
import { resetExtensions } from '../assistant/common/extensions';
import { applyExtensionStyles } from '../assistant/common/extensionStyles';
import type { ExtensionSettings } from '../shell/settings/tabTypes';

export const extensionSettings: ExtensionSettings = {
  Manager: ExtensionManager,
  reset() {
    resetExtensions();
    applyExtensionStyles();
  },
};
