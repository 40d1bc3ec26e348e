// The extensions as the settings dialog needs them, handed to it by the root.
import { ExtensionManager } from '../../assistant/ExtensionManager';
import { resetExtensions } from '../../assistant/extensions';
import { applyExtensionStyles } from '../../assistant/extensionStyles';
import type { ExtensionSettings } from '../settings/tabTypes';

export const extensionSettings: ExtensionSettings = {
  Manager: ExtensionManager,
  reset() {
    resetExtensions();
    applyExtensionStyles();
  },
};
