// Where the frame canvas mounts its dialogs: the field or boundary dialog being
// edited, and the message over a field placement that is refused or needs a yes.
import { pick } from '../../shell/i18n';
import { BoundaryBytesDialog, type BoundaryDialogRecord } from './BoundaryBytesDialog';
import { FieldDefineDialog } from './FieldDefineDialog';
import type { FieldDialogRecord } from './fieldDefineModel';
import type { FieldDef } from '../templates/ruleModel';
import type { CanvasDialogRecord, CanvasMessage } from './useCanvasEditing';

export interface CanvasEditDialogProps {
  dialog: CanvasDialogRecord | null;
  onConfirmField: (rec: FieldDialogRecord, field: FieldDef) => void;
  onSaveBoundary: (rec: BoundaryDialogRecord, bytes: number[]) => void;
  onCancel: () => void;
}

export function CanvasEditDialog({ dialog, onConfirmField, onSaveBoundary, onCancel }: CanvasEditDialogProps) {
  return dialog?.kind === 'field' ? (
    <FieldDefineDialog
      key={`${dialog.tplId}:${dialog.lo}:${dialog.field?.id ?? ''}`}
      rec={dialog}
      onConfirm={(f) => onConfirmField(dialog, f)}
      onCancel={onCancel}
    />
  ) : dialog ? (
    <BoundaryBytesDialog
      key={`${dialog.tplId}:${dialog.kind}`}
      rec={dialog}
      onSave={(b) => onSaveBoundary(dialog, b)}
      onCancel={onCancel}
    />
  ) : null;
}

export function FieldConflictMessage({ msg, onClose }: { msg: CanvasMessage | null; onClose: () => void }) {
  if (!msg) return null;
  return (
    <div
      className="modal-mask fc-msg-mask"
      onPointerDown={(e) => e.target === e.currentTarget && onClose()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <div className="modal fc-msg" role="alertdialog" data-testid="fc-msg">
        <div className="fc-dlg-title">{pick('字段冲突', 'Field conflict')}</div>
        <div className="fc-msg-text">{msg.text}</div>
        <div className="fc-dlg-foot">
          <button type="button" className="btn" data-testid="fc-msg-cancel" onClick={onClose}>
            {pick('取消', 'Cancel')}
          </button>
          {msg.confirm ? (
            <button
              type="button"
              className="btn primary"
              data-testid="fc-msg-confirm"
              onClick={() => {
                onClose();
                msg.confirm?.();
              }}
            >
              {pick('覆盖并继续', 'Overwrite & continue')}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
