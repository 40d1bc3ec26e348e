// New templates: from header bytes, blank, a user cluster, a text frame, and
// copies added from a preset, an import or the assistant. Each lands through
// the edit path and is selected.
import { isPlainObject, plainCopy } from '../../shell/storage';
import { randomId } from '../../shell/uuid';
import { FRAME_TYPE_MARK, setGroupInfo, stripFrameTypeSuffix } from './clusterNames';
import { recordedStep } from './rulesHistory';
import { getTemplates } from './rulesStore';
import { askRefusals } from './rulesSync';
import { commitEdit, edit, selectTemplate } from './templateEdit';
import { DEFAULT_CHECKSUM } from './templateUpdates';
import { isUsableTemplate, refusalText, type FrameTemplate, type RuleRefusal } from './ruleModel';
import { paletteColor } from '../common/palette';

const NEW_TEMPLATE_MAX = 256;
const TEXT_FRAME_NAME = '自适应文本帧';

let clusterCounter = 0;

/** The name, or the name with " (k)" for the smallest free k from 2. */
export function uniqueTemplateName(name: string): string {
  const taken = new Set(getTemplates().map((t) => stripFrameTypeSuffix(String(t.name ?? ''))));
  if (!taken.has(name)) return name;
  let k = 2;
  while (taken.has(`${name} (${k})`)) k++;
  return `${name} (${k})`;
}

/** A disabled fixed-length template that starts with the given header (at most 8 bytes from the hex view). */
export function createTemplateFromHeader(header: readonly number[]): string {
  const id = randomId();
  const n = getTemplates().length;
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
  const list = getTemplates();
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
  const history = recordedStep();
  const start = getTemplates().length;
  const key = newClusterKey();
  setGroupInfo(key, { name });
  const n = Math.min(64, Math.max(1, Math.floor(Number(count) || 0)));
  const base = uniqueTemplateName(name);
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
  commitEdit(history, [...getTemplates(), ...members], { kind: 'template', templateId: members[0].id });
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
  const before = getTemplates();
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

const UNREADABLE: RuleRefusal = { code: 'unreadable', template: null, key: '', text: '', expected: '' };

/**
 * Adds the templates of an imported file that the parser accepts; the others
 * are skipped with their name and the key it refused, so a bad template is
 * told at once instead of being stored and refused after a restart.
 */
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
