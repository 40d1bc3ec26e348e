// Exported files and their import: every file is an envelope {kind, version, data}
// written with two-space indentation. One importer serves the settings dialog's
// rows, the full backup and the window-wide drop target. What a file holds comes
// from the sections the features register at start-up; this module knows no store.
import { translate } from '../i18n';
import { errorText, invoke, shell } from '../ipc/ipc';
import { isPlainObject } from '../storage';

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

export interface ImportOptions {
  /** Asks a yes/no question; defaults to the shell's question dialog. */
  confirm?: (text: string) => Promise<boolean>;
}

/** What one part of a full backup added, and what it has to say about what it skipped. */
export interface RestoredPart {
  count: number;
  note?: string;
}

/** One part of the exported data, handed in by the feature that owns it. */
export interface ExportSection {
  /** its key in a full backup */
  key: string;
  /** the kind of a file of this part alone; none for a part only a full backup carries */
  kind?: Exclude<ExportKind, typeof KIND_FULL>;
  collect(): unknown;
  /** Applies a file of this kind: resolves with the text to show, rejects with an Error whose message is it. */
  apply?(data: unknown): Promise<string>;
  /** Applies this part of a full backup (undefined when the backup lacks it). */
  restore(data: unknown, opts: ImportOptions): Promise<RestoredPart>;
}

// by key, in the order of registration: the order of a full backup's keys
const sections = new Map<string, ExportSection>();

/** Adds a section, or replaces the one of the same key in its place. */
export function registerExportSection(section: ExportSection): void {
  sections.set(section.key, section);
}

function sectionOfKind(kind: string): ExportSection | undefined {
  for (const s of sections.values()) if (s.kind === kind) return s;
  return undefined;
}

/** What a full backup holds: every section's data under its key. */
export function fullBackupData(): Record<string, unknown> {
  const data: Record<string, unknown> = {};
  for (const s of sections.values()) data[s.key] = s.collect();
  return data;
}

/** The data of one kind as an export of that kind writes it. */
export function exportData(kind: ExportKind): unknown {
  if (kind === KIND_FULL) return fullBackupData();
  const section = sectionOfKind(kind);
  if (!section) throw new Error(translate('io.unknownKind', { kind }));
  return section.collect();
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
    throw new Error(translate('io.jsonFailed', { reason: errorText(e) }));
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

/**
 * Applies a file's data by its kind. Resolves with the text to show; rejects
 * with an Error whose message is the text to show.
 */
export async function importByKind(kind: string, data: unknown, opts: ImportOptions = {}): Promise<string> {
  if (kind === KIND_FULL) return restoreFull(data, opts);
  const section = sectionOfKind(kind);
  if (!section?.apply) throw new Error(translate('io.unknownKind', { kind }));
  return section.apply(data);
}

async function restoreFull(data: unknown, opts: ImportOptions): Promise<string> {
  const d = isPlainObject(data) ? data : {};
  // parts apply one after another; a later failure leaves the earlier ones applied
  let n = 0;
  const notes: string[] = [];
  for (const s of [...sections.values()]) {
    const part = await s.restore(Object.prototype.hasOwnProperty.call(d, s.key) ? d[s.key] : undefined, opts);
    n += part.count;
    if (part.note) notes.push(part.note);
  }
  const restored = translate('io.fullRestored', { n });
  return notes.length ? translate('io.fullRestored.skipped', { restored, templates: notes.join('；') }) : restored;
}
