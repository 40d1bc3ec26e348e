// What a card takes from a command mounted on it (dropped from the command tree
// or picked in the mount menu). The store's normaliser then keeps only the
// fields of the card's type.
import type { Card } from './cardModel';
import type { DroppedCommand } from './CardWidgets';

export function isScriptCommand(cmd: DroppedCommand): boolean {
  return cmd.scriptEnabled === true && String(cmd.script ?? '') !== '';
}

export function mountPatch(card: Card, cmd: DroppedCommand): Partial<Card> {
  const sendMode = cmd.sendMode === 'hex' ? 'hex' : 'ascii';
  if (card.type === 'switch' && !isScriptCommand(cmd)) {
    const templates = [...(card.templates ?? [])];
    templates[card.state ?? 0] = String(cmd.template ?? '');
    return { templates, sendMode, useScript: false, script: '' };
  }
  return {
    template: String(cmd.template ?? ''),
    sendMode,
    script: String(cmd.script ?? ''),
    useScript: isScriptCommand(cmd),
  };
}
