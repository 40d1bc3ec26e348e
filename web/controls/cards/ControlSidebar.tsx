// The control canvas's sidebar: the widget palette or the command tree, with
// the handle that sets its width.
import { translate } from '../../shell/i18n';
import { CommandTree } from '../commands/CommandTree';
import type { CardActions } from './cardActions';
import { CardPalette } from './CardPalette';
import { SidebarHandle } from './SidebarHandle';

export type SidebarTab = 'widgets' | 'commands';

export function ControlSidebar(props: {
  tab: SidebarTab;
  onTab: (tab: SidebarTab) => void;
  width: number;
  onWidth: (w: number) => void;
  actions: CardActions | null;
}) {
  const { tab, onTab } = props;
  return (
    <div className="control-sidebar ctl-side" data-testid="control-sidebar" style={{ width: props.width }}>
      <div className="sidebar-tabs">
        <button
          type="button"
          data-testid="sidebar-widgets"
          className={`sidebar-tab${tab === 'widgets' ? ' active' : ''}`}
          onClick={() => onTab('widgets')}
        >
          {translate('ctl.sidebar.widgets')}
        </button>
        <button type="button" className={`sidebar-tab${tab === 'commands' ? ' active' : ''}`} onClick={() => onTab('commands')}>
          {translate('ctl.sidebar.commands')}
        </button>
      </div>
      {tab === 'widgets' ? <CardPalette /> : <CommandTree actions={props.actions} />}
      <SidebarHandle width={props.width} onWidth={props.onWidth} />
    </div>
  );
}
