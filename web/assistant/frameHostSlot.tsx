// The one place the floating boxes and the desktop page get the widget frame
// host from. Until the frame host lands this is a stand-in that shows the
// widget's name and runs nothing; swapping it is this file's only change.
import type { Ref } from 'react';
import { pick } from '../shell/i18n';

/** An entry of a frame's menu or of its owner's system menu. */
export interface HostMenuItem {
  label: string;
  danger?: boolean;
  checked?: boolean;
  disabled?: boolean;
  sep?: boolean;
  children?: HostMenuItem[];
  onClick?: () => void;
}

/** A window request of the frame ("aiw:win" with its action and fields). */
export interface WinRequest {
  type?: string;
  action: string;
  reqId?: string;
  [field: string]: unknown;
}

export type WinResult = { data?: unknown } | void;

/** What the owner may call on the host. */
export interface FrameHostHandle {
  /** opens the frame's default menu at page coordinates */
  showMenu(x: number, y: number): void;
}

export interface FrameHostProps {
  widget: { id: string; name: string; html: string };
  isDesktop: boolean;
  bare?: boolean;
  onHeight?: (h: number) => void;
  onWin?: (req: WinRequest) => WinResult | Promise<WinResult>;
  sysMenu?: () => HostMenuItem[];
  hostRef?: Ref<FrameHostHandle>;
}

export function FrameHost(props: FrameHostProps) {
  return (
    <div className="aiw-frame aiw-frame-pending" title={props.widget.name} data-widget-id={props.widget.id}>
      {pick('小部件加载中…', 'Loading the widget…')}
    </div>
  );
}
