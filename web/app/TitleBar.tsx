// The main window's own title bar: brand, interface menu, the root's three
// actions and the window buttons the shell can carry out.
import { useEffect, useState, type MouseEvent } from 'react';
import { shell, type ShellCapabilities } from '../shell/ipc/ipc';
import { attachWindow, windowOp } from '../shell/ipc/nativeWindow';
import { InterfaceMenu } from '../shell/connection/Toolbar';
import { requestOpenHelp, requestOpenSettings, requestToggleAiFloat } from '../shell/common/dialogRequests';
import { Icon } from '../shell/ui/icons';
import '../shell/connection/toolbar.css';

export interface TitleBarProps {
  onToggleAi?: () => void;
  onOpenSettings?: () => void;
  onOpenHelp?: () => void;
}

/** Window operations of a shell that draws no frame of its own. */
export const WINDOW_COMMANDS = {
  minimize: 'shell:window_minimize',
  toggleMaximize: 'shell:window_toggle_maximize',
  isMaximized: 'shell:window_is_maximized',
  close: 'shell:window_close',
  startDragging: 'shell:window_start_dragging',
  setAlwaysOnTop: 'shell:window_set_always_on_top',
} as const;

// the page's own icon, one file for the tab and the bar
const LOGO = '/favicon.svg';

let capsOnce: Promise<ShellCapabilities> | null = null;
function capabilities(): Promise<ShellCapabilities> {
  // read once the window is bound: whether its system frame is gone is known only then
  if (!capsOnce) capsOnce = attachWindow().then(() => shell.capabilities().catch(() => ({})));
  return capsOnce;
}

function windowCall(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return windowOp(cmd, args).catch((e) => {
    console.error(cmd, e);
    return null;
  });
}

function isOnControl(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el?.closest?.('button, input, select, [data-nodrag]');
}

function WindowIcon({ d }: { d: string }) {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path d={d} fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const WINDOW_ICONS = {
  pin: 'M6 2h4l-.5 4 2.5 2.5H4L6.5 6 6 2ZM8 8.5V14',
  min: 'M3.5 8h9',
  max: 'M3.5 3.5h9v9h-9z',
  restore: 'M5.5 5.5h7v7h-7zM3.5 10.5v-7h7',
  close: 'M4 4l8 8M12 4l-8 8',
};

export function TitleBar({ onToggleAi, onOpenSettings, onOpenHelp }: TitleBarProps = {}) {
  const [version, setVersion] = useState('');
  const [caps, setCaps] = useState<ShellCapabilities>({});
  const [pinned, setPinned] = useState(false);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    shell.version().then(
      (v) => live && setVersion(v),
      () => live && setVersion(''),
    );
    void capabilities().then((c) => live && setCaps(c));
    return () => {
      live = false;
    };
  }, []);

  const winButtons = !!caps.windowControls;
  const canDrag = !!caps.startDragging;

  useEffect(() => {
    if (!winButtons) return;
    let live = true;
    const read = () => void windowCall(WINDOW_COMMANDS.isMaximized).then((v) => live && setMaximized(v === true));
    read();
    window.addEventListener('resize', read);
    return () => {
      live = false;
      window.removeEventListener('resize', read);
    };
  }, [winButtons]);

  const act = (handler: (() => void) | undefined, fallback: () => void) => () => (handler ?? fallback)();

  const onBarDown = (e: MouseEvent) => {
    if (!canDrag || e.button !== 0 || isOnControl(e.target)) return;
    if (e.detail === 2) {
      void windowCall(WINDOW_COMMANDS.toggleMaximize);
      return;
    }
    void windowCall(WINDOW_COMMANDS.startDragging);
  };

  const dragProps = canDrag ? { 'data-drag-region': '' } : {};
  return (
    <div className={`titlebar${canDrag ? ' tb-drag' : ''}`} data-testid="titlebar" onMouseDown={onBarDown} {...dragProps}>
      <span className="brand" {...dragProps}>
        <img className="tb-logo" src={LOGO} width={16} height={16} alt="" draggable={false} />
        <span className="tb-brand-name">Velkor+</span>
        <span className="tb-version" data-testid="app-version">
          {version}
        </span>
      </span>
      <InterfaceMenu />
      <span className="tb-spacer" {...dragProps} />
      <button type="button" className="tb-btn" data-testid="tb-ai" title="AI 助手 (Ctrl+K)" onClick={act(onToggleAi, requestToggleAiFloat)}>
        <Icon name="sparkle" />
      </button>
      <button
        type="button"
        className="tb-btn"
        data-testid="tb-settings"
        title="设置"
        onClick={act(onOpenSettings, () => requestOpenSettings())}
      >
        <Icon name="settings" />
      </button>
      <button type="button" className="tb-btn" data-testid="tb-help" title="帮助与入门" onClick={act(onOpenHelp, requestOpenHelp)}>
        <Icon name="help" />
      </button>
      {(winButtons || caps.alwaysOnTop) && <span className="tb-sep" />}
      {caps.alwaysOnTop && (
        <button
          type="button"
          className={`tb-btn${pinned ? ' on' : ''}`}
          title={pinned ? '取消窗口置顶' : '窗口置顶'}
          onClick={() => {
            const next = !pinned;
            setPinned(next);
            void windowCall(WINDOW_COMMANDS.setAlwaysOnTop, { value: next });
          }}
        >
          <WindowIcon d={WINDOW_ICONS.pin} />
        </button>
      )}
      {winButtons && (
        <>
          <button type="button" className="tb-btn" title="最小化" onClick={() => void windowCall(WINDOW_COMMANDS.minimize)}>
            <WindowIcon d={WINDOW_ICONS.min} />
          </button>
          <button
            type="button"
            className="tb-btn"
            title={maximized ? '还原' : '最大化'}
            onClick={() => void windowCall(WINDOW_COMMANDS.toggleMaximize)}
          >
            <WindowIcon d={maximized ? WINDOW_ICONS.restore : WINDOW_ICONS.max} />
          </button>
          <button type="button" className="tb-btn tb-close close" title="关闭" onClick={() => void windowCall(WINDOW_COMMANDS.close)}>
            <WindowIcon d={WINDOW_ICONS.close} />
          </button>
        </>
      )}
    </div>
  );
}
