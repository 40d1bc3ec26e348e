// The settings' part of a full backup ("settings"): everything but the API key
// goes out; coming in, each key is checked as loading checks it, the permission
// gates stay as the user set them and a changed route of the assistant is asked first.
import type { ExportSection, ImportOptions } from '../common/exportImport';
import { translate } from '../i18n';
import { shell } from '../ipc/ipc';
import { isPlainObject, safeKeys } from '../storage';
import { getSettings, updateSettings, validateSettings, type AppSettings } from './appSettings';

/** The settings as a file may carry them: never the API key. */
export function exportableSettings(s: AppSettings = getSettings()): Omit<AppSettings, 'aiApiKey'> {
  const { aiApiKey: _key, ...rest } = s;
  void _key;
  return rest;
}

// A backup may come from someone else: these switches stay as the user set them.
const GATES: readonly (keyof AppSettings)[] = ['aiCreativity', 'aiWidgetSend', 'aiScript'];
// A changed address or proxy would send the user's key elsewhere: asked first.
const ROUTE_KEYS: readonly (keyof AppSettings)[] = ['aiBaseUrl', 'aiProxy', 'aiNoProxy'];

/**
 * The patch that imported settings may apply: each carried key checked as
 * loading checks it, without the key and the permission gates. The keys that
 * route the assistant's requests are split off for a question.
 */
export function importedSettingsPatch(
  imported: Record<string, unknown>,
  current: AppSettings = getSettings(),
): { patch: Partial<AppSettings>; route: Partial<AppSettings> } {
  const checked = validateSettings({ ...exportableSettings(current), ...imported });
  const patch: Partial<AppSettings> = {};
  const route: Partial<AppSettings> = {};
  const known = Object.keys(checked) as (keyof AppSettings)[];
  for (const k of safeKeys(imported)) {
    const key = k as keyof AppSettings;
    if (!known.includes(key) || key === 'aiApiKey' || GATES.includes(key)) continue;
    if (Object.is(checked[key], current[key])) continue;
    const target = ROUTE_KEYS.includes(key) ? route : patch;
    (target as Record<string, unknown>)[key] = checked[key];
  }
  return { patch, route };
}

function routeQuestion(route: Partial<AppSettings>): string {
  const empty = translate('io.route.empty');
  const lines: string[] = [translate('io.route.head')];
  if (route.aiBaseUrl !== undefined) lines.push(translate('io.route.baseUrl', { value: route.aiBaseUrl || empty }));
  if (route.aiProxy !== undefined) lines.push(translate('io.route.proxy', { value: route.aiProxy || translate('io.route.proxyEmpty') }));
  if (route.aiNoProxy !== undefined) lines.push(translate('io.route.noProxy', { value: route.aiNoProxy || empty }));
  lines.push(translate('io.route.ask'));
  return lines.join('\n');
}

async function applyImportedSettings(imported: unknown, opts: ImportOptions): Promise<void> {
  if (!isPlainObject(imported)) return;
  const { patch, route } = importedSettingsPatch(imported);
  if (Object.keys(route).length) {
    const ask = opts.confirm ?? ((t: string) => shell.confirm(t));
    let yes = false;
    try {
      yes = await ask(routeQuestion(route));
    } catch {
      yes = false;
    }
    if (yes) Object.assign(patch, route);
  }
  if (Object.keys(patch).length) updateSettings(patch);
}

export const settingsSection: ExportSection = {
  key: 'settings',
  collect: () => exportableSettings(),
  async restore(data, opts) {
    await applyImportedSettings(data, opts);
    return { count: 0 };
  },
};
