// The control canvas's context menus: a card's (settings, rename, copy, send now,
// the "mount command" flyout, delete) and the empty grid's (paste, tidy).
import { useRef } from 'react';
import { translate } from '../../shell/i18n';
import type { CardActions } from './cardActions';
import type { DroppedCommand } from './CardWidgets';
import { ControlMenu } from './ControlMenu';
import { copyCard, deleteCard, hasCopiedCard, pasteCard, tidyPage, type Card } from './controlPages';
import { MountCommandMenu } from './MountCommandMenu';
import type { CanvasMenuAt, CanvasMenuState } from './useCanvasMenu';

const SEND_NOW_TYPES = new Set(['slider', 'button', 'switch', 'joystick']);

export interface CanvasMenusProps {
  state: CanvasMenuState;
  pageId: string;
  actions: CardActions | null;
  onSettings: (cardId: string) => void;
  onRename: (cardId: string) => void;
  onMount: (cardId: string, cmd: DroppedCommand) => void;
}

export function CanvasMenus({ state, pageId, actions, onSettings, onRename, onMount }: CanvasMenusProps) {
  const mountItem = useRef<HTMLButtonElement>(null);
  const { menu, flyout } = state;
  if (!menu) return null;
  const card = menu.card;
  return (
    <>
      <ControlMenu
        x={menu.x}
        y={menu.y}
        testId="control-menu"
        onMouseEnter={state.disarmFlyout}
        onMouseLeave={() => flyout && state.armFlyout()}
      >
        {card ? (
          <CardMenuItems
            card={card}
            pageId={pageId}
            actions={actions}
            state={state}
            mountItem={mountItem}
            onSettings={onSettings}
            onRename={onRename}
          />
        ) : (
          <GridMenuItems at={menu} pageId={pageId} close={state.close} />
        )}
      </ControlMenu>
      {card && flyout && (
        <MountCommandMenu
          anchor={mountItem.current}
          onArm={state.armFlyout}
          onDisarm={state.disarmFlyout}
          onMount={(cmd) => {
            onMount(card.id, cmd);
            state.setFlyout(false);
            state.close();
          }}
        />
      )}
    </>
  );
}

function CardMenuItems(props: {
  card: Card;
  pageId: string;
  actions: CardActions | null;
  state: CanvasMenuState;
  mountItem: React.RefObject<HTMLButtonElement | null>;
  onSettings: (cardId: string) => void;
  onRename: (cardId: string) => void;
}) {
  const { card, pageId, actions, state } = props;
  const close = state.close;
  return (
    <>
      <div className="menu-title">{card.name}</div>
      <button type="button" data-testid="menu-settings" onClick={() => (props.onSettings(card.id), close())}>
        {translate('ctl.menu.settings')}
      </button>
      <button type="button" data-testid="menu-rename" onClick={() => (props.onRename(card.id), close())}>
        {translate('c.rename')}
      </button>
      <button type="button" title={translate('ctl.menu.copy.tip')} onClick={() => (copyCard(pageId, card.id), close())}>
        {translate('c.copy')}
      </button>
      {SEND_NOW_TYPES.has(card.type) && (
        <button type="button" onClick={() => (void actions?.sendNow(card), close())}>
          {translate('ctl.menu.sendNow')}
        </button>
      )}
      <button
        type="button"
        ref={props.mountItem}
        className="menu-sub"
        data-testid="menu-mount"
        onMouseEnter={() => {
          state.disarmFlyout();
          state.setFlyout(true);
        }}
        onClick={() => state.setFlyout(!state.flyout)}
      >
        {translate('ctl.menu.mount')}
        <span className="menu-arrow">▸</span>
      </button>
      <div className="menu-section">{translate('ctl.menu.actions')}</div>
      <button type="button" className="danger" data-testid="menu-delete" onClick={() => (deleteCard(pageId, card.id), close())}>
        {translate('c.delete')}
      </button>
    </>
  );
}

function GridMenuItems({ at, pageId, close }: { at: CanvasMenuAt; pageId: string; close: () => void }) {
  const copied = hasCopiedCard();
  return (
    <>
      <div className="menu-title">{translate('ctl.menu.canvas')}</div>
      <button
        type="button"
        disabled={!copied}
        title={copied ? translate('ctl.menu.paste.tip') : translate('ctl.menu.paste.first')}
        onClick={() => (pasteCard(pageId, at.cell?.x, at.cell?.y), close())}
      >
        {translate('c.paste')}
      </button>
      <button type="button" onClick={() => (tidyPage(pageId), close())}>
        {translate('ctl.menu.tidy')}
      </button>
    </>
  );
}
