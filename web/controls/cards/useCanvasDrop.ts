// Drops on the control canvas grid: a widget from the palette adds a card of its
// type, a command from the tree adds a slider with the command mounted, a widget
// dropped together with a command gets both; a command dropped on a card mounts it.
import { mountPatch } from './cardMount';
import { CMD_DRAG_TYPE, WIDGET_DRAG_TYPE, type DroppedCommand } from './CardWidgets';
import { addCard, getControls, isCardType, updateCard, type Card } from './controlPages';

const carriesDrop = (types: readonly string[]) => types.includes(WIDGET_DRAG_TYPE) || types.includes(CMD_DRAG_TYPE);

export function useCanvasDrop(pageId: string | undefined) {
  const mount = (card: Card, cmd: DroppedCommand) => {
    if (pageId !== undefined) updateCard(pageId, card.id, mountPatch(card, cmd));
  };

  /** Mounts on the card as the store holds it now, if it is still on the page. */
  const mountOnCurrent = (cardId: string, cmd: DroppedCommand) => {
    const current = getControls()
      .pages.find((p) => p.id === pageId)
      ?.cards.find((c) => c.id === cardId);
    if (current) mount(current, cmd);
  };

  const onDragOver = (e: React.DragEvent) => {
    if (carriesDrop(e.dataTransfer.types)) {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    }
  };

  const onDrop = (e: React.DragEvent) => {
    if (pageId === undefined) return;
    const types = e.dataTransfer.types;
    if (!carriesDrop(types)) return;
    e.preventDefault();
    let type: string = 'slider';
    if (types.includes(WIDGET_DRAG_TYPE)) {
      try {
        const t = JSON.parse(e.dataTransfer.getData(WIDGET_DRAG_TYPE))?.type;
        if (!isCardType(t)) return;
        type = t;
      } catch {
        return;
      }
    }
    const id = addCard(pageId, type);
    if (!types.includes(CMD_DRAG_TYPE)) return;
    try {
      const cmd = JSON.parse(e.dataTransfer.getData(CMD_DRAG_TYPE));
      if (cmd && typeof cmd === 'object') mountOnCurrent(id, cmd);
    } catch {
      // the new card stays as created
    }
  };

  return { mount, mountOnCurrent, onDragOver, onDrop };
}
