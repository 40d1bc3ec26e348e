// The records of control cards: the eleven card types with their defaults and
// clamps, group children, and the normalizer every stored or imported card
// passes through. Placement lives in cardLayout.ts, the store in controlPages.ts.
import { getLocale } from '../../shell/i18n';
import { isPlainObject } from '../../shell/storage';
import { randomId } from '../../shell/uuid';

export const CARD_TYPES = [
  'slider',
  'button',
  'switch',
  'led',
  'buzzer',
  'monitor',
  'joystick',
  'keypad',
  'keymon',
  'group',
  'custom',
] as const;
export type CardType = (typeof CARD_TYPES)[number];

export const CONDITION_OPS = ['gt', 'ge', 'lt', 'le', 'eq', 'ne'] as const;
export type ConditionOp = (typeof CONDITION_OPS)[number];

export const GROUP_CHILD_KINDS = ['slider', 'button', 'switch', 'monitor', 'led'] as const;
export type GroupChildKind = (typeof GROUP_CHILD_KINDS)[number];

export const MAX_GROUP_CHILDREN = 8;

export interface GroupChild {
  id: string;
  kind: GroupChildKind;
  label: string;
  min: number;
  max: number;
  step: number;
  template: string;
  templates: [string, string];
  labels: [string, string];
  varName: string;
  unit: string;
  op: ConditionOp;
  value: number;
  strValue: string;
  onColor: string;
}

/** A card: the common fields and those of its type (all optional here, filled by normalizeCard). */
export interface Card {
  id: string;
  name: string;
  type: CardType;
  x: number;
  y: number;
  w: number;
  h: number;
  template?: string;
  sendMode?: string;
  min?: number;
  max?: number;
  step?: number;
  defaultValue?: number;
  sendTrigger?: string;
  minIntervalMs?: number;
  useScript?: boolean;
  script?: string;
  holdRepeat?: boolean;
  positions?: number;
  templates?: string[];
  labels?: string[];
  state?: number;
  varName?: string;
  op?: string;
  value?: number;
  strValue?: string;
  onColor?: string;
  freq?: number;
  volume?: number;
  durationMs?: number;
  gapMs?: number;
  repeat?: boolean;
  unit?: string;
  decimals?: number;
  range?: number;
  springBack?: boolean;
  keys?: string[];
  releaseTemplates?: string[];
  key?: string;
  releaseTemplate?: string;
  children?: GroupChild[];
  html?: string;
}

export const CARD_TYPE_LABELS: Readonly<Record<CardType, readonly [string, string]>> = Object.freeze({
  slider: ['滑条', 'Slider'],
  button: ['按钮', 'Button'],
  switch: ['开关', 'Switch'],
  led: ['LED 灯', 'LED'],
  buzzer: ['蜂鸣器', 'Buzzer'],
  monitor: ['数值监视', 'Monitor'],
  joystick: ['摇杆', 'Joystick'],
  keypad: ['键盘遥控', 'Keypad'],
  keymon: ['单键监控', 'Key Monitor'],
  group: ['组合控件', 'Group Control'],
  custom: ['自定义卡片', 'Custom Card'],
});

export const GROUP_CHILD_LABELS: Readonly<Record<GroupChildKind, readonly [string, string]>> = Object.freeze({
  slider: ['滑条', 'Slider'],
  button: ['按钮', 'Button'],
  switch: ['开关', 'Switch'],
  monitor: ['监视', 'Monitor'],
  led: ['LED', 'LED'],
});

const byLocale = (pair: readonly [string, string]) => (getLocale() === 'en' ? pair[1] : pair[0]);

export function cardTypeLabel(type: string): string {
  const pair = CARD_TYPE_LABELS[type as CardType];
  return pair ? byLocale(pair) : type;
}

export function groupChildKindLabel(kind: string): string {
  const pair = GROUP_CHILD_LABELS[kind as GroupChildKind];
  return pair ? byLocale(pair) : kind;
}

export function isCardType(v: unknown): v is CardType {
  return typeof v === 'string' && (CARD_TYPES as readonly string[]).includes(v);
}

/** Size of a new card of each type. */
export const NEW_CARD_SIZE: Readonly<Record<CardType, readonly [number, number]>> = Object.freeze({
  slider: [2, 1],
  monitor: [2, 2],
  joystick: [2, 2],
  keypad: [3, 3],
  group: [2, 3],
  custom: [3, 3],
  button: [1, 1],
  switch: [1, 1],
  led: [1, 1],
  buzzer: [1, 1],
  keymon: [1, 1],
});

type Raw = Record<string, unknown>;
type FieldKind = 'str' | 'num' | 'bool' | 'keep' | 'strs';
/** One per-type field: its kind and its default (a function for fresh arrays). */
type FieldSpec = readonly [FieldKind, unknown];

const SCRIPT: Record<string, FieldSpec> = { useScript: ['bool', false], script: ['str', ''] };
const CONDITION: Record<string, FieldSpec> = {
  varName: ['str', ''],
  op: ['keep', 'gt'],
  value: ['num', 0],
  strValue: ['str', ''],
};

// The fields of each type; `sendMode` and `op` are kept as stored, unchecked.
const TYPE_FIELDS: Readonly<Record<CardType, Record<string, FieldSpec>>> = {
  slider: {
    template: ['str', 'CMD:%.2f!'],
    sendMode: ['keep', 'ascii'],
    min: ['num', 0],
    max: ['num', 100],
    step: ['num', 1],
    defaultValue: ['num', 50],
    sendTrigger: ['keep', 'onRelease'],
    minIntervalMs: ['num', 50],
    ...SCRIPT,
  },
  button: {
    template: ['str', 'CMD!'],
    sendMode: ['keep', 'ascii'],
    holdRepeat: ['bool', false],
    minIntervalMs: ['num', 100],
    ...SCRIPT,
  },
  switch: {
    positions: ['num', 2],
    templates: ['strs', ['SW:1!', 'SW:0!']],
    labels: ['strs', ['开', '关']],
    sendMode: ['keep', 'ascii'],
    state: ['num', 0],
    ...SCRIPT,
  },
  led: { ...CONDITION, onColor: ['str', '#3fb950'] },
  buzzer: {
    ...CONDITION,
    onColor: ['str', '#d29922'],
    freq: ['num', 2000],
    volume: ['num', 50],
    durationMs: ['num', 200],
    gapMs: ['num', 300],
    repeat: ['bool', false],
  },
  monitor: { varName: ['str', ''], unit: ['str', ''], decimals: ['num', 2] },
  joystick: {
    template: ['str', 'J:%x,%y!'],
    sendMode: ['keep', 'ascii'],
    range: ['num', 100],
    minIntervalMs: ['num', 50],
    springBack: ['bool', true],
    ...SCRIPT,
  },
  keypad: {
    keys: ['strs', ['w', 's', 'a', 'd']],
    labels: ['strs', ['上', '下', '左', '右']],
    templates: ['strs', ['KEY:U!', 'KEY:D!', 'KEY:L!', 'KEY:R!']],
    releaseTemplates: ['strs', ['', '', '', '']],
    sendMode: ['keep', 'ascii'],
    ...SCRIPT,
  },
  keymon: {
    key: ['str', 'b'],
    template: ['str', 'SHOT!'],
    releaseTemplate: ['str', ''],
    sendMode: ['keep', 'ascii'],
    ...SCRIPT,
  },
  group: { sendMode: ['keep', 'ascii'] },
  custom: { html: ['str', ''] },
};

const BUZZER_CLAMPS: Readonly<Record<string, readonly [number, number]>> = {
  freq: [20, 20000],
  volume: [0, 100],
  durationMs: [30, 5000],
  gapMs: [30, 10000],
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const text = (v: unknown) => String(v);
const copyDefault = (d: unknown) => (Array.isArray(d) ? [...d] : d);

function fieldValue(kind: FieldKind, raw: unknown, dflt: unknown): unknown {
  if (raw === undefined) return copyDefault(dflt);
  switch (kind) {
    case 'str':
      return text(raw);
    case 'num':
      return Number(raw);
    case 'bool':
      return Boolean(raw);
    case 'strs':
      return Array.isArray(raw) ? raw.map(text) : copyDefault(dflt);
    default:
      return raw;
  }
}

function cell(v: unknown): number {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}

function span(v: unknown): number {
  const n = Math.round(Number(v));
  return Number.isFinite(n) && n >= 1 ? Math.min(64, n) : 1;
}

/** A list of exactly four texts: missing entries take the default of their place. */
function four(v: unknown, dflt: readonly string[]): string[] {
  const list = Array.isArray(v) ? v : [];
  return dflt.map((d, i) => (list[i] === undefined || list[i] === null ? d : text(list[i])));
}

/** Builds a card from anything: common fields by their rules, then exactly the fields of its type. */
export function normalizeCard(input: unknown): Card {
  const raw: Raw = isPlainObject(input) ? input : {};
  const type: CardType = isCardType(raw.type) ? raw.type : 'slider';
  const card: Card = {
    id: typeof raw.id === 'string' && raw.id ? raw.id : randomId(),
    name: raw.name === undefined || raw.name === null ? '卡片' : text(raw.name),
    type,
    x: cell(raw.x),
    y: cell(raw.y),
    w: span(raw.w),
    h: span(raw.h),
  };
  const out = card as unknown as Raw;
  for (const [key, [kind, dflt]] of Object.entries(TYPE_FIELDS[type])) out[key] = fieldValue(kind, raw[key], dflt);
  if (type === 'buzzer') for (const [k, [lo, hi]] of Object.entries(BUZZER_CLAMPS)) out[k] = clamp(out[k] as number, lo, hi);
  if (type === 'switch') card.positions = Number(raw.positions) === 3 ? 3 : 2;
  if (type === 'keypad') {
    for (const key of ['keys', 'labels', 'templates', 'releaseTemplates'] as const)
      card[key] = four(raw[key], TYPE_FIELDS.keypad[key][1] as string[]);
  }
  if (type === 'keypad' || type === 'joystick') card.w = card.h = Math.max(card.w, card.h);
  if (type === 'group') card.children = normalizeGroupChildren(raw.children);
  return card;
}

/** A card of the earlier type "script", whose text sits in `code`, as a button in script mode. */
export function scriptCardToButton(input: unknown): Card {
  const raw: Raw = isPlainObject(input) ? input : {};
  const code = raw.code === undefined || raw.code === null ? '' : text(raw.code);
  return normalizeCard({ ...raw, type: 'button', useScript: true, script: code, template: '' });
}

/** What loading and import do with every stored card. */
export function readStoredCard(raw: unknown): Card {
  return isPlainObject(raw) && raw.type === 'script' ? scriptCardToButton(raw) : normalizeCard(raw);
}

function two(v: unknown): [string, string] {
  const list = Array.isArray(v) ? v : [];
  return [0, 1].map((i) => (list[i] === undefined || list[i] === null ? '' : text(list[i]))) as [string, string];
}

function isChildKind(v: unknown): v is GroupChildKind {
  return typeof v === 'string' && (GROUP_CHILD_KINDS as readonly string[]).includes(v);
}

function normalizeChild(raw: Raw, kind: GroupChildKind): GroupChild {
  const num = (v: unknown, d: number) => (v === undefined ? d : Number(v));
  const str = (v: unknown, d: string) => (v === undefined || v === null ? d : text(v));
  let step = Number(raw.step);
  if (!(step > 0)) step = 1;
  return {
    id: typeof raw.id === 'string' && raw.id ? raw.id : randomId(),
    kind,
    label: str(raw.label, GROUP_CHILD_LABELS[kind][0]),
    min: num(raw.min, 0),
    max: num(raw.max, 100),
    step: Math.max(0.001, step),
    template: str(raw.template, ''),
    templates: two(raw.templates),
    labels: two(raw.labels),
    varName: str(raw.varName, ''),
    unit: str(raw.unit, ''),
    op: (CONDITION_OPS as readonly unknown[]).includes(raw.op) ? (raw.op as ConditionOp) : 'gt',
    value: num(raw.value, 0),
    strValue: str(raw.strValue, ''),
    onColor: str(raw.onColor, '#3fb950'),
  };
}

/** The first eight entries are looked at; those that are not children of a known kind are dropped. */
export function normalizeGroupChildren(v: unknown): GroupChild[] {
  if (!Array.isArray(v)) return [];
  const out: GroupChild[] = [];
  for (const entry of v.slice(0, MAX_GROUP_CHILDREN)) {
    if (isPlainObject(entry) && isChildKind(entry.kind)) out.push(normalizeChild(entry, entry.kind));
  }
  return out;
}

/** The child that the settings dialog adds for a kind. */
export function newGroupChild(kind: GroupChildKind): GroupChild {
  return normalizeChild(
    {
      template: kind === 'slider' ? 'CMD:%.2f!' : kind === 'button' ? 'CMD!' : '',
      templates: kind === 'switch' ? ['SW:0!', 'SW:1!'] : ['', ''],
    },
    kind,
  );
}

/** A new card of a type with its new-card values, not yet placed. */
export function newCard(type: CardType, name: string, x: number, y: number): Card {
  const [w, h] = NEW_CARD_SIZE[type];
  const card = normalizeCard({ type, name, x, y, w, h });
  if (type === 'group') {
    card.children = [
      normalizeChild({ label: '滑条', template: 'CMD:%.2f!' }, 'slider'),
      normalizeChild({ label: '按钮', template: 'CMD!' }, 'button'),
    ];
  }
  return card;
}
