// The floating boxes' and the desktop page's way to the widget frame host:
// one import, so their tests can stand a fake host in.
import type { Ref } from 'react';
import { WidgetFrameHost, type WidgetFrameHandle } from '../../shell/frames/WidgetFrameHost';
import type { HostMenuItem } from '../../shell/frames/widgetMenus';

export type { HostMenuItem } from '../../shell/frames/widgetMenus';
export type FrameHostHandle = WidgetFrameHandle;

/** A window request of the frame ("aiw:win" with its action and fields). */
export interface WinRequest {
  type?: string;
  action: string;
  [field: string]: unknown;
}

export type WinResult = { data?: unknown } | void;

export interface FrameHostProps {
  widget: { id: string; name: string; html: string };
  isDesktop: boolean;
  bare?: boolean;
  onHeight?: (h: number) => void;
  onWin?: (req: WinRequest) => WinResult | Promise<WinResult>;
  sysMenu?: () => HostMenuItem[];
  hostRef?: Ref<FrameHostHandle>;
}

export function FrameHost({ hostRef, ...rest }: FrameHostProps) {
  return <WidgetFrameHost {...rest} handle={hostRef} />;
}
