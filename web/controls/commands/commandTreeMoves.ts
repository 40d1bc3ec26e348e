// Where a node dropped on a command tree row goes, and the tree's one move
// operation on the command library.
import { pick } from '../../shell/i18n';
import { commandParentId, moveCommandNode } from './commandLibrary';

export type DropPosition = 'before' | 'after' | 'into';

/** Thirds on a group row: upper "before", lower "after", the middle "into". */
export function groupDropPosition(pointerY: number, rowTop: number, rowHeight: number): DropPosition {
  const r = (pointerY - rowTop) / Math.max(1, rowHeight);
  if (r < 0.33) return 'before';
  if (r > 0.67) return 'after';
  return 'into';
}

/** Halves on a command row. */
export function commandDropPosition(pointerY: number, rowTop: number, rowHeight: number): DropPosition {
  return pointerY > rowTop + rowHeight / 2 ? 'after' : 'before';
}

export const intoOwnSubgroupText = (): string => pick('不能移动到自己的子分组内', 'Cannot move a group into itself');
export const cannotMoveText = (): string => pick('无法移动', 'Cannot move');

/**
 * Moves a node next to or into a target. Returns the error line's text for a
 * refused move into a group, null otherwise (other refusals show nothing).
 */
export function moveTreeNode(nodeId: string, targetId: string, pos: DropPosition): string | null {
  if (pos === 'into') return moveCommandNode(nodeId, targetId) ? null : intoOwnSubgroupText();
  const parent = commandParentId(targetId);
  if (parent === undefined) return null;
  if (moveCommandNode(nodeId, parent, targetId, pos === 'before')) return null;
  if (parent !== null) moveCommandNode(nodeId, parent);
  return null;
}

/** A drop on the tree's empty part without a hovered row: to the end of the top level. */
export function moveTreeNodeToTop(nodeId: string): string | null {
  return moveCommandNode(nodeId, null) ? null : cannotMoveText();
}
