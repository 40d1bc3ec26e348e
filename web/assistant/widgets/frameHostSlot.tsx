// The floating boxes' and the desktop page's way to the widget frame host:
// one import, so their tests can stand a fake host in.
import type { Ref } from 'react';
import { WidgetFrameHost, type WidgetFrameHandle, type WidgetWinRequest } from '../../shell/embeds/WidgetFrameHost';
import type { HostMenuItem } from '../../shell/embeds/widgetMenus';

export type { HostMenuItem } from '../../shell/embeds/widgetMenus';
export type FrameHostHandle = WidgetFrameHandle;

/** A window action of the frame, with its fields read into their kinds. */
export type WinRequest = WidgetWinRequest;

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
