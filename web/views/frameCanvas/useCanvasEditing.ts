// Editing a template from the frame canvas: the context menu's actions, the field
// and boundary dialogs they open, and the conflict message a placement can raise.
import { useState } from 'react';
import { pick } from '../../shell/i18n';
import { fieldByteSize, type FieldDef } from '../templates/ruleModel';
import { addField, deleteField, updateBoundary, updateField } from '../templates/templateUpdates';
import { checkFieldPlacement, deleteCell, insertCell } from '../templates/templateCells';
import { findTemplate } from '../templates/rulesStore';
import { setSelection } from '../templates/templateSelection';
import type { BoundaryDialogRecord } from './BoundaryBytesDialog';
import { editPatch, placementOutcome, type FieldDialogRecord } from './fieldDefineModel';
import type { CanvasMenu } from './frameCanvasGestures';
import type { CanvasMenuActions } from './frameCanvasMenus';
import { FLASH_MS } from './frameCanvasModel';
import type { CanvasState } from './frameCanvasState';

export type CanvasDialogRecord = FieldDialogRecord | BoundaryDialogRecord;
export interface CanvasMessage {
  text: string;
  confirm?: () => void;
}
export interface OpenCanvasMenu {
  menu: CanvasMenu;
  x: number;
  y: number;
}

export const findTpl = (id: string) => findTemplate(id);
const findField = (tplId: string, fieldId: string) => findTpl(tplId)?.fields.find((f) => f.id === fieldId);

export function useCanvasEditing(st: CanvasState, markDirty: () => void) {
  const [menu, setMenu] = useState<OpenCanvasMenu | null>(null);
  const [msg, setMsg] = useState<CanvasMessage | null>(null);
  const [dialog, setDialog] = useState<CanvasDialogRecord | null>(null);

  const closeMenu = () => setMenu(null);

  const clearSelection = () => {
    st.selection = null;
    markDirty();
  };

  function openBoundary(tplId: string, kind: 'hdr' | 'ftr') {
    const t = findTpl(tplId);
    if (!t) return;
    const bytes = kind === 'hdr' ? t.boundary.headerBytes : t.boundary.footerBytes;
    setDialog({ kind, tplId, tplName: t.name, bytes: Array.isArray(bytes) ? [...bytes] : [] });
  }

  const refusal = (text: string | null) => {
    if (text) setMsg({ text });
  };

  const menuActions: CanvasMenuActions = {
    pick,
    defineField: (tplId, start, size) => {
      const t = findTpl(tplId);
      if (t) setDialog({ kind: 'field', tplId, tplName: t.name, lo: start, size, isAscii: false });
    },
    editField: (tplId, fieldId) => {
      const t = findTpl(tplId);
      const f = t?.fields.find((x) => x.id === fieldId);
      if (t && f)
        setDialog({
          kind: 'field',
          tplId,
          tplName: t.name,
          lo: f.offset,
          size: fieldByteSize(f),
          edit: true,
          field: f,
          isAscii: f.type === 'ascii',
        });
    },
    insertCell: (tplId, offset) => refusal(insertCell(tplId, offset)),
    deleteCell: (tplId, offset) => {
      refusal(deleteCell(tplId, offset));
      clearSelection();
    },
    undefineField: (tplId, fieldId) => {
      const f = findField(tplId, fieldId);
      if (f && !f.locked) deleteField(tplId, fieldId);
    },
    setLocked: (tplId, fieldId, locked) => {
      if (findField(tplId, fieldId)) updateField(tplId, fieldId, { locked });
      // a selection left over the locked field would offer to define a field over it
      clearSelection();
    },
    editBoundary: openBoundary,
    showChecksum: (tplId) => {
      if (findTpl(tplId)) setSelection({ kind: 'template', templateId: tplId });
      clearSelection();
    },
    clearSelection,
  };

  const closeDialog = () => {
    setDialog(null);
    clearSelection();
  };

  const confirmField = (rec: FieldDialogRecord, record: FieldDef) => {
    const t = findTpl(rec.tplId);
    const edited = rec.edit ? t?.fields.find((f) => f.id === record.id) : undefined;
    if (!t || (rec.edit && !edited)) return setDialog(null);
    const patch = editPatch(record);
    const size = edited ? fieldByteSize({ ...edited, ...patch }) : fieldByteSize(record);
    const store = () => {
      if (!findTpl(t.id)) return setDialog(null);
      if (edited) updateField(t.id, record.id, patch);
      else addField(t.id, record);
      st.flashes.set(`${t.id}:${record.id}`, performance.now() + FLASH_MS);
      closeDialog();
    };
    const out = placementOutcome(checkFieldPlacement(t.id, record.id, record.offset, size), pick);
    if (out.kind === 'refuse') setMsg({ text: out.text });
    else if (out.kind === 'confirm') setMsg({ text: out.text, confirm: store });
    else store();
  };

  const saveBoundary = (rec: BoundaryDialogRecord, bytes: number[]) => {
    if (findTpl(rec.tplId)) updateBoundary(rec.tplId, rec.kind === 'hdr' ? { headerBytes: bytes } : { footerBytes: bytes });
    closeDialog();
  };

  return { menu, setMenu, closeMenu, msg, setMsg, dialog, setDialog, openBoundary, menuActions, confirmField, saveBoundary };
}
