// One copied template, pasted into a group as a new copy.
import { plainCopy } from '../../shell/storage';
import { randomId } from '../../shell/uuid';
import { findTemplate } from './rulesStore';
import { edit, selectTemplate } from './templateEdit';
import type { FrameTemplate } from './ruleModel';

const COPY_MARK = ' (副本)';

let clipboard: FrameTemplate | null = null;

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
