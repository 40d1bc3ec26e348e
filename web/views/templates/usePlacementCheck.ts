// Commits of a field's offset, type or size, checked first: a field that would
// reach past the frame is refused, one that would cover the next field asks.
// The refusal or question belongs to the box that was committed.
import { pick } from '../../shell/i18n';
import { FIELD_TYPE_ROWS } from '../common/ruleNames';
import { checkFieldPlacement } from './templateCells';
import { fieldByteSize, type FieldDef, type FrameTemplate } from './ruleModel';
import { updateField } from './templateUpdates';

/** The boxes whose commit a placement check can stop. */
export type PlacementBox = 'offset' | 'type' | 'size';

export interface PendingPlacement {
  fid: string;
  /** the box the refusal or question belongs to: it is shown right under it */
  at: PlacementBox;
  msg: string;
  apply?: () => void;
}

/** Types whose byte count is set by the user. */
export const SIZED_TYPES: readonly string[] = Object.freeze(FIELD_TYPE_ROWS.filter((r) => r.sized).map((r) => r.name));

export function usePlacementCheck(t: FrameTemplate, f: FieldDef, setPending: (p: PendingPlacement | null) => void) {
  const set = (patch: Partial<FieldDef>) => updateField(t.id, f.id, patch);

  const checked = (at: PlacementBox, patch: Partial<FieldDef>) => {
    const next = { ...f, ...patch };
    const w = checkFieldPlacement(t.id, f.id, next.offset, fieldByteSize(next));
    if (w.overFrame) {
      setPending({
        fid: f.id,
        at,
        msg: pick(
          `无法修改：${w.overFrame}。请先增大「总帧长/最大帧长」或缩小字段。`,
          `Cannot apply: ${w.overFrame}. Increase total/max frame length or shrink the field first.`,
        ),
      });
    } else if (w.overlapName !== undefined) {
      setPending({
        fid: f.id,
        at,
        msg: pick(
          `修改后将覆盖字段「${w.overlapName}」的前 ${w.overlapBytes} 字节。是否继续？`,
          `This will overwrite the first ${w.overlapBytes} bytes of field "${w.overlapName}". Continue?`,
        ),
        apply: () => set(patch),
      });
    } else set(patch);
  };

  const changeType = (type: string) =>
    checked('type', {
      type,
      size: SIZED_TYPES.includes(type) ? (typeof f.size === 'number' ? f.size : fieldByteSize({ ...f, type, size: null })) : null,
    });

  return { set, checked, changeType };
}
