// The attitude view's data: the persisted bindings (which template field feeds
// which angle or quaternion component), the one live attitude object the panel
// reads on every drawn frame, and binding by field names. Rows are taken only
// while a "view3d" panel is in the dock; taking them never notifies.
import { subscribeFrames, type FrameBatch } from '../../shell/ipc/channelClient';
import { isPanelOpen } from '../../shell/common/panelPresence';
import { readJson, removeKey, writeJson } from '../../shell/storage';
import { FIELD_TYPES } from '../common/ruleNames';
import { createStore, useStore } from '../../shell/store';
import type { FieldDef } from '../templates/ruleModel';
import { EULER_ORDERS, type EulerOrder } from './attitudeMath';

export { EULER_ORDERS, type EulerOrder } from './attitudeMath';

export const ATTITUDE_KEY = 'vs.attitude';
export const ATTITUDE_PANEL_ID = 'view3d';

export interface AttitudeBinding {
  tplId: string;
  fieldId: string;
}

export const ATTITUDE_BINDING_KEYS = ['roll', 'pitch', 'yaw', 'qw', 'qx', 'qy', 'qz'] as const;
export type AttitudeBindingKey = (typeof ATTITUDE_BINDING_KEYS)[number];
export const EULER_KEYS = ['roll', 'pitch', 'yaw'] as const;
export const QUATERNION_KEYS = ['qw', 'qx', 'qy', 'qz'] as const;

export type AttitudeMode = 'euler' | 'quaternion';

export interface AttitudeConfig extends Record<AttitudeBindingKey, AttitudeBinding | null> {
  templateId: string;
  mode: AttitudeMode;
  order: EulerOrder;
  invertX: boolean;
  invertY: boolean;
  invertZ: boolean;
}

export const DEFAULT_ATTITUDE_CONFIG: Readonly<AttitudeConfig> = Object.freeze({
  templateId: '',
  mode: 'euler',
  roll: null,
  pitch: null,
  yaw: null,
  qw: null,
  qx: null,
  qy: null,
  qz: null,
  order: 'ZYX',
  invertX: false,
  invertY: false,
  invertZ: false,
});

/** The field types an angle can come from: every numeric one (not text, not lists). */
export const ATTITUDE_FIELD_TYPES: readonly string[] = Object.freeze(FIELD_TYPES.filter((t) => t !== 'ascii' && t !== 'csv'));

export const FIELD_TYPE_TAGS: Readonly<Record<string, string>> = Object.freeze({
  uint8: 'U8',
  int8: 'S8',
  uint16: 'U16',
  int16: 'S16',
  uint32: 'U32',
  int32: 'S32',
  float32: 'F32',
  float64: 'F64',
  bcd: 'BCD',
  bits: '位',
});

const KEYWORDS: Readonly<Record<AttitudeBindingKey, readonly string[]>> = {
  roll: ['roll', '横滚'],
  pitch: ['pitch', '俯仰'],
  yaw: ['yaw', '航向', '偏航', 'heading'],
  qw: ['qw', 'q0'],
  qx: ['qx', 'q1'],
  qy: ['qy', 'q2'],
  qz: ['qz', 'q3'],
};

export interface LiveAttitude {
  roll: number;
  pitch: number;
  yaw: number;
  qw: number;
  qx: number;
  qy: number;
  qz: number;
  ts: number;
  has: boolean;
}

/** The page's one live attitude: changed in place, never replaced or reset. */
export const liveAttitude: LiveAttitude = { roll: 0, pitch: 0, yaw: 0, qw: 1, qx: 0, qy: 0, qz: 0, ts: 0, has: false };

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** A stored binding: the object form stays, a bare field id (older form) joins `templateId`. */
export function normalizeAttitudeBinding(raw: unknown, templateId: string): AttitudeBinding | null {
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    const o = raw as Record<string, unknown>;
    return nonEmpty(o.tplId) && nonEmpty(o.fieldId) ? { tplId: o.tplId, fieldId: o.fieldId } : null;
  }
  if (nonEmpty(raw) && templateId !== '') return { tplId: templateId, fieldId: raw };
  return null;
}

/** A config from any source, each member checked. */
export function normalizeAttitudeConfig(raw: unknown): AttitudeConfig {
  const d = DEFAULT_ATTITUDE_CONFIG;
  const o = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const templateId = typeof o.templateId === 'string' ? o.templateId : '';
  const bool = (k: string) => (typeof o[k] === 'boolean' ? (o[k] as boolean) : false);
  const cfg: AttitudeConfig = {
    ...d,
    templateId,
    mode: o.mode === undefined ? d.mode : o.mode === 'euler' ? 'euler' : 'quaternion',
    order: (EULER_ORDERS as readonly unknown[]).includes(o.order) ? (o.order as EulerOrder) : d.order,
    invertX: bool('invertX'),
    invertY: bool('invertY'),
    invertZ: bool('invertZ'),
  };
  for (const k of ATTITUDE_BINDING_KEYS) cfg[k] = normalizeAttitudeBinding(o[k], templateId);
  return cfg;
}

function save(cfg: AttitudeConfig): void {
  writeJson(ATTITUDE_KEY, cfg);
}

/** Reads "vs.attitude", writes the normalised form back; an unreadable value is dropped. */
export function loadAttitudeConfig(): AttitudeConfig {
  const stored = readJson(ATTITUDE_KEY);
  if (stored === undefined) {
    removeKey(ATTITUDE_KEY);
    return { ...DEFAULT_ATTITUDE_CONFIG };
  }
  const cfg = normalizeAttitudeConfig(stored);
  save(cfg);
  return cfg;
}

export interface AttitudeState {
  config: AttitudeConfig;
}

const store = createStore<AttitudeState>({ config: loadAttitudeConfig() });

export function getAttitudeState(): AttitudeState {
  return store.getSnapshot();
}

export function subscribeAttitude(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useAttitudeState(): AttitudeState {
  return useStore(store);
}

export function updateAttitudeConfig(part: Partial<AttitudeConfig>): void {
  const config = normalizeAttitudeConfig({ ...store.getSnapshot().config, ...part });
  save(config);
  store.set({ config });
}

/** All seven bindings: each the first field, in order, whose lower-cased name holds one of its keywords. */
export function autoBindAttitude(
  tplId: string,
  fields: readonly Pick<FieldDef, 'id' | 'name'>[],
): Record<AttitudeBindingKey, AttitudeBinding | null> {
  const out = {} as Record<AttitudeBindingKey, AttitudeBinding | null>;
  for (const k of ATTITUDE_BINDING_KEYS) {
    const hit = fields.find((f) => {
      const name = String(f.name ?? '').toLowerCase();
      return KEYWORDS[k].some((w) => name.includes(w.toLowerCase()));
    });
    out[k] = hit ? { tplId, fieldId: hit.id } : null;
  }
  return out;
}

/** The fields of a template that can feed an angle or component. */
export function bindableFields<F extends Pick<FieldDef, 'type'>>(fields: readonly F[]): F[] {
  return fields.filter((f) => ATTITUDE_FIELD_TYPES.includes(f.type));
}

export function activeBindingKeys(cfg: AttitudeConfig): readonly AttitudeBindingKey[] {
  return cfg.mode === 'euler' ? EULER_KEYS : QUATERNION_KEYS;
}

function takeAttitudeBatch(batch: FrameBatch): void {
  if (!isPanelOpen(ATTITUDE_PANEL_ID)) return;
  const cfg = store.getSnapshot().config;
  const active = activeBindingKeys(cfg)
    .map((k) => [k, cfg[k]] as const)
    .filter((e): e is readonly [AttitudeBindingKey, AttitudeBinding] => e[1] !== null);
  if (!active.length) return;
  const tpls = new Set(active.map(([, b]) => b.tplId));
  for (const row of batch.rows) {
    if (!row.valid || !tpls.has(row.tplId)) continue;
    for (const [k, b] of active) {
      if (b.tplId !== row.tplId) continue;
      const f = row.fields.find((x) => x.id === b.fieldId);
      if (f) liveAttitude[k] = f.value;
    }
    liveAttitude.ts = row.tsMs;
    liveAttitude.has = true;
  }
}

let started = false;

/** Started once by the application root; it takes rows only while its panel is in the dock. */
export function initAttitude(): void {
  if (started) return;
  started = true;
  subscribeFrames(takeAttitudeBatch);
}
