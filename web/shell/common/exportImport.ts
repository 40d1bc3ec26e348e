// Exported files and their import: every file is an envelope {kind, version, data}
// written with two-space indentation. One importer serves the settings dialog's
// rows, the full backup and the window-wide drop target.
import { exportTemplatesData, importGroups, importTemplates, type TemplateImport } from '../../views/templates/templateStore';
import { exportControlPages, importControlPage } from '../../controls/cards/controlPages';
import { importPagesOf, pagesImportedText } from '../../controls/cards/pageImport';
import { exportCommandGroups, importCommandGroups } from '../../controls/commands/commandLibrary';
import { translate } from '../i18n';
import { errorText, invoke, shell } from '../ipc/ipc';
import { getSettings, updateSettings, validateSettings, type AppSettings } from '../settings/appSettings';
import { isPlainObject, safeKeys } from '../storage';

export const KIND_FULL = 'velkor-full';
export const KIND_TEMPLATES = 'velkor-templates';
export const KIND_CONTROLS = 'velkor-controls';
export const KIND_COMMANDS = 'velkor-commands';
export type ExportKind = typeof KIND_FULL | typeof KIND_TEMPLATES | typeof KIND_CONTROLS | typeof KIND_COMMANDS;

export interface ExportEnvelope<T = unknown> {
  kind: string;
  version: number;
  data: T;
}

export const JSON_FILTER = { name: 'Velkor+ JSON', extensions: ['json'] };

/** The UTC time to the second with ":" and "T" turned into "-", as default file names carry it. */
export function fileTimeStamp(now: Date = new Date()): string {
  return now.toISOString().slice(0, 19).replace(/[:T]/g, '-');
}

/** "<kind>-<UTC time to the second>.json" */
export function exportFileName(kind: string, now: Date = new Date()): string {
  return `${kind}-${fileTimeStamp(now)}.json`;
}

export function envelopeText(kind: string, data: unknown): string {
  const env: ExportEnvelope = { kind, version: 1, data };
  return JSON.stringify(env, null, 2);
}

/** The settings as a file may carry them: never the API key. */
export function exportableSettings(s: AppSettings = getSettings()): Omit<AppSettings, 'aiApiKey'> {
  const { aiApiKey: _key, ...rest } = s;
  void _key;
  return rest;
}

/** What a full backup holds. */
export function fullBackupData() {
  return {
    templates: exportTemplatesData(),
    controls: exportControlPages(),
    commands: exportCommandGroups(),
    settings: exportableSettings(),
  };
}

/** The data of one kind as an export of that kind writes it. */
export function exportData(kind: ExportKind): unknown {
  switch (kind) {
    case KIND_FULL:
      return fullBackupData();
    case KIND_TEMPLATES:
      return exportTemplatesData();
    case KIND_CONTROLS:
      return exportControlPages();
    case KIND_COMMANDS:
      return exportCommandGroups();
  }
}

/**
 * Asks for a file and writes the envelope. Resolves true once written, false
 * when the user cancelled; a failing write rejects.
 */
export async function exportEnvelope(kind: string, data: unknown): Promise<boolean> {
  const path = await shell.saveDialog({
    title: translate('set.export'),
    defaultPath: exportFileName(kind),
    filters: [JSON_FILTER],
  });
  if (!path) return false;
  await invoke('save_text_file', { path, content: envelopeText(kind, data) });
  return true;
}

/** Checks a parsed file: the data when its kind is accepted and data is present, else undefined. */
export function envelopeData(parsed: unknown, kinds: readonly string[]): unknown {
  if (!isPlainObject(parsed)) return undefined;
  if (typeof parsed.kind !== 'string' || !kinds.includes(parsed.kind)) return undefined;
  if (!('data' in parsed) || parsed.data === undefined) return undefined;
  return parsed.data;
}

/**
 * Asks for a file of one of the accepted kinds and returns its data, or
 * undefined when no file was chosen. A file that cannot be used rejects with
 * an Error saying what is wrong with it, for the caller to show in place.
 */
export async function importEnvelope(kinds: readonly string[]): Promise<unknown> {
  const path = await shell.openDialog({ title: translate('set.import'), filters: [JSON_FILTER] });
  if (!path) return undefined;
  let text: string;
  try {
    text = String(await invoke<string>('read_text_file', { path }));
  } catch (e) {
    throw new Error(translate('io.readFailed', { reason: errorText(e) }));
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    throw new Error(translate('io.jsonFailed', { reason: e instanceof Error ? e.message : String(e) }));
  }
  const data = envelopeData(parsed, kinds);
  if (data === undefined) throw new Error(translate('io.refused'));
  return data;
}

/** A file wrapped twice: the inner kind and data win. */
export function unwrapTwice(kind: string, data: unknown): { kind: string; data: unknown } {
  if (isPlainObject(data) && typeof data.kind === 'string') {
    return { kind: data.kind, data: 'data' in data && data.data !== undefined ? data.data : data };
  }
  return { kind, data };
}

// A backup may come from someone else: these switches stay as the user set them.
const GATES: readonly (keyof AppSettings)[] = ['aiCreativity', 'aiWidgetSend', 'aiScript'];
// A changed address or proxy would send the user's key elsewhere: asked first.
const ROUTE_KEYS: readonly (keyof AppSettings)[] = ['aiBaseUrl', 'aiProxy', 'aiNoProxy'];

export interface ImportOptions {
  /** Asks a yes/no question; defaults to the shell's question dialog. */
  confirm?: (text: string) => Promise<boolean>;
}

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

function commandGroupsOf(data: unknown): Record<string, unknown>[] {
  return Array.isArray(data) ? data.filter(isPlainObject) : [];
}

/**
 * Applies a file's data by its kind. Resolves with the text to show; rejects
 * with an Error whose message is the text to show.
 */
export async function importByKind(kind: string, data: unknown, opts: ImportOptions = {}): Promise<string> {
  switch (kind) {
    case KIND_TEMPLATES: {
      const result = await addTemplateData(data);
      if (!result.added && result.skipped.length)
        throw new Error(translate('tpl.import.none', { reasons: result.skipped.join('；') }));
      if (!result.added) throw new Error(translate('io.noTemplates'));
      return templateImportText(result);
    }
    case KIND_CONTROLS: {
      const pages = importPagesOf(data);
      if (!pages.ids.length) throw new Error(translate('io.noPages'));
      return pagesImportedText(pages);
    }
    case KIND_COMMANDS: {
      const groups = commandGroupsOf(data);
      if (!groups.length) throw new Error(translate('io.noCommands'));
      importCommandGroups(groups);
      return translate('io.commandsMerged');
    }
    case KIND_FULL: {
      const d = isPlainObject(data) ? data : {};
      // parts apply one after another; a later failure leaves the earlier ones applied
      const templates = await addTemplateData(d.templates);
      let n = templates.added;
      if (Array.isArray(d.controls)) {
        for (const page of d.controls) {
          if (!isPlainObject(page)) continue;
          importControlPage(page);
          n++;
        }
      }
      const groups = commandGroupsOf(d.commands);
      if (groups.length) {
        importCommandGroups(groups);
        n += groups.length;
      }
      if ('settings' in d) await applyImportedSettings(d.settings, opts);
      const restored = translate('io.fullRestored', { n });
      return templates.skipped.length ? translate('io.fullRestored.skipped', { restored, templates: templateImportText(templates) }) : restored;
    }
    default:
      throw new Error(translate('io.unknownKind', { kind }));
  }
}

/** A failure as the text to show, without a leading "Error: ". */
export function failureText(e: unknown): string {
  const s = e instanceof Error ? e.message : typeof e === 'string' ? e : errorText(e);
  return s.replace(/^Error: /, '');
}
