// The writers of the assistant's output blocks: a frame template, commands,
// control cards and a user codec, each read from the block's JSON text with
// defaults and written into the store that owns that kind of data. The apply
// button of a block and the app actions call them; both show the result text.
import { pick } from '../../shell/i18n';
import { isPlainObject } from '../../shell/storage';
import { randomId } from '../../shell/uuid';
import { addCommand, addCommandGroup, findCommand, getCommands, updateCommand } from '../../controls/commands/commandLibrary';
import {
  activePage,
  addCard,
  addControlPage,
  getControls,
  isCardType,
  updateCard,
  type ControlPage,
} from '../../controls/cards/controlPages';
import { FIELD_ROLES } from '../../views/common/formHelpers';
import { CHECKSUM_NAMES, FIELD_TYPES } from '../../views/common/ruleNames';
import { markScriptsForReview } from '../../controls/scripts/scriptReview';
import { buildUserCodecFrame, CHECK_ALGOS, validateUserCodec, VAR_TYPES, type CodecSegment } from '../../controls/codecs/userCodecs';
import { addUserCodec } from '../../controls/codecs/userCodecStore';
import { addTemplates } from '../../views/templates/templateFactories';
import type { Boundary, ChecksumCfg, FieldDef, FrameTemplate } from '../../views/templates/ruleModel';
import { TEMPLATE_COLORS } from '../../views/common/palette';
import { errorText } from '../../shell/ipc/errors';

/** What a writer did: ok when the data was written; msg is the sentence the block shows. */
export interface WriteResult {
  ok: boolean;
  msg: string;
}

/**
 * highPriv: the caller may switch a written command's script on (the user's
 * press on a block, a script extension); a widget's call may not.
 */
export interface WriteOptions {
  highPriv: boolean;
}

export const TEMPLATE_MODES = ['fixedLength', 'lengthField', 'footer'] as const;
// what a template block may name: the template editor's own lists
const TEMPLATE_FIELD_ROLES: readonly string[] = FIELD_ROLES.map((r) => r.key);
export const CUSTOM_CARD_LIMIT = 8;
export const MAX_BLOCK_COMMANDS = 32;
export const MAX_BLOCK_CARDS = 64;
export const AI_COMMAND_GROUP = 'AI 生成';
export const AI_NOTE = '由 AI 助手生成';

const fail = (msg: string): WriteResult => ({ ok: false, msg });
const done = (msg: string): WriteResult => ({ ok: true, msg });
const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T =>
  typeof v === 'string' && (list as readonly string[]).includes(v);
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const nameText = (v: unknown, dflt: string) => (v === undefined || v === null ? dflt : String(v));

type Parsed = { ok: true; value: unknown } | { ok: false; result: WriteResult };

function parseBlock(code: string): Parsed {
  try {
    return { ok: true, value: JSON.parse(code) };
  } catch {
    return { ok: false, result: fail(pick('JSON 解析失败：代码块内容不是合法 JSON', 'JSON parse failed: the block is not valid JSON')) };
  }
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
const HEX = /^0x[0-9a-f]+$/i;

/**
 * An integer from a block: a finite number, or text holding a decimal or
 * 0x-hexadecimal number, rounded with halves towards +∞; else undefined.
 */
export function readBlockInt(v: unknown): number | undefined {
  let n: number;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string') {
    const t = v.trim();
    if (HEX.test(t)) n = parseInt(t, 16);
    else if (DECIMAL.test(t)) n = Number(t);
    else return undefined;
  } else return undefined;
  return Number.isFinite(n) ? Math.round(n) + 0 : undefined;
}

function readByte(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isInteger(v) && v >= 0 && v <= 255 ? v + 0 : undefined;
  if (typeof v !== 'string') return undefined;
  const t = v.trim();
  const n = HEX.test(t) ? parseInt(t, 16) : /^\d+$/.test(t) ? Number(t) : NaN;
  return n <= 255 ? n : undefined;
}

/** A list of bytes (numbers or numeric text, "0xAA" and 170 alike); one bad element spoils it. */
export function readBlockBytes(v: unknown): number[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: number[] = [];
  for (const x of v) {
    const b = readByte(x);
    if (b === undefined) return undefined;
    out.push(b);
  }
  return out;
}

const endianOf = (v: unknown) => (v === 'big' ? 'big' : 'little');

function readBoundary(raw: Record<string, unknown>, mode: (typeof TEMPLATE_MODES)[number], header: number[]): Boundary {
  const int = (k: string, d: number) => readBlockInt(raw[k]) ?? d;
  const maxLength = int('maxLength', 512);
  if (mode === 'fixedLength') return { mode, headerBytes: header, fixedLength: int('fixedLength', header.length + 8), maxLength };
  if (mode === 'lengthField') {
    return {
      mode,
      headerBytes: header,
      lengthOffset: int('lengthOffset', header.length),
      lengthSize: int('lengthSize', 1),
      lengthEndian: endianOf(raw.lengthEndian),
      lengthAdjust: int('lengthAdjust', 0),
      maxLength,
    };
  }
  return { mode, headerBytes: header, footerBytes: readBlockBytes(raw.footerBytes) ?? [13, 10], maxLength };
}

function readChecksum(raw: unknown): ChecksumCfg | null {
  if (!isPlainObject(raw) || !oneOf(CHECKSUM_NAMES, raw.algo) || raw.algo === 'none') return null;
  return {
    algo: raw.algo,
    coverageStart: readBlockInt(raw.coverageStart) ?? 0,
    coverageEnd: readBlockInt(raw.coverageEnd) ?? -1,
    endian: endianOf(raw.endian),
  };
}

function readFields(raw: unknown): FieldDef[] {
  const out: FieldDef[] = [];
  for (const f of Array.isArray(raw) ? raw : []) {
    if (!isPlainObject(f) || !oneOf(FIELD_TYPES, f.type)) continue;
    const offset = readBlockInt(f.offset);
    if (offset === undefined || offset < 0) continue;
    const k = out.length;
    out.push({
      id: randomId(),
      name: nonBlank(f.name) ? f.name.trim() : `字段${k + 1}`,
      role: oneOf(TEMPLATE_FIELD_ROLES, f.role) ? f.role : 'data',
      offset,
      type: f.type,
      endian: endianOf(f.endian),
      size: readBlockInt(f.size) ?? null,
      scale: typeof f.scale === 'number' && Number.isFinite(f.scale) ? f.scale : null,
      unit: typeof f.unit === 'string' ? f.unit : null,
      color: TEMPLATE_COLORS[k % 8],
    });
  }
  return out;
}

/** A "velkor-template" block: one template, written disabled. */
export function writeTemplateBlock(code: string): WriteResult {
  const parsed = parseBlock(code);
  if (!parsed.ok) return parsed.result;
  const block = isPlainObject(parsed.value) ? parsed.value : {};
  const name = nonBlank(block.name) ? block.name.trim() : 'AI 识别协议';
  const b = isPlainObject(block.boundary) ? block.boundary : {};
  const mode = oneOf(TEMPLATE_MODES, b.mode) ? b.mode : 'fixedLength';
  const header = readBlockBytes(b.headerBytes) ?? [];
  if (!header.length && mode !== 'footer') {
    return fail(pick('帧头 headerBytes 缺失或非法，无法写入模板', 'headerBytes is missing or invalid; the template cannot be written'));
  }
  const template: FrameTemplate = {
    id: randomId(),
    name,
    color: TEMPLATE_COLORS[Math.floor(Math.random() * TEMPLATE_COLORS.length)],
    enabled: false,
    boundary: readBoundary(b, mode, header),
    checksum: readChecksum(block.checksum),
    fields: readFields(block.fields),
    presetKey: null,
  };
  if (addTemplates([template]) !== 1) return fail(pick('模板写入失败', 'The template could not be written'));
  return done(
    pick(
      `模板「${name}」已写入协议模板（默认停用，请在协议模板面板启用）`,
      `Template "${name}" was added to the templates (disabled; enable it in the templates panel)`,
    ),
  );
}

/** The last top-level group named "AI 生成"; nested groups of that name do not count. */
function aiGroupId(): string | undefined {
  const groups = getCommands().groups;
  for (let i = groups.length - 1; i >= 0; i--) if (groups[i].name === AI_COMMAND_GROUP) return groups[i].id;
  return undefined;
}

/**
 * One command into the group "AI 生成". Its script is on only when the entry
 * asks for it, has one, and the caller is allowed to switch scripts on.
 */
export function writeOneCommand(entry: unknown, opts: WriteOptions): WriteResult {
  const raw = isPlainObject(entry) ? entry : {};
  const template = nonBlank(raw.template) ? raw.template.trim() : '';
  const script = typeof raw.script === 'string' ? raw.script : '';
  if (!template && !script)
    return fail(pick('命令内容为空（template 与 script 均缺失）', 'The command is empty (neither template nor script)'));
  const sendMode = raw.sendMode === 'hex' ? 'hex' : 'ascii';
  const name = nonBlank(raw.name) ? raw.name.trim() : 'AI 指令';
  let groupId = aiGroupId();
  if (groupId === undefined) {
    addCommandGroup(AI_COMMAND_GROUP);
    groupId = aiGroupId();
  }
  if (groupId === undefined) return fail(pick('命令库分组创建失败', 'The command group could not be created'));
  const id = addCommand(groupId);
  if (id === null || !findCommand(id)) return fail(pick('命令写入失败', 'The command could not be written'));
  const scriptEnabled = raw.scriptEnabled === true && script !== '' && opts.highPriv;
  if (script) markScriptsForReview([script]);
  updateCommand(id, { name, template, sendMode, script, scriptEnabled, note: AI_NOTE });
  return done(pick(`命令「${name}」已加入命令库的「AI 生成」分组`, `Command "${name}" was added to the group "AI 生成"`));
}

/** A "velkor-command" block: a list (at most 32 are taken), {commands: […]}, or one command. */
export function writeCommandBlock(code: string, opts: WriteOptions): WriteResult {
  const parsed = parseBlock(code);
  if (!parsed.ok) return parsed.result;
  const v = parsed.value;
  const list = Array.isArray(v) ? v : isPlainObject(v) && Array.isArray(v.commands) ? v.commands : null;
  if (!list) return writeOneCommand(v, opts);
  if (!list.length) return fail(pick('commands 数组为空', 'The commands list is empty'));
  const names: string[] = [];
  for (const entry of list.slice(0, MAX_BLOCK_COMMANDS)) {
    if (!isPlainObject(entry)) continue;
    if (writeOneCommand(entry, opts).ok) names.push(nameText(entry.name, '指令'));
  }
  if (!names.length) {
    return fail(
      pick('没有可写入的命令（template 与 script 均缺失或非法）', 'No command could be written (template and script missing or invalid)'),
    );
  }
  return done(
    pick(
      `${names.length} 条命令已写入命令库「AI 生成」分组：${names.join('、')}`,
      `${names.length} commands were added to the group "AI 生成": ${names.join(', ')}`,
    ),
  );
}

const NO_PAGE = () => fail(pick('控制页不存在且创建失败', 'There is no control page and none could be created'));

/** The active control page, made first when there is none. */
function targetPage(): ControlPage | undefined {
  if (!getControls().pages.length) addControlPage();
  return getControls().pages.length ? activePage() : undefined;
}

const PATCH_KEYS = ['name', 'min', 'max', 'step', 'template', 'script', 'unit', 'html'] as const;

function cardPatch(raw: Record<string, unknown>): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  for (const k of PATCH_KEYS) {
    const v = raw[k];
    if (typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v))) patch[k] = v;
  }
  if (raw.sendMode === 'hex' || raw.sendMode === 'ascii') patch.sendMode = raw.sendMode;
  if (Array.isArray(raw.children)) {
    const k = Math.min(8, raw.children.length);
    patch.children = raw.children;
    patch.w = 2;
    patch.h = Math.max(2, Math.ceil(k / 2) + 1);
  }
  for (const k of ['x', 'y', 'w', 'h'] as const) {
    const n = readBlockInt(raw[k]);
    if (n !== undefined) patch[k] = n;
  }
  return patch;
}

/** One card onto the active page, at the first free cell unless x and y say otherwise. */
export function writeOneCard(entry: unknown): WriteResult {
  const raw = isPlainObject(entry) ? entry : {};
  const type = isCardType(raw.type) ? raw.type : 'slider';
  const page = targetPage();
  if (!page) return NO_PAGE();
  if (type === 'custom') {
    if (!nonBlank(raw.html)) return fail(pick('custom 卡片缺少 html 字段', 'The custom card has no html'));
    if (page.cards.filter((c) => c.type === 'custom').length >= CUSTOM_CARD_LIMIT) {
      return fail(
        pick(
          `当前控制页自定义卡片已达上限（${CUSTOM_CARD_LIMIT} 个），请换页或先删除部分`,
          `This control page already holds ${CUSTOM_CARD_LIMIT} custom cards; use another page or delete some first`,
        ),
      );
    }
  }
  const id = addCard(page.id, type);
  if (!getControls().pages.some((p) => p.id === page.id && p.cards.some((c) => c.id === id))) {
    return fail(pick('卡片写入失败', 'The card could not be written'));
  }
  const patch = cardPatch(raw);
  if (typeof patch.script === 'string') markScriptsForReview([patch.script]);
  updateCard(page.id, id, patch);
  const name = nameText(raw.name, type);
  return done(
    pick(
      `卡片「${name}」已写入控制页「${page.name}」（位置已按网格校正）`,
      `Card "${name}" was written to the control page "${page.name}" (position fitted to the grid)`,
    ),
  );
}

function cardList(v: unknown): unknown[] | null {
  return Array.isArray(v) ? v : isPlainObject(v) && Array.isArray(v.cards) ? v.cards : null;
}

/** A list of cards (at most 64), written one by one onto the active page. */
export function writeCardList(code: string): WriteResult {
  const parsed = parseBlock(code);
  if (!parsed.ok) return parsed.result;
  const list = cardList(parsed.value);
  if (!list) return writeOneCard(parsed.value);
  if (!list.length) return fail(pick('cards 数组为空', 'The cards list is empty'));
  const page = targetPage();
  if (!page) return NO_PAGE();
  const names: string[] = [];
  for (const entry of list.slice(0, MAX_BLOCK_CARDS)) {
    if (!isPlainObject(entry)) continue;
    if (writeOneCard(entry).ok) names.push(nameText(entry.name, '卡片'));
  }
  if (!names.length) return fail(pick('没有可写入的卡片（类型或字段不合法）', 'No card could be written (bad type or fields)'));
  return done(
    pick(
      `${names.length} 张卡片已写入控制页「${page.name}」（自动流式排布）：${names.join('、')}`,
      `${names.length} cards were written to the control page "${page.name}" (placed in flow): ${names.join(', ')}`,
    ),
  );
}

/** A "velkor-card" block: a list, {cards: […]}, or one card (an empty object writes a slider). */
export function writeCardBlock(code: string): WriteResult {
  const parsed = parseBlock(code);
  if (!parsed.ok) return parsed.result;
  return cardList(parsed.value) ? writeCardList(code) : writeOneCard(parsed.value);
}

const CODEC_VAR_TYPES = VAR_TYPES.map((t) => t.type);
const CODEC_CHECKS = CHECK_ALGOS.map((a) => a.algo);

function readSegments(list: readonly unknown[]): CodecSegment[] {
  const segs: CodecSegment[] = [];
  for (const s of list) {
    if (!isPlainObject(s)) continue;
    if (s.kind === 'fixed') {
      segs.push({
        kind: 'fixed',
        label: typeof s.label === 'string' ? s.label : '固定',
        bytes: typeof s.bytes === 'string' ? s.bytes : '',
      });
    } else if (s.kind === 'var' && oneOf(CODEC_VAR_TYPES, s.type)) {
      const seg: CodecSegment = {
        kind: 'var',
        name: typeof s.name === 'string' ? s.name : `字段${segs.length}`,
        type: s.type,
        le: s.le !== false,
      };
      if (typeof s.def === 'string') seg.def = s.def;
      segs.push(seg);
    } else if (s.kind === 'len') {
      segs.push({ kind: 'len' });
    } else if (s.kind === 'check' && oneOf(CODEC_CHECKS, s.algo)) {
      segs.push({ kind: 'check', algo: s.algo, be: s.be === true });
    }
  }
  return segs;
}

/** A "velkor-codec" block: a user codec for the command factory, checked and built once first. */
export function writeCodecBlock(code: string): WriteResult {
  const parsed = parseBlock(code);
  if (!parsed.ok) return parsed.result;
  const block = isPlainObject(parsed.value) ? parsed.value : {};
  if (!nonBlank(block.name)) return fail(pick('缺少协议名 name', 'The codec has no name'));
  const name = block.name.trim();
  if (!Array.isArray(block.segs) || block.segs.length < 2) {
    return fail(
      pick('segs 缺失或不足 2 段（至少帧头 + 校验）', 'segs is missing or has fewer than 2 segments (a header and a check at least)'),
    );
  }
  const segs = readSegments(block.segs);
  const note = typeof block.note === 'string' ? block.note : AI_NOTE;
  const problem = validateUserCodec({ name, segs });
  if (problem) return fail(pick(`协议校验失败：${problem}`, `Codec check failed: ${problem}`));
  const values: Record<string, string> = {};
  for (const s of segs) if (s.kind === 'var') values[`f_${s.name}`] = s.def ? s.def : s.type === 'ascii' ? 'ABC' : '1';
  try {
    buildUserCodecFrame({ segs }, values);
  } catch (e) {
    const text = errorText(e);
    return fail(pick(`试组帧失败（默认参数无法组出合法帧）：${text}`, `Test build failed (the defaults make no valid frame): ${text}`));
  }
  addUserCodec({ name, note, segs });
  return done(
    pick(
      `自定义协议「${name}」已加入指令工厂（打开控制台 → 指令工厂 → 我的协议 即可使用）`,
      `Codec "${name}" was added to the command factory (console → command factory → my codecs)`,
    ),
  );
}
