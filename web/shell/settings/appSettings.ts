// The user's interface and assistant settings under "vs.settings". Every key
// is checked on its own when loading; changes are written at once. The API key
// lives in the credential storage and never in local storage.
import { useSyncExternalStore } from 'react';
import { shell, windowLabel } from '../ipc/ipc';
import { createStore } from '../store';
import { isPlainObject, readJson, readText, writeJson } from '../storage';

export const SETTINGS_KEY = 'vs.settings';
const LEGACY_THEME_KEY = 'vs.theme';
const LEGACY_DECIMALS_KEY = 'vs.decimals';

export const THEMES = ['light', 'dark', 'system', 'ocean', 'navy', 'matcha', 'amber', 'begonia', 'glaze'] as const;
export type ThemeId = (typeof THEMES)[number];
export const DARK_THEMES: readonly ThemeId[] = ['dark', 'navy', 'glaze'];

export const LOCALES = ['zh', 'en'] as const;
export type Locale = (typeof LOCALES)[number];

export const ZOOM_LEVELS = [90, 100, 110, 125] as const;
export const CELL_SIZES = [48, 60, 72, 90, 110] as const;
export const WORKSPACES = ['proto', 'analyze', 'attitude', 'console', 'video'] as const;
export type WorkspaceId = (typeof WORKSPACES)[number];

export interface AiPreset {
  key: string;
  label: string;
  baseUrl: string;
  model: string;
}

export const AI_PRESETS: readonly AiPreset[] = [
  { key: 'openai', label: 'OpenAI 兼容', baseUrl: 'https://api.openai.com/v1', model: 'gpt-4o-mini' },
  { key: 'deepseek', label: 'DeepSeek', baseUrl: 'https://api.deepseek.com', model: 'deepseek-chat' },
  { key: 'qwen', label: '通义千问', baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1', model: 'qwen-plus' },
  { key: 'ollama', label: '本地 Ollama', baseUrl: 'http://127.0.0.1:11434/v1', model: 'qwen2.5:7b' },
  { key: 'anthropic', label: 'Anthropic Claude', baseUrl: 'https://api.anthropic.com', model: 'claude-sonnet-4-5' },
];

export const AI_PRESET_KEYS: readonly string[] = AI_PRESETS.map((p) => p.key);

/** The preset with that key, or undefined. */
export function getAiPreset(key: string): AiPreset | undefined {
  return AI_PRESETS.find((p) => p.key === key);
}

/** The assistant's API styles, in the settings' order: the one list the type and the settings check take. */
export const AI_FORMATS = Object.freeze([
  { key: 'chat', label: 'Chat Completions (/chat/completions)' },
  { key: 'anthropic', label: 'Anthropic Messages (/v1/messages)' },
  { key: 'responses', label: 'Responses (/responses)' },
] as const);

export type AiFormat = (typeof AI_FORMATS)[number]['key'];
const AI_FORMAT_KEYS: readonly AiFormat[] = AI_FORMATS.map((f) => f.key);

export interface AppSettings {
  theme: ThemeId;
  locale: Locale;
  zoom: number;
  decimals: number;
  perfHud: boolean;
  workspace: WorkspaceId;
  cellSize: number;
  aiPreset: string;
  aiFormat: AiFormat;
  aiBaseUrl: string;
  aiApiKey: string;
  aiModel: string;
  aiTemperature: number;
  aiProxy: string;
  aiNoProxy: string;
  aiCreativity: boolean;
  aiWidgetSend: boolean;
  aiScript: boolean;
  showThinking: boolean;
}

const DEEPSEEK = AI_PRESETS.find((p) => p.key === 'deepseek')!;

function defaultTheme(): ThemeId {
  return readText(LEGACY_THEME_KEY) === 'dark' ? 'dark' : 'begonia';
}

function readDecimals(v: unknown): number {
  if (v === undefined || v === null || v === '') return 2;
  const n = Math.round(Number(v));
  return Number.isFinite(n) && n >= 0 && n <= 6 ? n + 0 : 2;
}

function oneOf<T>(list: readonly T[], v: unknown, fallback: T): T {
  return list.includes(v as T) ? (v as T) : fallback;
}

const text = (v: unknown, fallback: string): string => (typeof v === 'string' ? v : fallback);

/** The defaults, with the legacy keys read where they form a default. */
export function defaultSettings(): AppSettings {
  return {
    theme: defaultTheme(),
    locale: 'zh',
    zoom: 100,
    decimals: readDecimals(readText(LEGACY_DECIMALS_KEY)),
    perfHud: false,
    workspace: 'proto',
    cellSize: 60,
    aiPreset: 'deepseek',
    aiFormat: 'chat',
    aiBaseUrl: DEEPSEEK.baseUrl,
    aiApiKey: '',
    aiModel: DEEPSEEK.model,
    aiTemperature: 0.3,
    aiProxy: '',
    aiNoProxy: '',
    aiCreativity: false,
    aiWidgetSend: false,
    aiScript: false,
    showThinking: true,
  };
}

/** Checks every key of a stored object on its own; unknown keys are dropped. */
export function validateSettings(s: Record<string, unknown>): AppSettings {
  const temp = s.aiTemperature;
  return {
    theme: oneOf(THEMES, s.theme, defaultTheme()),
    locale: s.locale === 'en' ? 'en' : 'zh',
    zoom: oneOf<number>(ZOOM_LEVELS, s.zoom, 100),
    decimals: readDecimals(s.decimals),
    perfHud: !!s.perfHud,
    workspace: oneOf(WORKSPACES, s.workspace, 'proto'),
    cellSize: oneOf<number>(CELL_SIZES, s.cellSize, 60),
    aiPreset: oneOf(AI_PRESET_KEYS, s.aiPreset, 'deepseek'),
    aiFormat: oneOf(AI_FORMAT_KEYS, s.aiFormat, 'chat'),
    aiBaseUrl: text(s.aiBaseUrl, DEEPSEEK.baseUrl),
    aiApiKey: '',
    aiModel: typeof s.aiModel === 'string' && s.aiModel !== '' ? s.aiModel : DEEPSEEK.model,
    aiTemperature: typeof temp === 'number' && Number.isFinite(temp) && temp >= 0 && temp <= 2 ? temp : 0.3,
    aiProxy: text(s.aiProxy, ''),
    aiNoProxy: text(s.aiNoProxy, ''),
    aiCreativity: !!s.aiCreativity,
    aiWidgetSend: !!s.aiWidgetSend,
    aiScript: !!s.aiScript,
    showThinking: 'showThinking' in s ? !!s.showThinking : true,
  };
}

export interface LoadResult {
  settings: AppSettings;
  /** a key found in the stored text, to be moved to the credential storage */
  legacyKey: string;
}

/**
 * "vs.settings" as it is stored at this moment. A desktop widget window reads the permissions
 * here at each use: the main window's settings dialog changes them while it is open.
 */
export function storedSettings(): AppSettings {
  const stored = readJson<unknown>(SETTINGS_KEY, { keepBad: true });
  return isPlainObject(stored) ? validateSettings(stored) : defaultSettings();
}

/** Reads "vs.settings"; takes a stored API key out of the stored text. */
export function loadSettings(): LoadResult {
  const stored = readJson<unknown>(SETTINGS_KEY, { keepBad: true });
  if (!isPlainObject(stored)) return { settings: defaultSettings(), legacyKey: '' };
  const settings = validateSettings(stored);
  let legacyKey = '';
  if (typeof stored.aiApiKey === 'string') {
    legacyKey = stored.aiApiKey;
    writeStored(settings);
  }
  return { settings, legacyKey };
}

function writeStored(s: AppSettings): void {
  const { aiApiKey: _key, ...rest } = s;
  void _key;
  writeJson(SETTINGS_KEY, rest);
}

const firstLoad = loadSettings();
const store = createStore<AppSettings>(firstLoad.settings);
// set once the user changes the key, so a late credential read does not overwrite it
let keyChangedHere = false;

export function getSettings(): AppSettings {
  return store.getSnapshot();
}

export function subscribeSettings(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useSettings(): AppSettings {
  return useSyncExternalStore(subscribeSettings, getSettings, getSettings);
}

/** Writes the snapshot (without the key) and notifies. */
export function persistSettings(next: AppSettings): void {
  writeStored(next);
  store.set(next);
}

/** Merges a patch (unchecked: callers bound their values), writes and notifies. */
export function updateSettings(patch: Partial<AppSettings>): void {
  const prev = store.getSnapshot();
  const next: AppSettings = { ...prev, ...patch };
  if (next.aiApiKey !== prev.aiApiKey) {
    keyChangedHere = true;
    shell.credentialSet(next.aiApiKey).catch((e) => console.error('credential storage: write failed', e));
  }
  persistSettings(next);
}

function setKeyFromStorage(key: string): void {
  if (keyChangedHere || key === store.getSnapshot().aiApiKey) return;
  store.patch({ aiApiKey: key });
}

/** Reads the key from the credential storage, moving an old stored key there first. */
export async function loadApiKey(legacyKey: string): Promise<void> {
  let stored = '';
  try {
    stored = await shell.credentialGet();
  } catch (e) {
    console.error('credential storage: read failed', e);
    // the old key, if any, is already out of local storage: keep it for this session
    if (legacyKey) setKeyFromStorage(legacyKey);
    return;
  }
  if (stored) {
    setKeyFromStorage(stored);
    return;
  }
  if (!legacyKey) return;
  setKeyFromStorage(legacyKey);
  try {
    await shell.credentialSet(legacyKey);
  } catch (e) {
    console.error('credential storage: write failed', e);
  }
}

/** Test hook: loads again from storage as at page start. */
export function reloadSettingsForTest(): LoadResult {
  const r = loadSettings();
  store.setSilently(r.settings);
  keyChangedHere = false;
  return r;
}

// only the main window may reach the credential storage
if (typeof window !== 'undefined' && windowLabel() === 'main') void loadApiKey(firstLoad.legacyKey);
