// Script extensions: applied once at start; the enabled scripts run with the script runtime.
import { applyExtensionStyles } from './extensions';

let started = false;

export function startScriptExtensions(): void {
  if (started) return;
  started = true;
  applyExtensionStyles();
}
