// The template store: the front end's only writer of frame templates. Every
// edit is recorded for undo, notified at once, written to "vs.rules" and
// handed to the parser 250 ms after the last change. It also carries what the
// template panels share: selection, hex selection, locate requests, the last
// push error, the demo flag, cluster names and a one-template clipboard.
import { pick } from '../../shell/i18n';
import { invoke } from '../../shell/ipc/ipc';
import { rejectionMessage } from '../../shell/ipc/errors';
import { createStore, debounce, useStore } from '../../shell/store';
import { isPlainObject, plainCopy, readJson, removeKey, safeKeys, writeJson } from '../../shell/storage';
import { randomId } from '../../shell/uuid';
import { trackInstall } from './rulesInstall';
import { templateRemovals } from './templateRemovals';
import {
  fieldByteSize,
  isUsableTemplate,
  loadStoredRules,
  mergeKeys,
  normalizeRules,
  paletteColor,
  readRefusals,
  refusalText,
  type Boundary,
  type ChecksumCfg,
  type FieldDef,
  type FrameTemplate,
  type ParseRules,
  type RuleRefusal,
} from './ruleModel';

export * from './ruleModel';

export const RULES_KEY = 'vs.rules';
export const GROUPS_KEY = 'vs.grps';
export const PUSH_DELAY_MS = 250;
export const UNDO_LIMIT = 50;

export type TemplateSelection = { kind: 'template'; templateId: string } | { kind: 'field'; templateId: string; fieldId: string };

export interface HexSelection {
  start: number;
  /** inclusive */
  end: number;
  bytes: number[];
}

export interface LocateRequest {
  seq: number;
  nonce: number;
}

export interface GroupInfo {
  name: string;
  [key: string]: unknown;
}

export interface RulesState {
  rules: ParseRules;
  selection: TemplateSelection | null;
  hexSelection: HexSelection | null;
  locateReq: LocateRequest | null;
  syncError: string | null;
  /** templates the parser refused at the last push, by id, with the reason; the others decode */
  refusals: Readonly<Record<string, string>>;
  demoRunning: boolean;
  undoStack: readonly string[];
  redoStack: readonly string[];
  grpRev: number;
}

const DEFAULT_CHECKSUM: Readonly<ChecksumCfg> = Object.freeze({
  algo: 'sum8',
  coverageStart: 0,
  coverageEnd: -1,
  endian: 'little',
});
const NEW_TEMPLATE_MAX = 256;
const TEXT_FRAME_NAME = '自适应文本帧';
const FRAME_TYPE_MARK = '·帧型';
const COPY_MARK = ' (副本)';

const store = createStore<RulesState>({
  rules: { templates: [] },
  selection: null,
  hexSelection: null,
  locateReq: null,
  syncError: null,
  refusals: {},
  demoRunning: false,
  undoStack: [],
  redoStack: [],
  grpRev: 0,
});

const groups = loadGroups();
let started = false;
let locateCounter = 0;
let clusterCounter = 0;
let clipboard: FrameTemplate | null = null;
let pushSerial = 0;
const pushLater = debounce(() => void syncRules(), PUSH_DELAY_MS);

/** The store's read side: panels use it with useStore, or through useRulesState. */
export const rulesStore: { getSnapshot(): RulesState; subscribe(listener: () => void): () => void } = {
  getSnapshot: store.getSnapshot,
  subscribe: store.subscribe,
};

export function getRulesState(): RulesState {
  return store.getSnapshot();
}

/** Listeners run synchronously, in subscription order, after every change of the snapshot. */
export function subscribeRules(listener: () => void): () => void {
  return store.subscribe(listener);
}

export function useRulesState(): RulesState {
  return useStore(rulesStore);
}

const templatesOf = () => store.getSnapshot().rules.templates;
const findTemplate = (id: string) => templatesOf().find((t) => t.id === id);

// ---- start and push ---------------------------------------------------------

/** Loads the stored rules, learns whether the demo runs, and pushes once. Later calls do nothing. */
export async function initRules(): Promise<void> {
  if (started) return;
  started = true;
  // edits of the last 250 ms before the page goes are stored, not lost
  if (typeof window !== 'undefined') window.addEventListener('pagehide', storePending);
  const stored = readJson<unknown>(RULES_KEY);
  if (stored !== undefined) {
    try {
      store.setSilently({ ...store.getSnapshot(), rules: loadStoredRules(stored).rules });
    } catch {
      removeKey(RULES_KEY);
    }
  }
  let demoRunning = false;
  try {
    demoRunning = (await invoke<boolean>('demo_running')) === true;
  } catch {
    demoRunning = false;
  }
  store.setSilently({ ...store.getSnapshot(), demoRunning });
  scheduleRulesSync();
  store.notify();
}

function storePending(): void {
  if (!pushLater.pending()) return;
  pushLater.cancel();
  writeJson(RULES_KEY, normalizedRules());
}

export function scheduleRulesSync(): void {
  pushLater.schedule();
}

/** The current rules normalised; the rules as they are when they cannot be. */
function normalizedRules(): ParseRules {
  const current = store.getSnapshot().rules;
  try {
    return normalizeRules(current);
  } catch {
    return current;
  }
}

export const STORAGE_FAILED = () =>
  pick('模板未能写入本地存储，重启后将丢失', 'Templates could not be saved to local storage and will be lost on restart');

/** The parser's refusals of these rules; none when it cannot be asked. */
async function askRefusals(rules: ParseRules): Promise<RuleRefusal[]> {
  try {
    return readRefusals(await invoke('parser_check_rules', { rules }));
  } catch {
    return [];
  }
}

interface PushResult {
  ok: boolean;
  error: string | null;
  refusals: Record<string, string>;
}

/**
 * Hands the rules to the parser. When it refuses them, it is asked which
 * templates it refuses and why, and the others are installed without them, so
 * one bad template never stops the rest from decoding.
 */
async function pushRules(rules: ParseRules): Promise<PushResult> {
  try {
    await trackInstall(invoke('parser_set_rules', { rules }));
    return { ok: true, error: null, refusals: {} };
  } catch (e) {
    const whole = rejectionMessage(e);
    const list = await askRefusals(rules);
    const named = list.filter((r) => r.template !== null && r.template < rules.templates.length);
    if (!named.length || named.length !== list.length) {
      return { ok: false, error: list.length ? refusalText(list[0], null) : whole, refusals: {} };
    }
    // keyed by template ids from outside: no prototype to reach
    const refusals: Record<string, string> = Object.create(null) as Record<string, string>;
    for (const r of named) {
      const t = rules.templates[r.template as number];
      refusals[t.id] = refusalText(r, String(t.name ?? ''));
    }
    const accepted = rules.templates.filter((t) => !Object.prototype.hasOwnProperty.call(refusals, t.id));
    let error = Object.values(refusals).join('；');
    try {
      await trackInstall(invoke('parser_set_rules', { rules: { templates: accepted } }));
    } catch (e2) {
      error = `${error}；${rejectionMessage(e2)}`;
    }
    return { ok: false, error, refusals };
  }
}

/**
 * One push: normalise, store, hand to the parser. Only the newest push's
 * answer sets the sync error, so a slow older answer cannot overwrite it.
 */
async function syncRules(): Promise<boolean> {
  pushLater.cancel();
  const s = store.getSnapshot();
  const rules = normalizedRules();
  // the same content keeps its identity, so readers comparing by identity see no change
  const text = JSON.stringify(rules);
  if (text !== JSON.stringify(s.rules)) store.setSilently({ ...s, rules });
  const stored = writeJson(RULES_KEY, rules);
  const serial = ++pushSerial;
  const result = await pushRules(rules);
  if (serial !== pushSerial) return result.ok;
  let error = result.error;
  if (!stored) error = error ? `${error}；${STORAGE_FAILED()}` : STORAGE_FAILED();
  store.set({ ...store.getSnapshot(), syncError: error, refusals: result.refusals });
  return result.ok;
}

/** Pushes at once; true when the parser accepted the rules. */
export function syncRulesNow(): Promise<boolean> {
  return syncRules();
}

// ---- selection and requests -------------------------------------------------

export function setSelection(selection: TemplateSelection | null): void {
  store.patch({ selection });
}

export function setHexSelection(hexSelection: HexSelection | null): void {
  store.patch({ hexSelection });
}

/** Asks the hex view to show a stream offset; asking twice for one offset is still a new request. */
export function requestLocate(seq: number): void {
  store.patch({ locateReq: { seq, nonce: ++locateCounter } });
}

// ---- undo -------------------------------------------------------------------

function undoRecord(s: RulesState): Pick<RulesState, 'undoStack' | 'redoStack'> {
  const json = JSON.stringify(s.rules);
  if (s.undoStack[s.undoStack.length - 1] === json) return { undoStack: s.undoStack, redoStack: s.redoStack };
  return { undoStack: [...s.undoStack, json].slice(-UNDO_LIMIT), redoStack: [] };
}

/** Records undo, applies the change to the template list, notifies and schedules a push. */
function edit(change: (templates: FrameTemplate[]) => FrameTemplate[], extra: (s: RulesState) => Partial<RulesState> = () => ({})): void {
  const s = store.getSnapshot();
  const templates = change(s.rules.templates);
  // a commit that changes nothing (a blur after Enter) leaves no undo step behind
  if (JSON.stringify(templates) === JSON.stringify(s.rules.templates)) return;
  store.set({ ...s, ...undoRecord(s), ...extra(s), rules: { templates } });
  scheduleRulesSync();
}

const mapTemplate = (id: string, fn: (t: FrameTemplate) => FrameTemplate) => (list: FrameTemplate[]) =>
  list.map((t) => (t.id === id ? fn(t) : t));

const mapField = (fieldId: string, fn: (f: FieldDef) => FieldDef) => (t: FrameTemplate) => ({
  ...t,
  fields: t.fields.map((f) => (f.id === fieldId ? fn(f) : f)),
});

function restore(text: string): ParseRules {
  return JSON.parse(text) as ParseRules;
}

export function undoRules(): void {
  const s = store.getSnapshot();
  if (!s.undoStack.length) return;
  const top = s.undoStack[s.undoStack.length - 1];
  const current = JSON.stringify(s.rules);
  const undoStack = s.undoStack.slice(0, -1);
  if (top === current) {
    store.set({ ...s, undoStack });
    return;
  }
  store.set({ ...s, undoStack, redoStack: [...s.redoStack, current], rules: restore(top) });
  scheduleRulesSync();
}

export function redoRules(): void {
  const s = store.getSnapshot();
  if (!s.redoStack.length) return;
  const top = s.redoStack[s.redoStack.length - 1];
  store.set({
    ...s,
    redoStack: s.redoStack.slice(0, -1),
    undoStack: [...s.undoStack, JSON.stringify(s.rules)].slice(-UNDO_LIMIT),
    rules: restore(top),
  });
  scheduleRulesSync();
}

// ---- names ------------------------------------------------------------------

/** Removes a trailing "·帧型" + digits. */
export function stripFrameTypeSuffix(name: string): string {
  return name.replace(/\s*·帧型\d+\s*$/, '');
}

/** The name, or the name with " (k)" for the smallest free k from 2. */
export function uniqueTemplateName(name: string): string {
  const taken = new Set(templatesOf().map((t) => stripFrameTypeSuffix(String(t.name ?? ''))));
  if (!taken.has(name)) return name;
  let k = 2;
  while (taken.has(`${name} (${k})`)) k++;
  return `${name} (${k})`;
}

// ---- building templates -----------------------------------------------------

const selectTemplate = (templateId: string) => (): Partial<RulesState> => ({
  selection: { kind: 'template', templateId },
});

/** A disabled fixed-length template that starts with the given header (at most 8 bytes from the hex view). */
export function createTemplateFromHeader(header: readonly number[]): string {
  const id = randomId();
  const n = templatesOf().length;
  const t: FrameTemplate = {
    id,
    name: `模板${n + 1}`,
    color: paletteColor(n),
    enabled: false,
    boundary: { mode: 'fixedLength', headerBytes: [...header], fixedLength: header.length + 8, maxLength: 512 },
    checksum: { ...DEFAULT_CHECKSUM },
    fields: [],
  };
  edit((list) => [...list, t], selectTemplate(id));
  return id;
}

/** Room for the frame: the new-protocol dialog allows longer frames than the default maximum. */
const maxLengthFor = (length: number) => Math.max(NEW_TEMPLATE_MAX, length);

export function createBlankTemplate(length: number): string {
  const id = randomId();
  const list = templatesOf();
  const own = list.filter((t) => t.presetKey === null || t.presetKey === undefined).length;
  const t: FrameTemplate = {
    id,
    name: `协议 ${own + 1}`,
    color: paletteColor(list.length),
    enabled: false,
    boundary: { mode: 'fixedLength', headerBytes: [], fixedLength: length, maxLength: maxLengthFor(length) },
    checksum: null,
    fields: [],
    presetKey: null,
  };
  edit((l) => [...l, t], selectTemplate(id));
  return id;
}

function newClusterKey(): string {
  return `usr-${Date.now().toString(36)}-${(clusterCounter++).toString(36)}`;
}

/** count templates of one new user cluster ("<name>·帧型k"); the id of the first. */
export function createCluster(name: string, count: number, length: number): string {
  const s = store.getSnapshot();
  const stacks = undoRecord(s);
  const key = newClusterKey();
  setGroupInfo(key, { name });
  const n = Math.min(64, Math.max(1, Math.floor(Number(count) || 0)));
  const base = uniqueTemplateName(name);
  const start = s.rules.templates.length;
  const members: FrameTemplate[] = [];
  for (let k = 1; k <= n; k++) {
    members.push({
      id: randomId(),
      name: `${base}${FRAME_TYPE_MARK}${k}`,
      color: paletteColor(start + k - 1),
      enabled: false,
      boundary: { mode: 'fixedLength', headerBytes: [], fixedLength: length, maxLength: maxLengthFor(length) },
      checksum: null,
      fields: [],
      groupKey: key,
    });
  }
  const cur = store.getSnapshot();
  store.set({
    ...cur,
    ...stacks,
    rules: { templates: [...cur.rules.templates, ...members] },
    selection: { kind: 'template', templateId: members[0].id },
  });
  scheduleRulesSync();
  return members[0].id;
}

const LINE_ENDS: Readonly<Record<string, number[]>> = { CRLF: [13, 10], CR: [13], TAB: [9] };

/** An enabled footer-cut template with one "csv" field. */
export function createTextFrameTemplate(delimiter: string, elementType: string, lineEnd: string): string {
  const id = randomId();
  const t: FrameTemplate = {
    id,
    name: uniqueTemplateName(TEXT_FRAME_NAME),
    color: '#39c5cf',
    enabled: true,
    boundary: {
      mode: 'footer',
      headerBytes: [],
      footerBytes: [...(Object.prototype.hasOwnProperty.call(LINE_ENDS, lineEnd) ? LINE_ENDS[lineEnd] : [10])],
      maxLength: 512,
    },
    checksum: null,
    fields: [
      {
        id: randomId(),
        name: '通道',
        role: 'data',
        offset: 0,
        type: 'csv',
        endian: 'little',
        color: '#3fb950',
        csvDelim: delimiter,
        csvType: elementType,
      },
    ],
    presetKey: null,
  };
  edit((l) => [...l, t], selectTemplate(id));
  return id;
}

/** Fresh ids where a template's or a field's id is missing or already used. */
function withFreshIds(list: readonly FrameTemplate[], existing: readonly FrameTemplate[]): FrameTemplate[] {
  const tplIds = new Set(existing.map((t) => t.id));
  const fieldIds = new Set(existing.flatMap((t) => (Array.isArray(t.fields) ? t.fields.map((f) => f.id) : [])));
  return list.map((t) => {
    const id = typeof t.id === 'string' && t.id && !tplIds.has(t.id) ? t.id : randomId();
    tplIds.add(id);
    const fields = (Array.isArray(t.fields) ? t.fields : []).map((f) => {
      const fid = typeof f.id === 'string' && f.id && !fieldIds.has(f.id) ? f.id : randomId();
      fieldIds.add(fid);
      return fid === f.id ? f : { ...f, id: fid };
    });
    return { ...t, id, fields };
  });
}

/**
 * Appends templates (from a preset, an import or the assistant) and selects
 * the last. With a preset key every copy is marked with it. A name already
 * present gets " (k)"; ids already in use are replaced. Templates without a
 * boundary or field list are refused; answers how many were added.
 */
export function addTemplates(list: readonly FrameTemplate[], presetKey?: string | null): number {
  const usable = list.filter(isUsableTemplate);
  if (!usable.length) return 0;
  const before = templatesOf();
  const names = new Set(before.map((t) => String(t.name ?? '')));
  const copies = usable.map((raw) => {
    const t = plainCopy(raw);
    if (presetKey !== undefined) t.presetKey = presetKey;
    const name = String(t.name ?? '');
    if (names.has(name)) {
      let k = 2;
      while (names.has(`${name} (${k})`)) k++;
      t.name = `${name} (${k})`;
    }
    return t;
  });
  const added = withFreshIds(copies, before);
  const last = added[added.length - 1].id;
  edit((l) => [...l, ...added], selectTemplate(last));
  return added.length;
}

export interface TemplateImport {
  added: number;
  /** why each refused template was skipped, in file order */
  skipped: string[];
}

/**
 * Adds the templates of an imported file that the parser accepts; the others
 * are skipped with their name and the key it refused, so a bad template is
 * told at once instead of being stored and refused after a restart.
 */
const UNREADABLE: RuleRefusal = { code: 'unreadable', template: null, key: '', text: '', expected: '' };

export async function importTemplates(list: readonly unknown[]): Promise<TemplateImport> {
  const copies = list.map((t) => plainCopy(t));
  const refusals = await askRefusals({ templates: copies as FrameTemplate[] });
  const refused = new Map<number, RuleRefusal>();
  for (const r of refusals) if (r.template !== null && !refused.has(r.template)) refused.set(r.template, r);
  const skipped: string[] = [];
  const accepted: FrameTemplate[] = [];
  copies.forEach((t, i) => {
    // without the parser's word, a template that cannot be read at all is still told
    const r = refused.get(i) ?? (isUsableTemplate(t) ? null : UNREADABLE);
    if (r) skipped.push(refusalText(r, isPlainObject(t) ? String(t.name ?? '') : ''));
    else accepted.push(t as FrameTemplate);
  });
  return { added: accepted.length ? addTemplates(accepted) : 0, skipped };
}

// a failing listener is logged by the channel and stops no deletion
function announceRemoval(tplId: string, fieldId: string | null): void {
  templateRemovals.emit({ tplId, fieldId });
}

export function deleteTemplate(id: string): void {
  announceRemoval(id, null);
  edit(
    (l) => l.filter((t) => t.id !== id),
    () => ({ selection: null }),
  );
}

/** Replaces the whole list (a group deleted at once); plot channels and the selection stay. */
export function setTemplates(list: readonly FrameTemplate[]): void {
  edit(() => [...list]);
}

export function updateTemplate(id: string, patch: Partial<FrameTemplate>): void {
  edit(mapTemplate(id, (t) => mergeKeys(t, patch)));
}

export function updateBoundary(id: string, patch: Partial<Boundary>): void {
  edit(mapTemplate(id, (t) => ({ ...t, boundary: mergeKeys(t.boundary, patch) })));
}

/** A field discriminator replaces the template-level ones. */
export function setFieldDiscriminator(tplId: string, fieldId: string, bytes: readonly number[] | null): void {
  edit(
    mapTemplate(tplId, (t) => ({
      ...mapField(fieldId, (f) => {
        if (bytes !== null) return { ...f, disc: [...bytes] };
        const { disc: _gone, ...rest } = f;
        void _gone;
        return rest as FieldDef;
      })(t),
      boundary: { ...t.boundary, discOffset: null, discValue: null, discs: [] },
    })),
  );
}

export function updateChecksum(id: string, patch: Partial<ChecksumCfg>): void {
  if (!findTemplate(id)) return;
  edit(mapTemplate(id, (t) => ({ ...t, checksum: mergeKeys(t.checksum ?? { ...DEFAULT_CHECKSUM }, patch) })));
}

/** Appends the field as given and selects it. */
export function addField(tplId: string, field: FieldDef): void {
  edit(
    mapTemplate(tplId, (t) => ({ ...t, fields: [...t.fields, field] })),
    () => ({ selection: { kind: 'field', templateId: tplId, fieldId: field.id } }),
  );
}

export function updateField(tplId: string, fieldId: string, patch: Partial<FieldDef>): void {
  edit(
    mapTemplate(
      tplId,
      mapField(fieldId, (f) => mergeKeys(f, patch)),
    ),
  );
}

export function deleteField(tplId: string, fieldId: string): void {
  announceRemoval(tplId, fieldId);
  edit(
    mapTemplate(tplId, (t) => ({ ...t, fields: t.fields.filter((f) => f.id !== fieldId) })),
    (s) => (s.selection?.kind === 'field' && s.selection.fieldId === fieldId ? { selection: { kind: 'template', templateId: tplId } } : {}),
  );
}

// ---- cells of fixed-length templates ----------------------------------------

const occupiedText = (name: string, inserting: boolean) =>
  inserting
    ? pick(`位置被字段「${name}」占用，请先取消该字段`, `Position is occupied by field "${name}" — undefine it first`)
    : `位置被字段「${name}」占用，请先取消该字段`;

/** The refusal of a cell edit, or null when it may run. */
function cellRefusal(t: FrameTemplate | undefined, offset: number, inserting: boolean): string | null {
  if (!t) return inserting ? pick('模板不存在', 'Template not found') : '模板不存在';
  const b = t.boundary;
  if (b.mode !== 'fixedLength')
    return inserting
      ? pick('仅「固定长度」模式支持插入格', 'Only fixed-length mode supports inserting cells')
      : '仅「固定长度」模式支持删除格';
  const header = Array.isArray(b.headerBytes) ? b.headerBytes.length : 0;
  const length = b.fixedLength ?? 0;
  if (offset < header)
    return inserting ? pick('不能插入到帧头内部', 'Cannot insert inside the frame header') : '不能删除帧头字节（请用帧头编辑）';
  if (offset >= length) return inserting ? pick('插入位置超出帧长', 'Insert position exceeds the frame length') : '位置超出帧长';
  if (!inserting && length - 1 < header + 1) return '删除后帧长不能小于帧头 + 1 字节';
  const hit = t.fields.find((f) => {
    const end = f.offset + fieldByteSize(f);
    return inserting ? f.offset < offset && offset < end : f.offset <= offset && offset < end;
  });
  if (hit) return occupiedText(hit.name, inserting);
  return null;
}

/** One byte more (fields at or behind offset move back) or less (fields behind it move forward). */
function editCell(tplId: string, offset: number, inserting: boolean): string | null {
  const refusal = cellRefusal(findTemplate(tplId), offset, inserting);
  if (refusal) return refusal;
  const d = inserting ? 1 : -1;
  const moves = (f: FieldDef) => (inserting ? f.offset >= offset : f.offset > offset);
  edit(
    mapTemplate(tplId, (t) => ({
      ...t,
      boundary: { ...t.boundary, fixedLength: (t.boundary.fixedLength ?? 0) + d },
      fields: t.fields.map((f) => (moves(f) ? { ...f, offset: f.offset + d } : f)),
    })),
  );
  return null;
}

export function insertCell(tplId: string, offset: number): string | null {
  return editCell(tplId, offset, true);
}

export function deleteCell(tplId: string, offset: number): string | null {
  return editCell(tplId, offset, false);
}

export interface PlacementWarning {
  overFrame?: string;
  overlapName?: string;
  overlapBytes?: number;
}

/** Whether a field of size bytes at offset runs past the frame or into the next field. */
export function checkFieldPlacement(tplId: string, fieldId: string, offset: number, size: number): PlacementWarning {
  const t = findTemplate(tplId);
  if (!t) return {};
  const out: PlacementWarning = {};
  const b = t.boundary;
  const frame = b.mode === 'fixedLength' ? (b.fixedLength ?? 0) : (b.maxLength ?? 512);
  const end = offset + size;
  if (frame > 0 && end > frame) out.overFrame = `字段将延伸到 ${end} B，超出帧长 ${frame} B`;
  let next: FieldDef | undefined;
  for (const f of t.fields) {
    if (f.id === fieldId || f.offset <= offset) continue;
    if (!next || f.offset < next.offset) next = f;
  }
  if (next && end > next.offset) {
    out.overlapName = next.name;
    out.overlapBytes = end - next.offset;
  }
  return out;
}

// ---- clusters ---------------------------------------------------------------

function loadGroups(): Map<string, GroupInfo> {
  const out = new Map<string, GroupInfo>();
  const v = readJson<unknown>(GROUPS_KEY);
  if (!isPlainObject(v)) return out;
  for (const k of safeKeys(v)) {
    const g = v[k];
    if (isPlainObject(g)) out.set(k, { ...plainCopy(g), name: String(g.name ?? '') });
  }
  return out;
}

function groupsObject(): Record<string, GroupInfo> {
  const out: Record<string, GroupInfo> = {};
  for (const [k, g] of groups) out[k] = plainCopy(g);
  return out;
}

/** Merges the patch into the key's stored name (or {name: key}) and stores every name. */
export function setGroupInfo(key: string, patch: Partial<GroupInfo>): void {
  if (!safeKeys({ [key]: 0 }).length) return;
  groups.set(key, mergeKeys(groups.get(key) ?? { name: key }, patch));
  if (writeJson(GROUPS_KEY, groupsObject())) store.patch({ grpRev: store.getSnapshot().grpRev + 1 });
}

export function getGroupInfo(key: string): GroupInfo | null {
  const g = groups.get(key);
  return g ? { ...g } : null;
}

/** The cluster key this store uses: the preset key, else the user cluster key. */
function ownClusterKey(t: FrameTemplate): string | null | undefined {
  return t.presetKey || t.groupKey;
}

/** Renames a cluster; members named "<old>·帧型<k>" follow the new name. */
export function renameGroup(key: string, name: string): void {
  const members = templatesOf().filter((t) => ownClusterKey(t) === key);
  if (!members.length) {
    setGroupInfo(key, { name });
    return;
  }
  const s = store.getSnapshot();
  const stacks = undoRecord(s);
  setGroupInfo(key, { name });
  const cur = store.getSnapshot();
  const templates = cur.rules.templates.map((t) => {
    if (ownClusterKey(t) !== key || t.presetKey) return t;
    const m = /^.*·帧型(\d+)$/.exec(String(t.name ?? ''));
    return m ? { ...t, name: `${name}${FRAME_TYPE_MARK}${m[1]}` } : t;
  });
  store.set({ ...cur, ...stacks, rules: { templates } });
  scheduleRulesSync();
}

/** Switches every template of the cluster; keyOf says which cluster a template is in. */
export function setGroupEnabled(key: string, enabled: boolean, keyOf: (t: FrameTemplate) => string | null): void {
  edit((l) => l.map((t) => (keyOf(t) === key ? { ...t, enabled } : t)));
}

/** Adds the names of keys not known yet; known keys keep theirs. */
export function importGroups(map: Record<string, GroupInfo>): void {
  if (!isPlainObject(map)) return;
  for (const k of safeKeys(map)) {
    const g = map[k];
    if (groups.has(k) || !isPlainObject(g)) continue;
    setGroupInfo(k, { ...plainCopy(g), name: String(g.name ?? '') });
  }
}

/** Deep copies of the templates and of every stored cluster name. */
export function exportTemplatesData(): { templates: FrameTemplate[]; groups: Record<string, GroupInfo> } {
  return { templates: plainCopy(templatesOf()), groups: groupsObject() };
}

// ---- clipboard --------------------------------------------------------------

export function hasCopiedTemplate(): boolean {
  return clipboard !== null;
}

export function copyTemplate(id: string): boolean {
  const t = findTemplate(id);
  if (!t) return false;
  clipboard = plainCopy(t);
  return true;
}

/** Pastes the copied template into a group; the copy and its fields get new ids. */
export function pasteTemplate(groupKey: string): string | null {
  if (!clipboard) return null;
  const src = plainCopy(clipboard);
  const id = randomId();
  const base = String(src.name ?? '').replace(/\s*\(副本\)\s*$/, '');
  const copy: FrameTemplate = {
    ...src,
    id,
    name: `${base}${COPY_MARK}`,
    groupKey,
    fields: (src.fields ?? []).map((f) => ({ ...f, id: randomId() })),
  };
  edit((l) => [...l, copy], selectTemplate(id));
  return id;
}

// ---- demo source ------------------------------------------------------------

/** Starts or stops the back end's demo source; a refusal reaches the caller and changes nothing. */
export async function toggleDemo(): Promise<void> {
  if (store.getSnapshot().demoRunning) {
    await invoke('demo_stop');
    store.patch({ demoRunning: false });
  } else {
    await invoke('demo_start');
    store.patch({ demoRunning: true });
  }
}
