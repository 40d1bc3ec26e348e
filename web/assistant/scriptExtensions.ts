// The start of the main window's extensions: the style layer once, again when
// another window changed the list; the enabled scripts run with the script
// runtime. In safe mode only a notice shows that nothing was applied.
import { pick } from '../shell/i18n';
import { isSafeMode } from '../shell/app/safeMode';
import { showToast } from '../shell/ui/toast';
import { applyExtensionStyles } from './extensionStyles';
import { onExtensionsReloaded } from './extensions';

let started = false;

export function safeModeNotice(): string {
  return pick(
    '安全模式：未加载任何扩展的样式、主题与脚本，可在 设置 → 扩展 中修复或删除',
    'Safe mode: no extension styles, themes or scripts were loaded; repair or delete them under Settings → Extensions',
  );
}

export function startScriptExtensions(): void {
  if (started) return;
  started = true;
  applyExtensionStyles();
  onExtensionsReloaded(applyExtensionStyles);
  if (isSafeMode()) showToast(safeModeNotice());
}
